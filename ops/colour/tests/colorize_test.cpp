// "colorize": every mode against an independent computation (the YIQ formula in double, OpenCV's
// HLS conversions, per-channel extremes), alpha and opacity, the gradient path (composite through
// the gradient matte, and the "grad" output alone), the ND step; the conformance table.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "core/Exception.h"
#include "framework/OperatorManager.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colorize_test {
namespace {

using test::Request;

// Checks "colorize" by recomputing each expected pixel from the input picture and comparing it
// with the rendered one. The mode test blends the result of expected() with the input by opacity;
// the gradient test uses a render without the gradient as its reference and mixes that with the
// input by row. The ND test sets the opacity to 0, so that only the darkening remains to be
// measured. The tests share the frame size and the colour, and each builds its own harness and CPU
// engine.
Size const kFrame{40, 30};
Pixel const kColour{0.85f, 0.35f, 0.2f, 0.5f};  // its alpha is not used

// The cast reads four consecutive floats, so the image must be float RGBA and (x, y) must lie
// inside its domain. One-channel mattes are read through a plain float pointer instead.
Pixel px(Image const& image, int x, int y) { return *reinterpret_cast<Pixel const*>(image.pixel(x, y)); }

// Converts one colour through a 1x1 float matrix, which avoids 8-bit quantisation. The result is
// ordered hue, lightness, saturation, with the hue in degrees; expected() relies on this order
// when it swaps components.
cv::Vec3f hls(float r, float g, float b) {
    cv::Mat m(1, 1, CV_32FC3, cv::Scalar(r, g, b)), out;
    cv::cvtColor(m, out, cv::COLOR_RGB2HLS);
    return out.at<cv::Vec3f>(0, 0);
}
cv::Vec3f rgb(cv::Vec3f h) {
    cv::Mat m(1, 1, CV_32FC3, cv::Scalar(h[0], h[1], h[2])), out;
    cv::cvtColor(m, out, cv::COLOR_HLS2RGB);
    return out.at<cv::Vec3f>(0, 0);
}

// The recoloured pixel by the mode's definition, before the opacity blend.
cv::Vec3d expected(int mode, Pixel const& p) {
    switch (mode) {
    case 0: {
        double R = kColour.r, G = kColour.g, B = kColour.b;
        double I = 0.595716 * R - 0.274453 * G - 0.321263 * B, Q = 0.211456 * R - 0.522591 * G + 0.311135 * B;
        double Y = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
        return {Y + 0.9563 * I + 0.6210 * Q, Y - 0.2721 * I - 0.6473 * Q, Y - 1.1070 * I + 1.7046 * Q};
    }
    case 1: {
        cv::Vec3f c = hls(kColour.r, kColour.g, kColour.b), q = hls(p.r, p.g, p.b);
        // Hue and saturation come from the colour; only the lightness is the pixel's.
        cv::Vec3f t = rgb({c[0], q[1], c[2]});
        return {t[0], t[1], t[2]};
    }
    case 2: {
        cv::Vec3f c = hls(kColour.r, kColour.g, kColour.b), q = hls(p.r, p.g, p.b);
        // Only the hue comes from the colour, so a grey pixel, with saturation 0, stays grey.
        cv::Vec3f t = rgb({c[0], q[1], q[2]});
        return {t[0], t[1], t[2]};
    }
    case 3: return {std::max(p.r, kColour.r), std::max(p.g, kColour.g), std::max(p.b, kColour.b)};
    default: return {std::min(p.r, kColour.r), std::min(p.g, kColour.g), std::min(p.b, kColour.b)};
    }
}

TEST(Colorize, EveryModeAgainstItsDefinition) {
    auto input = test::picture(kFrame, 5, Box(2, 1, 38, 29));
    auto cpu = test::cpuEngine();
    for (int mode = 0; mode < 5; ++mode)
        for (double opacity : {100.0, 40.0, 0.0}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " opacity " << opacity);
            test::Harness h("colorize");
            h.param("color.mode", Value(std::int32_t(mode)))
                .param("color.color", Value(kColour))
                .param("color.opacity", Value(opacity))
                .input("input", input);
            test::Result r = h.eval(Request::tile(kFrame, Box(0, 0, 30, 25)), *cpu);
            ASSERT_TRUE(r.ok && r.image);
            // The result covers the request cut to the picture: (0, 0, 30, 25) within (2, 1, 38,
            // 29). The loops below walk exactly this box, so px() stays inside both images.
            ASSERT_EQ(r.image->dod, Box(2, 1, 30, 25));
            double const o = opacity / 100.0;
            // OpenCV's float HLS rounds its hue in degrees: 1e-4 for the HLS modes.
            double const tolerance = mode == 1 || mode == 2 ? 1e-4 : 2e-6;
            for (int y = 1; y < 25; ++y)
                for (int x = 2; x < 30; ++x) {
                    Pixel const p = px(*input, x, y), got = px(*r.image, x, y);
                    cv::Vec3d const t = expected(mode, p);
                    ASSERT_NEAR(got.r, t[0] * o + p.r * (1 - o), tolerance) << x << "," << y;
                    ASSERT_NEAR(got.g, t[1] * o + p.g * (1 - o), tolerance) << x << "," << y;
                    ASSERT_NEAR(got.b, t[2] * o + p.b * (1 - o), tolerance) << x << "," << y;
                    ASSERT_EQ(got.a, p.a);
                    // At opacity 0 the blend must return the input exactly; the tolerance above
                    // would let a rounding error through.
                    if (opacity == 0.0) {
                        ASSERT_EQ(got, p);
                    }
                }
        }
}

// Two outcomes a caller must tell apart: without an input the evaluation fails and there is no
// image, while a request that misses the input succeeds with an image whose domain is empty.
TEST(Colorize, NoInputNoPictureAndARequestOutsideTheInput) {
    auto cpu = test::cpuEngine();
    test::Harness none("colorize");
    test::Result r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
    test::Harness h("colorize");
    h.input("input", test::picture(kFrame, 1, Box(0, 0, 10, 10)));
    r = h.eval(Request::tile(kFrame, Box(20, 20, 30, 30)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
}

// The gradient's matte for the given parameters, through the "grad" output: the input is not read.
test::ImagePtr gradOutput(Engine& engine, std::int32_t type) {
    test::Harness h("colorize");
    // Works on the adapter directly in order to evaluate the output by its name, "grad". Failures
    // here are only recorded, because a fatal assertion cannot be used in a function that returns
    // a value; the caller therefore checks the pointer before reading it.
    OpAdapter::ExecContext ec(h.adapter());
    ec.setParam(ID("grad.type"), Value(type));
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(Request::whole(kFrame), &engine);
    EXPECT_TRUE(ec.evalOp(ID("grad"), ctx));
    return ctx.image;
}

TEST(Colorize, GradientConfinesTheRecolouring) {
    auto cpu = test::cpuEngine();
    auto matte = gradOutput(*cpu, 1);  // Bottom-to-top: y / H
    ASSERT_TRUE(matte);
    EXPECT_EQ(matte->channelMask, Image::kChannelMask_A);
    // Row 15 of 30 gives 15 / 30 = 0.5.
    EXPECT_NEAR(*reinterpret_cast<float*>(matte->pixel(3, 15)), 0.5f, 1e-6);

    auto input = test::picture(kFrame, 8);
    test::Harness plain("colorize"), graded("colorize");
    // Both harnesses get the same mode, colour and input, so the gradient is the only difference
    // between the two renders.
    for (test::Harness* h : {&plain, &graded})
        h->param("color.mode", Value(std::int32_t(3))).param("color.color", Value(kColour)).input("input", input);
    graded.param("grad.enable", Value(true)).param("grad.type", Value(std::int32_t(1)));
    test::Result full = plain.eval(Request::whole(kFrame), *cpu), got = graded.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(got.ok && got.image && full.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            // Row 0 has weight 0 and must show the input; row 15 is an even mix. The last row
            // reaches 29/30, so no row is fully recoloured.
            float const s = float(y) / float(kFrame.height);
            Pixel const a = px(*input, x, y), b = px(*full.image, x, y), g = px(*got.image, x, y);
            ASSERT_NEAR(g.r, b.r * s + a.r * (1 - s), 1e-6) << x << "," << y;
            ASSERT_NEAR(g.g, b.g * s + a.g * (1 - s), 1e-6) << x << "," << y;
            ASSERT_NEAR(g.b, b.b * s + a.b * (1 - s), 1e-6) << x << "," << y;
            ASSERT_NEAR(g.a, a.a, 1e-6);
        }
}

TEST(Colorize, NdDarkensThroughTheMatteAndKeepsAlpha) {
    auto cpu = test::cpuEngine();
    auto input = test::picture(kFrame, 9);
    test::Harness h("colorize");
    h.param("color.opacity", Value(0.0))
        .param("grad.enable", Value(true))
        .param("grad.type", Value(std::int32_t(1)))
        .param("grad.nd", Value(60.0))
        .input("input", input);
    if (OperatorManager::get().lookupId(String("compositeColor")).empty()) {
        // Without the building block the step is refused by name rather than skipped.
        try {
            h.eval(Request::whole(kFrame), *cpu);
            ADD_FAILURE() << "rendered without compositeColor";
        } catch (Exception const& e) {
            // Searching from position 0 only makes this a prefix test: the message has to begin
            // with the operator's name.
            EXPECT_EQ(std::string(e.what()).rfind("colorize: ", 0), 0u) << e.what();
        }
        return;
    }
    test::Result r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            // The matte scaled by the ND strength of 60 %. At row 15 that is 0.5 * 0.6 = 0.3, so a
            // component keeps 0.7 of its value.
            float const k = float(y) / float(kFrame.height) * 0.6f;
            Pixel const a = px(*input, x, y), g = px(*r.image, x, y);
            ASSERT_NEAR(g.r, a.r * (1 - k), 1e-5) << x << "," << y;
            ASSERT_NEAR(g.b, a.b * (1 - k), 1e-5) << x << "," << y;
            ASSERT_NEAR(g.a, a.a, 1e-6) << x << "," << y;  // the composite child mixes two equal alphas
        }
}

// The empty parameter list runs the operator at its defaults. "graded" combines the minimum mode
// with gradient type 4, while the tests above use type 1 only.
int const conformance = test::addConformance({"colorize",
                                              {{"normal", {}},
                                               {"hue", {{"color.mode", Value(std::int32_t(2))}, {"color.opacity", Value(60.0)}}},
                                               {"tint", {{"color.mode", Value(std::int32_t(1))}}},
                                               {"graded",
                                                {{"color.mode", Value(std::int32_t(4))},
                                                 {"grad.enable", Value(true)},
                                                 {"grad.type", Value(std::int32_t(4))}}}},
                                              {{"input"}},
                                              1e-5});

}  // namespace
}  // namespace fxx::colorize_test
