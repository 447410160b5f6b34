// "flare_star": every pixel against a reference written from the star's definition in double
// precision (alone and over a background in both modes, the background smaller than the frame),
// the documented shape of the default star on an HD frame (ray width, reach, hot spot, the turn of
// one degree of Angle), the centre with radii of 0, stored counts, the softness pass against the
// "blur" building block run by hand, and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imaging/Noise.h"
#include "effects/flare/tests/ElementFrames.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_star_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

Size const kHd{1920, 1080};

struct StarSpec {
    double x = 0, y = 0, brightness = 75, hotspot = 5, inner = 0, scale = 20, aspect = 1, width = 50, angle = 0,
           spread = 360, noise = 0, density = 25, phase = 0;
    int count = 10;
    Pixel colour{1, 1, 1, 1};
};

double smooth(double u) {
    double const v = std::clamp(u, 0.0, 1.0);
    return v * v * (3 - 2 * v);
}
double bell(double x) {
    double const y = 1 - 2 * std::fabs(x - 0.5);
    return y * y * (3 - 2 * y);
}

// The star's value at (X, Y); -1 outside the spread. `margin` is set to how far the direction lies
// from the spread's edge (radians), where float and double may decide differently.
double starValue(StarSpec const& s, Size frame, int X, int Y, double* margin = nullptr) {
    double const W = frame.width, H = frame.height, pi = M_PI;
    double const sx = ((s.x + 0.5) * W - X) / (s.aspect * H), sy = ((s.y + 0.5) * H - Y) / H;
    double const rho = (s.angle + 360) * pi / -180;
    double const theta = std::fmod(std::fabs(std::atan2(sy, sx) + rho * pi), 2 * pi);
    double const sigma = s.spread * pi / 180;
    if (margin) *margin = std::fabs(theta - sigma);
    if (theta > sigma) return -1;
    double const t = theta / (2 * pi);
    double const n = Noise::gradientNoise2D(Point2D{float(t * 20 * s.density / 100), float(s.phase / 360 * 10)}) * s.noise / 100;
    double const ft = t * s.count, w = 5 - 4 * s.width / 100;
    double v = std::clamp((ft - std::floor(ft)) * w, 0.0, 1.0);
    v = std::clamp(bell(v) + 2 * n, 0.0, 1.0);
    double const d = std::hypot(sx, sy), ri = s.inner / 100, L = 2 * s.scale / 100, h = s.hotspot / 100;
    v *= (ri > 0 ? smooth(d / ri) : 1.0) * (L > 0 ? smooth(1 - d / L) : 0.0);
    double const q = h > 0 ? smooth(1 - d / h) : 0.0;
    return q + (1 - q) * v;
}

Pixel starPixel(StarSpec const& s, Size frame, int X, int Y, Pixel const* b, bool screen, double* margin) {
    double const v = starValue(s, frame, X, Y, margin);
    if (v < 0) return b ? *b : Pixel{};
    double const k = s.brightness / 100 * v;
    double const e[4] = {s.colour.r * k, s.colour.g * k, s.colour.b * k, std::clamp(s.colour.a * k, 0.0, 1.0)};
    if (!b) return Pixel{float(e[0]), float(e[1]), float(e[2]), float(e[3])};
    double const B[4] = {b->r, b->g, b->b, b->a};
    double o[4];
    for (int c = 0; c < 3; ++c) o[c] = screen ? std::max(std::max(e[c], B[c]), e[c] + B[c] - e[c] * B[c]) : e[c] + B[c];
    o[3] = e[3] + B[3] * (1 - e[3]);
    return Pixel{float(o[0]), float(o[1]), float(o[2]), float(o[3])};
}

test::Harness starWith(StarSpec const& s) {
    test::Harness h("flare_star");
    h.param("pos", Value(Point2D{float(s.x), float(s.y)}))
        .param("brightness", Value(s.brightness))
        .param("color", Value(s.colour))
        .param("count", Value(std::int32_t(s.count)))
        .param("hotspot", Value(float(s.hotspot)))
        .param("inner", Value(float(s.inner)))
        .param("scale", Value(float(s.scale)))
        .param("aspect", Value(s.aspect))
        .param("width", Value(float(s.width)))
        .param("angle", Value(float(s.angle)))
        .param("spread", Value(s.spread))
        .param("noise", Value(s.noise))
        .param("density", Value(s.density))
        .param("phase", Value(float(s.phase)));
    return h;
}

struct ShapeCase {
    char const* name;
    StarSpec star;
};
void PrintTo(ShapeCase const& c, std::ostream* os) { *os << c.name; }

class FlareStarShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FlareStarShapes, EveryPixelMatchesTheDefinition) {
    StarSpec const& s = GetParam().star;
    Size const frame{160, 90};
    ImagePtr const under = test::picture(frame, 5, Box(10, 5, 150, 80));
    test::Harness h = starWith(s);
    for (test::BlendPass const& pass : test::kBlendPasses) {
        SCOPED_TRACE(pass.name);
        ImagePtr const r = test::renderPass(h, pass, under, frame);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->dod, Box(0, 0, 160, 90));
        test::checkPixels(*r, frame, {1e-4}, [&](int x, int y) {
            Pixel const b = pixelAt(*under, x, y);
            double margin = 1;
            Pixel const want = starPixel(s, frame, x, y, pass.over ? &b : nullptr, pass.screen, &margin);
            return test::Expected{want, margin < 1e-4};  // skipped on the spread's edge
        });
    }
}

StarSpec star(std::initializer_list<std::pair<char const*, double>> values) {
    StarSpec s;
    s.x = 0.1, s.y = -0.05, s.scale = 40, s.colour = Pixel{1, 0.6f, 0.3f, 1};
    for (auto const& [k, v] : values) {
        std::string const key = k;
        if (key == "count") s.count = int(v);
        if (key == "hotspot") s.hotspot = v;
        if (key == "inner") s.inner = v;
        if (key == "scale") s.scale = v;
        if (key == "aspect") s.aspect = v;
        if (key == "width") s.width = v;
        if (key == "angle") s.angle = v;
        if (key == "spread") s.spread = v;
        if (key == "noise") s.noise = v;
        if (key == "density") s.density = v;
        if (key == "phase") s.phase = v;
        if (key == "brightness") s.brightness = v;
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlareStarShapes,
    ::testing::Values(ShapeCase{"plain", star({})},
                      ShapeCase{"fullWidth", star({{"width", 100}, {"count", 5}})},
                      ShapeCase{"narrow", star({{"width", 0}, {"count", 17}, {"angle", 33}})},
                      ShapeCase{"halfSpread", star({{"spread", 180}, {"angle", -20}})},
                      ShapeCase{"noisy", star({{"noise", 60}, {"density", 140}, {"phase", 75}, {"inner", 10}})},
                      ShapeCase{"stretched", star({{"aspect", 2.5}, {"hotspot", 30}, {"brightness", 300}})},
                      ShapeCase{"raysOnly", star({{"hotspot", 0}, {"inner", 15}})},
                      ShapeCase{"hotSpotOnly", star({{"scale", 0}, {"hotspot", 20}})}),
    [](::testing::TestParamInfo<ShapeCase> const& info) { return std::string(info.param.name); });

// The phase of the star's rays (degrees within one period) along a circle of the given radius
// around the HD frame's centre, from the first harmonic of the count.
double rayPhase(Image const& image, double radius, int count) {
    double c = 0, s = 0;
    for (int i = 0; i < 7200; ++i) {
        double const phi = i * 2 * M_PI / 7200;
        double const v = pixelAt(image, int(std::lround(960 + radius * std::cos(phi))), int(std::lround(540 + radius * std::sin(phi)))).r;
        c += v * std::cos(count * phi);
        s += v * std::sin(count * phi);
    }
    return std::atan2(s, c) / count * 180 / M_PI;
}

TEST(FlareStar, DefaultStarOnAnHdFrame) {
    auto const cpu = test::cpuEngine();
    test::Harness h("flare_star");
    ImagePtr const r = h.eval(test::Request::whole(kHd), *cpu).image;
    ASSERT_TRUE(r);
    // The hot spot is the full colour at the centre.
    EXPECT_TRUE(test::near(pixelAt(*r, 960, 540), Pixel{0.75f, 0.75f, 0.75f, 0.75f}, 1e-6));
    // Ten rays, each a third of its 36 degree period wide: the share of lit directions.
    int lit = 0;
    for (int i = 0; i < 3600; ++i) {
        double const phi = i * 2 * M_PI / 3600;
        lit += pixelAt(*r, int(std::lround(960 + 200 * std::cos(phi))), int(std::lround(540 + 200 * std::sin(phi)))).a > 0;
    }
    EXPECT_NEAR(lit / 3600.0, 1 / 3.0, 0.01);
    // The rays are gone at 0.4 x 1080 = 432 pixels, not before.
    float far = 0, near = 0;
    for (int i = 0; i < 720; ++i) {
        double const phi = i * 2 * M_PI / 720;
        far = std::max(far, pixelAt(*r, int(std::lround(960 + 433 * std::cos(phi))), int(std::lround(540 + 433 * std::sin(phi)))).a);
        near = std::max(near, pixelAt(*r, int(std::lround(960 + 400 * std::cos(phi))), int(std::lround(540 + 400 * std::sin(phi)))).a);
    }
    EXPECT_EQ(far, 0.0f);
    EXPECT_GT(near, 0.0f);
    // One degree of Angle turns the star by pi degrees.
    test::Harness turned("flare_star");
    turned.param("angle", Value(1.0f));
    ImagePtr const t = turned.eval(test::Request::whole(kHd), *cpu).image;
    double turn = rayPhase(*t, 250, 10) - rayPhase(*r, 250, 10);
    turn = std::remainder(turn, 36.0);
    EXPECT_NEAR(turn, M_PI, 0.1);
}

TEST(FlareStar, RadiiOfZeroAndStoredCounts) {
    Size const frame{120, 80};
    auto const cpu = test::cpuEngine();
    // No hot spot, no rays, no inner fade: the centre (0 / 0 in every fade) stays finite and dark.
    test::Harness bare("flare_star");
    bare.param("hotspot", Value(0.0f)).param("scale", Value(0.0f)).param("inner", Value(0.0f));
    ImagePtr const b = bare.eval(test::Request::whole(frame), *cpu).image;
    EXPECT_TRUE(test::allFinite(*b, Box(0, 0, 120, 80)));
    EXPECT_TRUE(test::near(pixelAt(*b, 60, 40), Pixel{}));
    // Offset 0 fades nothing in: the centre is the hot spot's full colour.
    test::Harness plain("flare_star");
    EXPECT_TRUE(test::near(pixelAt(*plain.eval(test::Request::whole(frame), *cpu).image, 60, 40), Pixel{0.75f, 0.75f, 0.75f, 0.75f}));
    // A stored count above the maximum is the maximum; one of another kind draws no rays.
    auto render = [&](Value const& count) {
        test::Harness h("flare_star");
        h.param("count", count).param("scale", Value(80.0f)).param("hotspot", Value(0.0f));
        return h.eval(test::Request::whole(frame), *cpu).image;
    };
    EXPECT_TRUE(test::samePixels(*render(Value(std::int32_t(1 << 30))), *render(Value(std::int32_t(100))), Box(0, 0, 120, 80)));
    ImagePtr const none = render(Value(12.0));
    EXPECT_EQ(test::maxDifference(*none, *test::flat(Box(0, 0, 120, 80), Pixel{}), Box(0, 0, 120, 80)), 0.0);
}

TEST(FlareStar, SoftnessBlursTheStarDrawnAlone) {
    Size const frame{120, 80};
    auto const cpu = test::cpuEngine();
    test::Harness sharp("flare_star"), soft("flare_star");
    sharp.param("scale", Value(60.0f)).param("count", Value(std::int32_t(6)));
    soft.param("scale", Value(60.0f)).param("count", Value(std::int32_t(6))).param("blur", Value(10.0));
    test::Harness blur("blur");
    blur.param("size", Value(10.0f)).input("input", sharp.eval(test::Request::whole(frame), *cpu, "element").image);
    Box const tile(20, 10, 100, 70);
    ImagePtr const want = blur.eval(test::Request::tile(frame, tile), *cpu).image;
    ImagePtr const got = soft.eval(test::Request::tile(frame, tile), *cpu, "element").image;
    EXPECT_LT(test::maxDifference(*got, *want, tile), 1e-5);
    // Over a background: the blurred star added on.
    ImagePtr const under = test::picture(frame, 3);
    soft.param("blend", Value(std::int32_t(0))).input("input", under);
    ImagePtr const over = soft.eval(test::Request::tile(frame, tile), *cpu).image;
    for (int y = tile.y0; y < tile.y1; y += 3)
        for (int x = tile.x0; x < tile.x1; x += 3) {
            Pixel const e = pixelAt(*want, x, y), b = pixelAt(*under, x, y);
            ASSERT_TRUE(test::near(pixelAt(*over, x, y), Pixel{e.r + b.r, e.g + b.g, e.b + b.b, e.a + b.a - e.a * b.a}, 1e-5))
                << x << "," << y;
        }
}

int const conformance = test::addConformance(
    {"flare_star",
     {{"defaults", {{"scale", Value(60.0f)}}},
      {"soft", {{"scale", Value(50.0f)}, {"count", Value(std::int32_t(7))}, {"blur", Value(6.0)}}},
      {"noisy", {{"pos", Value(Point2D{0.2f, -0.1f})}, {"spread", Value(200.0)}, {"noise", Value(50.0)},
                 {"angle", Value(30.0f)}, {"inner", Value(20.0f)}, {"aspect", Value(1.5)}, {"scale", Value(70.0f)}}}},
     {{"input"}},
     1e-4,
     1e-5,
     Size{80, 56},
     true,
     false});

}  // namespace
}  // namespace fxx::flare_star_test
