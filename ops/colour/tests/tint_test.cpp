// "tint": every mode against an independent computation (the YIQ formula in double precision on
// half the colour, OpenCV's HLS conversions in float, per-channel extremes), the documented
// examples, a mode outside the menu, and the pass-through at opacity 0.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::tint_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Starts at (2, 1) instead of the origin and lies well inside the 160 x 90 frame, so an output
// that ignored the input's data box or mixed up its offset would show in the dod checks.
Box const kBox(2, 1, 42, 31);
Size const kFrame{160, 90};
// Same numbers as the default of the operator's "color".
Pixel const kDefault{1.0f, 0.6f, 0.39f, 1.0f};

// OpenCV orders the result hue, lightness, saturation, so index 1 is L and index 2 is S in all the
// code below. The float type matters: its hue runs to 360, while 8-bit images hold half the
// degrees.
cv::Vec3f hls(float r, float g, float b) {
    cv::Mat m(1, 1, CV_32FC3, cv::Scalar(r, g, b)), out;
    cv::cvtColor(m, out, cv::COLOR_RGB2HLS);
    cv::Vec3f v = out.at<cv::Vec3f>(0, 0);
    return {v[0] / 360.0f, v[1], v[2]};  // hue in turns
}
// Inverse of hls(): takes the hue in turns and scales it back to degrees before converting.
cv::Vec3f rgb(cv::Vec3f h) {
    cv::Mat m(1, 1, CV_32FC3, cv::Scalar(h[0] * 360.0f, h[1], h[2])), out;
    cv::cvtColor(m, out, cv::COLOR_HLS2RGB);
    return out.at<cv::Vec3f>(0, 0);
}

// The tinted colour t of pixel p before the opacity blend.
cv::Vec3d tinted(int mode, Pixel const& c, Pixel const& p) {
    // The cases follow the menu's positions, 0 Normal to 4 Darken. Any other number would fall
    // into the minimum, so callers pass only 0 to 4.
    switch (mode) {
    case 0: {
        double const R = c.r / 2.0, G = c.g / 2.0, B = c.b / 2.0;
        // Both rows of factors sum to zero, so a grey colour gives I = Q = 0 and the result is the
        // pixel's luma in all three channels.
        double const I = 0.595716 * R - 0.274453 * G - 0.321263 * B, Q = 0.211456 * R - 0.522591 * G + 0.311135 * B;
        double const Y = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
        return {Y + 0.9563 * I + 0.6210 * Q, Y - 0.2721 * I - 0.6473 * Q, Y - 1.1070 * I + 1.7046 * Q};
    }
    case 1: {
        // Hue and saturation from the colour, lightness from the pixel.
        cv::Vec3f const k = hls(c.r, c.g, c.b), q = hls(p.r, p.g, p.b), t = rgb({k[0], q[1], k[2]});
        return {t[0], t[1], t[2]};
    }
    case 2: {
        // Only the hue comes from the colour; lightness and saturation stay the pixel's.
        cv::Vec3f const k = hls(c.r, c.g, c.b), q = hls(p.r, p.g, p.b), t = rgb({k[0], q[1], q[2]});
        return {t[0], t[1], t[2]};
    }
    case 3: return {std::max(p.r, c.r), std::max(p.g, c.g), std::max(p.b, c.b)};
    default: return {std::min(p.r, c.r), std::min(p.g, c.g), std::min(p.b, c.b)};
    }
}

Pixel pixelOf(Image const& image, int x, int y) {
    return Pixel{test::at(image, x, y, 0), test::at(image, x, y, 1), test::at(image, x, y, 2), test::at(image, x, y, 3)};
}

TEST(Tint, EveryModeAgainstItsDefinition) {
    auto const cpu = test::cpuEngine();
    Pixel const colour{0.85f, 0.35f, 0.2f, 0.1f};  // its alpha is not used
    // Premultiplied on purpose: the operator takes the stored numbers as they are, and the
    // expected values are likewise computed without dividing by alpha.
    ImagePtr const input = test::chart(kBox, 4, 5, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    for (int mode = 0; mode < 5; ++mode)
        for (double opacity : {100.0, 35.0}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " opacity " << opacity);
            Harness h("tint");
            h.param("mode", Value(std::int32_t(mode))).param("color", Value(colour)).param("opacity", Value(opacity));
            h.input("input", input);
            test::Result const r = h.eval(Request::whole(kFrame), *cpu);
            ASSERT_TRUE(r.ok && r.image);
            // The request is the whole frame, yet the output must stop at the input's data box.
            ASSERT_EQ(r.image->dod, kBox);
            double const o = opacity / 100;
            // OpenCV's float HLS works in degrees: 1e-4 for the HLS modes.
            double const tolerance = mode == 1 || mode == 2 ? 1e-4 : 2e-6;
            for (int y = kBox.y0; y < kBox.y1; ++y)
                for (int x = kBox.x0; x < kBox.x1; ++x) {
                    Pixel const p = pixelOf(*input, x, y), got = pixelOf(*r.image, x, y);
                    cv::Vec3d const t = tinted(mode, colour, p);
                    // The expected blend is written out here: at opacity 35 it is 0.35 t + 0.65 p.
                    ASSERT_NEAR(got.r, t[0] * o + p.r * (1 - o), tolerance) << x << "," << y;
                    ASSERT_NEAR(got.g, t[1] * o + p.g * (1 - o), tolerance) << x << "," << y;
                    ASSERT_NEAR(got.b, t[2] * o + p.b * (1 - o), tolerance) << x << "," << y;
                    // Compared exactly, since alpha takes no part in the tint or the blend.
                    ASSERT_EQ(got.a, p.a);
                }
        }
}

// One row of the table below. The alpha of out is not read: the test expects the alpha of in.
struct Example {
    char const* name;
    std::int32_t mode;
    Pixel colour, in, out;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in Example's namespace;
// without it a failure prints the struct's raw bytes.
void PrintTo(Example const& e, std::ostream* os) { *os << e.name; }

class TintExample : public ::testing::TestWithParam<Example> {};

TEST_P(TintExample, DocumentedValues) {
    Example const& e = GetParam();
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(Box(0, 0, 1, 1), 4, 1);
    // The chart only supplies a 1 x 1 image of four floats; its pixel is overwritten before the
    // harness gets it.
    float* p = reinterpret_cast<float*>(input->pixel(0, 0));
    p[0] = e.in.r, p[1] = e.in.g, p[2] = e.in.b, p[3] = e.in.a;
    Harness h("tint");
    // Opacity is left at its default of 100, so the result is the tinted colour with nothing of
    // the input mixed in.
    h.param("mode", Value(e.mode)).param("color", Value(e.colour)).input("input", input);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    Pixel const got = pixelOf(*r.image, 0, 0);
    EXPECT_NEAR(got.r, e.out.r, 2e-6);
    EXPECT_NEAR(got.g, e.out.g, 2e-6);
    EXPECT_NEAR(got.b, e.out.b, 2e-6);
    EXPECT_EQ(got.a, e.in.a);
}

// "tint" traced: the default colour has saturation 1 and the pixel lightness (0.2 + 0.6) / 2 =
// 0.4, so the channels span 0 to 0.8, and green is 0.8 x (0.6 - 0.39) / 0.61 = 0.27541. "hue"
// keeps the pixel's saturation of 0.5, which narrows the span to 0.2 to 0.6. "normalGrey" has no
// chroma, leaving the luma 0.0598 + 0.2348 + 0.0684 = 0.363.
INSTANTIATE_TEST_SUITE_P(
    Examples, TintExample,
    ::testing::Values(Example{"normal", 0, kDefault, {0.5f, 0.5f, 0.5f, 1}, {0.652170f, 0.452174f, 0.347168f, 1}},
                      Example{"tint", 1, kDefault, {0.2f, 0.4f, 0.6f, 0.7f}, {0.8f, 0.275410f, 0.0f, 0}},
                      Example{"hue", 2, kDefault, {0.2f, 0.4f, 0.6f, 0.7f}, {0.6f, 0.337705f, 0.2f, 0}},
                      Example{"normalGrey", 0, {0.4f, 0.4f, 0.4f, 1}, {0.2f, 0.4f, 0.6f, 1}, {0.363f, 0.363f, 0.363f, 0}},
                      Example{"tintGrey", 1, {0.4f, 0.4f, 0.4f, 1}, {0.2f, 0.4f, 0.6f, 1}, {0.4f, 0.4f, 0.4f, 0}}));

// A mode outside the menu leaves the colours as they were (in a new image over the region).
TEST(Tint, UnknownModesCopyTheInput) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 3);
    // A number past the menu, a negative one and a name not in it. Opacity stays at 100, so the
    // copy comes from the mode and not from the opacity 0 shortcut.
    for (Value const& mode : {Value(std::int32_t(7)), Value(std::int32_t(-1)), Value("Sepia")}) {
        Harness h("tint");
        h.param("mode", mode).input("input", input);
        test::Result const r = h.eval(Request::tile(kFrame, Box(0, 0, 20, 20)), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        // The tile cut to the data box: its left and top edges move from (0, 0) to (2, 1).
        ASSERT_EQ(r.image->dod, Box(2, 1, 20, 20));
        EXPECT_EQ(test::maxDifference(*r.image, *input, r.image->dod), 0.0);
    }
    // The counterpart to "Sepia": a name that is in the menu must take effect. Lighten with white
    // raises a channel below 1 to exactly 1.
    Harness named("tint");
    named.param("mode", Value("Lighten")).param("color", Value(Pixel{1, 1, 1, 1})).input("input", input);
    test::Result const r = named.eval(Request::whole(kFrame), *cpu);
    EXPECT_EQ(test::at(*r.image, 5, 5, 1), 1.0f);
}

TEST(Tint, OpacityZeroAndMissingInput) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 3);
    Harness h("tint");
    h.param("opacity", Value(0.0)).param("mode", Value(std::int32_t(2))).input("input", input);
    test::Result r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok);
    // Compares pointers, not pixels: the input image itself must be handed on, whatever the mode.
    EXPECT_EQ(r.image.get(), input.get());
    Harness none("tint");
    r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.image);
}

// The initialiser registers the cases before main runs. Each case lists only the parameters it
// changes, so "normal" runs on the defaults.
int const conformance = test::addConformance(
    {"tint",
     {{"normal", {}},
      {"normalGrey", {{"color", Value(Pixel{0.3f, 0.3f, 0.3f, 1})}, {"opacity", Value(60.0)}}},
      {"tint", {{"mode", Value(std::int32_t(1))}}},
      {"hue", {{"mode", Value(std::int32_t(2))}, {"opacity", Value(70.0)}}},
      {"lighten", {{"mode", Value(std::int32_t(3))}}},
      {"darken", {{"mode", Value(std::int32_t(4))}, {"opacity", Value(40.0)}}},
      {"unknownMode", {{"mode", Value(std::int32_t(9))}}}}});
// Runs the Hue mode with "input" supplied as an alpha-only image, a layout the cases above do not
// ask for.
int const matte = test::addConformance({"tint", {{"matte", {{"mode", Value(std::int32_t(2))}}}}, {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::tint_test
