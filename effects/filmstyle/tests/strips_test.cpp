// "twoStrip" and "threeStrip": uniform colours against the records and strips worked out by hand,
// pictures against a naive double-precision loop of the definition (smoothing 0, so the channel
// blur leaves the records as they are), the record outputs, opacity 0, alpha, and tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::strips_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using ParamList = std::vector<std::pair<std::string, Value>>;

// The tests read pixel (12, 8) as the middle of this frame and cut a tile from its interior, so a
// new size affects them as well as kAll.
Size const kFrame{24, 16};
Box const kAll(0, 0, 24, 16);

// Fills a straight-alpha float image with one colour. Each pixel is written as a whole Pixel,
// which relies on the RGBA float layout asked for in the descriptor.
ImagePtr uniform(Pixel p) {
    auto cpu = test::cpuEngine();
    ImagePtr out = cpu->create(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, kAll},
                               Image::kType_Host);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) *reinterpret_cast<Pixel*>(out->pixel(x, y)) = p;
    return out;
}

// Renders one named output of the effect in a fresh harness. Failure and a missing input both
// reach the caller as a null image, which the tests assert on.
ImagePtr render(char const* effect, ParamList const& params, ImagePtr const& input, char const* output = "output",
                Request r = Request::whole(kFrame)) {
    Harness h(effect);
    for (auto const& [name, v] : params) h.param(name.c_str(), v);
    if (input) h.input("input", input);
    auto cpu = test::cpuEngine();
    test::Result const out = h.eval(r, *cpu, output);
    return out.ok ? out.image : nullptr;
}

// An alpha-only image holds one float per pixel, so reading four would run into the neighbours.
// Its value is repeated in all channels, which lets a record be read through .r like any colour.
Pixel at(ImagePtr const& image, int x, int y) {
    float const* p = reinterpret_cast<float const*>(image->pixel(x, y));
    if (image->channelMask == Image::kChannelMask_A) return Pixel{p[0], p[0], p[0], p[0]};
    return Pixel{p[0], p[1], p[2], p[3]};
}

// The definition, in double precision, for one straight pixel: a record at most (2 - i) / (1 - i),
// the largest colours within 0 and 1 give.
double record(double v, double u1, double u2, double i) {
    // The channel v is set against the mean of the other two. For pure red the red record has d =
    // 1 - (1 - 0) = 0, and the green one d = 1 - (0 - 0.5) = 1.5.
    double const d = 1 - (v - (u1 + u2) / 2);
    // Below the cut i the record is 0; above it the rest is stretched so that d = 1 still gives 1.
    // With i = 0.5, d = 1.5 gives (1.5 - 0.5) / 0.5 = 2. A channel above 1 is its own record, up
    // to the limit on the next line. i must stay below 1, or the division is by zero.
    double const r = v > 1 ? v : d < i ? 0 : (d - i) / (1 - i);
    return std::min(r, (2 - i) / (1 - i));
}
// The intensities come as fractions and the opacity as a percentage. Alpha is returned as it came.
std::array<double, 4> strips(Pixel p, bool three, double opacity, std::array<double, 3> i) {
    // The first argument is the record's own channel; the order of the other two does not matter,
    // as only their mean is used.
    double const rr = record(p.r, p.g, p.b, i[0]), rg = record(p.g, p.r, p.b, i[1]), rb = record(p.b, p.r, p.g, i[2]);
    // Each channel is multiplied by the records of the other two. With two strips blue is a copy
    // of green, so the input's blue acts only through its record: pure blue comes out black.
    double const r = p.r * rg * rb, g = p.g * rr * rb, b = three ? p.b * rr * rg : g;
    double const t = opacity / 100;
    return {t * r + (1 - t) * p.r, t * g + (1 - t) * p.g, t * b + (1 - t) * p.b, p.a};
}

// The strip stage on uniform colours at zero intensity, with the correction neutral.
TEST(Strips, UniformColoursGiveTheRecordsWorkedOutByHand) {
    struct Case {
        char const* effect;
        Pixel in;
        double opacity;
        Pixel records, out;
    };
    // The colour {2, 0.5, 0.5} shows both branches of a record: red is above 1 and is its own
    // record, 2, while green has d = 1 - (0.5 - 1.25) = 1.75. Red then becomes 2 * 1.75 * 1.75 =
    // 6.125. Its alpha of 0.5 must not enter the colours. At opacity 50 pure red is 0.5 * 2.25 +
    // 0.5 * 1 = 1.625.
    for (Case const& c : {Case{"twoStrip", {1, 0, 0, 1}, 100, {0, 1.5f, 1.5f, 1}, {2.25f, 0, 0, 1}},
                          Case{"threeStrip", {1, 0, 0, 1}, 100, {0, 1.5f, 1.5f, 1}, {2.25f, 0, 0, 1}},
                          Case{"threeStrip", {1, 0, 0, 1}, 50, {0, 1.5f, 1.5f, 1}, {1.625f, 0, 0, 1}},
                          Case{"twoStrip", {0, 1, 0, 1}, 100, {1.5f, 0, 1.5f, 1}, {0, 2.25f, 2.25f, 1}},
                          Case{"threeStrip", {0, 1, 0, 1}, 100, {1.5f, 0, 1.5f, 1}, {0, 2.25f, 0, 1}},
                          Case{"twoStrip", {0, 0, 1, 1}, 100, {1.5f, 1.5f, 0, 1}, {0, 0, 0, 1}},
                          Case{"threeStrip", {0, 0, 1, 1}, 100, {1.5f, 1.5f, 0, 1}, {0, 0, 2.25f, 1}},
                          Case{"threeStrip", {2, 0.5f, 0.5f, 0.5f}, 100, {2, 1.75f, 1.75f, 0.5f}, {2 * 1.75f * 1.75f, 0.5f * 2 * 1.75f, 0.5f * 2 * 1.75f, 0.5f}},
                          // Beyond white the records stop at 2: a grey of 65504 gives 4 times itself (it
                          // was its cube), and a dark channel beside bright ones a record of 2, not 3.5.
                          Case{"threeStrip", {65504, 65504, 65504, 1}, 100, {2, 2, 2, 1}, {4 * 65504.0f, 4 * 65504.0f, 4 * 65504.0f, 1}},
                          Case{"twoStrip", {0.5f, 3, 3, 1}, 100, {2, 2, 2, 1}, {2, 12, 12, 1}}}) {
        SCOPED_TRACE(testing::Message() << c.effect << " " << c.in.r << c.in.g << c.in.b << " " << c.opacity);
        // The blue correction is set to 0 because the two-strip effect's default would lower blue
        // and hide the strip result.
        ParamList const p{{"opacity", Value(float(c.opacity))}, {"cc.blue", Value(0.0f)}};
        ImagePtr const in = uniform(c.in);
        ImagePtr const out = render(c.effect, p, in);
        ASSERT_TRUE(out);
        // One pixel stands for the uniform picture; the middle is the one farthest from the
        // frame's edges.
        Pixel const got = at(out, 12, 8);
        // The tolerance grows with the expected value, since a float near 262016 cannot be held to
        // 1e-5. For values up to 1 it stays absolute.
        EXPECT_NEAR(got.r, c.out.r, 1e-5 * std::max(1.0f, c.out.r));
        EXPECT_NEAR(got.g, c.out.g, 1e-5 * std::max(1.0f, c.out.g));
        EXPECT_NEAR(got.b, c.out.b, 1e-5 * std::max(1.0f, c.out.b));
        EXPECT_NEAR(got.a, c.out.a, 1e-6);
        char const* outputs[] = {"red", "green", "blue"};
        float const want[] = {c.records.r, c.records.g, c.records.b};
        // The records are rendered with the same opacity as the colour, and the case at 50 expects
        // the same ones as at 100: opacity mixes the result, not the records.
        for (int k = 0; k < 3; ++k) {
            ImagePtr const r = render(c.effect, p, in, outputs[k]);
            ASSERT_TRUE(r) << outputs[k];
            EXPECT_EQ(r->channelMask, Image::kChannelMask_A) << outputs[k];
            EXPECT_NEAR(at(r, 12, 8).r, want[k], 1e-5) << outputs[k];
        }
    }
}

// Grey passes the strips unchanged; the two-strip default correction scales blue by 0.9.
TEST(Strips, GreyIsKeptAndTheTwoStripCorrectionTakesATenthOfBlue) {
    // For a grey the channel equals the mean of the others, so d = 1 and the record is (1 - i) /
    // (1 - i) = 1 at any intensity. A value of 1.0 still takes this road, because only channels
    // strictly above 1 are their own record.
    for (float v : {0.2f, 0.7f, 1.0f}) {
        for (char const* effect : {"twoStrip", "threeStrip"}) {
            SCOPED_TRACE(testing::Message() << effect << " " << v);
            // An intensity and a smoothing on different records are set on purpose: neither may
            // move a grey. The correction is left at its defaults, so 0.7 gives a blue of 0.63
            // with two strips.
            ImagePtr const out =
                render(effect, {{"red.intensity", Value(60.0f)}, {"green.smooth", Value(20.0f)}}, uniform({v, v, v, 1}));
            ASSERT_TRUE(out);
            Pixel const got = at(out, 12, 8);
            double const blue = std::string(effect) == "twoStrip" ? v * 0.9 : v;
            EXPECT_NEAR(got.r, v, 1e-5);
            EXPECT_NEAR(got.g, v, 1e-5);
            EXPECT_NEAR(got.b, blue, 1e-5);
        }
    }
}

// A picture with every kind of pixel against the naive loop, intensities and opacities varied.
TEST(Strips, PicturesFollowTheDefinition) {
    auto cpu = test::cpuEngine();
    // The reference works on straight pixels, so the picture is straightened once and the same
    // image feeds both the effect and the loop.
    ImagePtr const input = cpu->straighten(cpu->ready(test::picture(kFrame, 21)));
    struct Case {
        bool three;
        double opacity;
        std::array<double, 3> intensity;
    };
    for (Case const& c : {Case{false, 100, {0, 0, 0}}, Case{true, 100, {0.3, 0.5, 0.9}}, Case{false, 40, {0.9, 0.1, 0.45}},
                          Case{true, 75, {0.2, 0.2, 0.2}}}) {
        SCOPED_TRACE(testing::Message() << c.three << " " << c.opacity);
        // The parameters are percentages while the reference takes fractions, hence the factor of
        // 100.
        ParamList const p{{"opacity", Value(float(c.opacity))},
                          {"red.intensity", Value(float(c.intensity[0] * 100))},
                          {"green.intensity", Value(float(c.intensity[1] * 100))},
                          {"blue.intensity", Value(float(c.intensity[2] * 100))},
                          {"red.smooth", Value(0.0f)},
                          {"green.smooth", Value(0.0f)},
                          {"blue.smooth", Value(0.0f)},
                          {"cc.blue", Value(0.0f)}};
        ImagePtr const out = render(c.three ? "threeStrip" : "twoStrip", p, input);
        ASSERT_TRUE(out);
        // The largest error over all pixels and channels, alpha included, is kept and checked
        // once, so a fault gives one message per case instead of hundreds.
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                auto const want = strips(at(input, x, y), c.three, c.opacity, c.intensity);
                Pixel const got = at(out, x, y);
                worst = std::max({worst, std::fabs(got.r - want[0]), std::fabs(got.g - want[1]), std::fabs(got.b - want[2]),
                                  std::fabs(got.a - want[3])});
            }
        EXPECT_LE(worst, 1e-5);
    }
}

// Opacity 0 hands "output" the input untouched, the correction left out; the records still come.
TEST(Strips, OpacityZeroHandsTheInputOn) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3);
    for (char const* effect : {"twoStrip", "threeStrip"}) {
        // A hue turn of 90 would change the colours if the correction still ran, so an exact
        // difference of 0 shows that it is skipped.
        ImagePtr const out = render(effect, {{"opacity", Value(0.0f)}, {"cc.hue", Value(90.0f)}}, input);
        ASSERT_TRUE(out);
        EXPECT_EQ(test::maxDifference(*out, *input, kAll), 0.0) << effect;
        EXPECT_TRUE(render(effect, {{"opacity", Value(0.0f)}}, input, "green")) << effect;
    }
    EXPECT_FALSE(render("twoStrip", {}, nullptr));
}

// A tile equals the same box of the whole frame, the records blurred across its edges.
TEST(Strips, TilesEqualTheWholeFrame) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 8);
    // Two records are smoothed, so pixels near the tile's edge depend on input outside it.
    ParamList const p{{"red.smooth", Value(30.0f)}, {"blue.smooth", Value(12.0f)}, {"green.intensity", Value(20.0f)}};
    for (char const* effect : {"twoStrip", "threeStrip"}) {
        ImagePtr const whole = render(effect, p, input);
        // The tile touches no side of the frame, which gives the blur real neighbours to fetch on
        // all four sides.
        Box const tile(5, 3, 17, 11);
        ImagePtr const part = render(effect, p, input, "output", Request::tile(kFrame, tile));
        ASSERT_TRUE(whole && part);
        EXPECT_LE(test::maxDifference(*whole, *part, tile), 1e-6) << effect;
    }
}

int const conformance = [] {
    for (char const* effect : {"twoStrip", "threeStrip"}) {
        // One table serves twice: first for the default output, then, changed in place, for the
        // blue record. The first registration has to come before the changes.
        test::Conformance c{effect,
                            {{"defaults", {}},
                             {"cut", {{"red.intensity", Value(50.0f)}, {"blue.intensity", Value(90.0f)}, {"opacity", Value(60.0f)}}},
                             {"smooth", {{"red.smooth", Value(40.0f)}, {"green.smooth", Value(0.0f)}, {"blue.smooth", Value(15.0f)}}}}};
        test::addConformance(c);
        c.output = "blue";
        // The suffix keeps the names of the second set apart from the first, which is registered
        // for the same effect.
        for (test::ConformanceCase& k : c.cases) k.name += "_blueRecord";
        test::addConformance(c);
    }
    return 0;
}();

}  // namespace
}  // namespace fxx::strips_test
