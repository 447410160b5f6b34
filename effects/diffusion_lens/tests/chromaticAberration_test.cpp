// "chromaticAberration" on the CPU engine: each warped channel against the lens written out in
// double precision (k = -A / 5000, squeeze, curvatures, centre (posX, posY) / 100, taps outside the
// picture zero), the channels left at 0 and alpha equal to the input's, the input itself when
// every distortion is 0, a picture smaller than the frame, the declarations; the conformance table
// (tiles, margins, OpenCL against the CPU).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::chromaticAberration_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

char const* const kChannels[3] = {"red", "green", "blue"};

struct ChannelLens {
    double amount = 0, squeeze = 1, lx = 0, ly = 0, posX = 0, posY = 0;
};

using Lenses = std::array<ChannelLens, 3>;

Harness aberration(Lenses const& lenses, ImagePtr const& input) {
    Harness h("chromaticAberration");
    for (int c = 0; c < 3; ++c) {
        std::string const s = kChannels[c];
        ChannelLens const& L = lenses[std::size_t(c)];
        h.param((s + ".amount").c_str(), Value(L.amount)).param((s + ".squeeze").c_str(), Value(L.squeeze));
        h.param((s + ".asymetricX").c_str(), Value(L.lx)).param((s + ".asymetricY").c_str(), Value(L.ly));
        h.param((s + ".posX").c_str(), Value(L.posX)).param((s + ".posY").c_str(), Value(L.posY));
    }
    if (input) h.input("input", input);
    return h;
}

// Channel c of the output pixel (x, y) from the lens's definition: the position it samples, then a
// bilinear blend of the four taps around it, zero outside the picture's data box.
double expected(Image const& S, ChannelLens const& L, int c, Size frame, int x, int y) {
    double const W = frame.width, H = frame.height;
    double const ox = (L.posX / 100 + 0.5) * W, oy = (L.posY / 100 + 0.5) * H, R = 0.5 * std::hypot(W, H);
    double const k = -L.amount / 5000, u = (x - ox) / R, v = (y - oy) / R;
    double const du = u * (1 + k * u * u + k * (1 + L.lx) * v * v);
    double const dv = v * (1 + k / L.squeeze * v * v + k / L.squeeze * (1 + L.ly) * u * u);
    double const px = du * R + ox, py = dv * R + oy;
    long const i = long(std::floor(px)), j = long(std::floor(py));
    double const ax = px - double(i), ay = py - double(j);
    double out = 0;
    auto add = [&](long tx, long ty, double w) { out += w * test::geo::tap(S, S.dod, tx, ty, 0)[std::size_t(c)]; };
    add(i, j, (1 - ax) * (1 - ay));
    add(i + 1, j, ax * (1 - ay));
    add(i, j + 1, (1 - ax) * ay);
    add(i + 1, j + 1, ax * ay);
    return out;
}

// The largest difference from the definition: warped channels by their lens, the others and alpha
// as they came.
double againstDefinition(Image const& out, Image const& S, Lenses const& lenses, Size frame, Box const& box) {
    double worst = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < 4; ++c) {
                bool const warped = c < 3 && lenses[std::size_t(c)].amount != 0;
                double const want = warped ? expected(S, lenses[std::size_t(c)], c, frame, x, y) : test::geo::at(S, x, y, c);
                worst = std::max(worst, std::fabs(test::geo::at(out, x, y, c) - want));
            }
    return worst;
}

TEST(ChromaticAberration, EachChannelFollowsItsOwnLens) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 40};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 64, 40), Image::kChannelMask_RGBA, 17);
    std::vector<Lenses> const cases = {
        {ChannelLens{100}, ChannelLens{}, ChannelLens{}},  // red alone at 100: k = -0.02
        {ChannelLens{}, ChannelLens{-100}, ChannelLens{}},
        {ChannelLens{60, 2, 0.5, -1, 10, -5}, ChannelLens{-40, 0.5, -2, 3, -20, 15}, ChannelLens{100, 1, 0, 0, 50, 0}},
        {ChannelLens{}, ChannelLens{30, 10, 5, -5, 100, -100}, ChannelLens{-75, 0.1, -5, 5, -50, 50}},
    };
    for (Lenses const& L : cases) {
        Request const r = Request::whole(frame);
        test::Result const res = aberration(L, input).eval(r, *cpu);
        ASSERT_TRUE(res.ok && res.image);
        EXPECT_EQ(res.image->dod, r.roi);
        EXPECT_LE(againstDefinition(*res.image, *input, L, frame, r.roi), 1e-4);
    }
}

// A channel that samples outside the picture is 0 there; the other channels keep their values.
TEST(ChromaticAberration, OutsideThePictureAWarpedChannelIsZero) {
    auto cpu = test::cpuEngine();
    Size const frame{60, 40};
    ImagePtr const input = test::geo::make(frame, Box(0, 0, 60, 40), Image::kChannelMask_RGBA,
                                           [](int, int, int c) { return 0.25f * float(c + 1); });
    Lenses const L{ChannelLens{}, ChannelLens{}, ChannelLens{-100}};  // k = +0.02: samples from farther out
    test::Result const res = aberration(L, input).eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(res.image);
    EXPECT_LT(test::geo::at(*res.image, 0, 0, 2), 0.75);
    EXPECT_EQ(test::geo::at(*res.image, 0, 0, 0), 0.25);
    EXPECT_EQ(test::geo::at(*res.image, 0, 0, 1), 0.5);
    EXPECT_EQ(test::geo::at(*res.image, 0, 0, 3), 1.0);
    EXPECT_NEAR(test::geo::at(*res.image, 30, 20, 2), 0.75, 1e-6);
    // A picture smaller than the frame: its box bounds every channel's taps.
    ImagePtr const small = test::geo::noise(frame, Box(8, 5, 50, 33), Image::kChannelMask_RGBA, 2);
    Lenses const both{ChannelLens{80}, ChannelLens{}, ChannelLens{-50, 1, 0, 0, 10, 10}};
    Request const r = Request::tile(frame, Box(4, 2, 56, 38));
    test::Result const part = aberration(both, small).eval(r, *cpu);
    ASSERT_TRUE(part.image);
    EXPECT_LE(againstDefinition(*part.image, *small, both, frame, part.image->dod), 1e-4);
}

// The CPU's one pass gives each bent channel exactly what the lens distortion gives that channel
// alone (its one-channel picture, k = -A / 5000, transparent edges), and every other value as
// stored: to the bit, whole and in tiles of a picture smaller than the frame (a width of no whole
// number of eight pixels among them), red and blue bent and all three.
TEST(ChromaticAberration, EachBentChannelIsTheLensOfThatChannelToTheBit) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 40};
    Lenses const sets[] = {
        {ChannelLens{80, 1.5, 0.5, -1, 10, -5}, ChannelLens{}, ChannelLens{-100, 0.5, -2, 3, -20, 15}},
        {ChannelLens{100, 1, 0, 0, 30, 20}, ChannelLens{-60, 2, 1, 0, -35, 40}, ChannelLens{45, 0.3, 0, 2, 5, -45}},
    };
    struct Case {
        Box dod, tile;  // an empty tile: the whole frame
    };
    Case const cases[] = {{Box(0, 0, 64, 40), Box()}, {Box(6, 3, 55, 34), Box(2, 1, 50, 37)}, {Box(1, 0, 63, 39), Box(3, 2, 52, 39)}};
    for (int n = 0; n < 6; ++n) {
        Lenses const& L = sets[n / 3];
        Box const dod = cases[n % 3].dod, tile = cases[n % 3].tile;
        ImagePtr const input = test::geo::noise(frame, dod, Image::kChannelMask_RGBA, 29);
        Request const r = tile.isEmpty() ? Request::whole(frame) : Request::tile(frame, tile);
        test::Result const res = aberration(L, input).eval(r, *cpu);
        ASSERT_TRUE(res.ok && res.image);
        EXPECT_EQ(res.image->dod, r.roi.intersect(dod));
        for (int c = 0; c < 4; ++c) {
            ImagePtr lensed;
            if (c < 3 && L[std::size_t(c)].amount != 0) {
                ImagePtr const channel = test::geo::make(frame, dod, Image::kChannelMask_A,
                                                         [&](int x, int y, int) { return float(test::geo::at(*input, x, y, c)); });
                ChannelLens const& l = L[std::size_t(c)];
                Harness lens("lensDistortion");
                lens.param("amount", Value(float(l.amount) / -500.0f)).param("squeeze", Value(float(l.squeeze)));
                lens.param("asymetricX", Value(float(l.lx))).param("asymetricY", Value(float(l.ly)));
                lens.param("center", Value(Point2D{float(l.posX) / 100.0f, float(l.posY) / 100.0f}));
                lens.param("edgeMode", Value(std::int32_t(0))).input("input", channel);
                test::Result const one = lens.eval(r, *cpu);
                ASSERT_TRUE(one.ok && one.image);
                lensed = one.image;
            }
            for (int y = res.image->dod.y0; y < res.image->dod.y1; ++y)
                for (int x = res.image->dod.x0; x < res.image->dod.x1; ++x) {
                    float const got = float(test::geo::at(*res.image, x, y, c));
                    float const want = float(lensed ? test::geo::at(*lensed, x, y, 0) : test::geo::at(*input, x, y, c));
                    ASSERT_EQ(got, want) << "channel " << c << " at " << x << "," << y;
                }
        }
    }
}

TEST(ChromaticAberration, ZeroDistortionsHandTheInputOn) {
    auto cpu = test::cpuEngine();
    Size const frame{30, 20};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 30, 20), Image::kChannelMask_RGBA, 5);
    Lenses const L{ChannelLens{0, 3, 1}, ChannelLens{0, 1, 0, 0, 40}, ChannelLens{}};
    test::Result const res = aberration(L, input).eval(Request::whole(frame), *cpu);
    EXPECT_TRUE(res.ok);
    EXPECT_EQ(res.image.get(), input.get());
}

TEST(ChromaticAberration, Declarations) {
    boost::intrusive_ptr<Operator> const o(Operator::create("chromaticAberration"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(o && o->init(ctx));
    ASSERT_EQ(ctx.parameters.size(), 18u);
    char const* const ids[6] = {"amount", "squeeze", "asymetricX", "asymetricY", "posX", "posY"};
    char const* const labels[6] = {"Distortion", "Anamorphic Squeeze", "Curvature X", "Curvature Y", "Center X", "Center Y"};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 6; ++i) {
            auto const& p = ctx.parameters[std::size_t(6 * c + i)];
            EXPECT_EQ(p.id.str(), std::string(kChannels[c]) + "." + ids[i]);
            EXPECT_EQ(p.definition.label, labels[i]);
        }
}

int const conformance = test::addConformance(
    {"chromaticAberration",
     {{"red", {{"red.amount", Value(100.0)}}},
      {"all", {{"red.amount", Value(60.0)}, {"green.amount", Value(-40.0)}, {"green.posX", Value(20.0)},
               {"blue.amount", Value(90.0)}, {"blue.squeeze", Value(2.0)}, {"blue.asymetricY", Value(1.0)}}},
      {"identity", {}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::chromaticAberration_test
