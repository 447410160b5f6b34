// "crossProcessing" against its steps written out in double precision (the curve, the matrix,
// the overlay, the mix), the documented values and the pass-through at amount 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::crossProcessing_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Runs the operator through a harness and checks its pixels against reference(), a separate
// double-precision calculation that takes one pixel through all the steps. MatchesTheDefinition
// compares whole pictures with it, while the two tests after it use fixed numbers or image
// identity and do not need it. The last two constants register parameter sets with the conformance
// support. The tests share kBox and no mutable state, so they can run in any order.
Box const kBox(0, 0, 36, 20);

// One pixel by the definition: mode 0 print to slide, 1 slide to print.
void reference(double const in[4], int mode, double amount, double out[4]) {
    // The amount is a percentage: 45 gives a = 0.45, which scales the gains, the saturation and
    // the curve as well as the final mix.
    double const a = amount / 100;
    double const red = mode == 0 ? 1 - 0.7 * a : 1 - 0.36 * a, blue = mode == 0 ? 1 + 0.2 * a : 1 + 0.42 * a;
    double const s = mode == 0 ? 0.2 * a : 0, g = mode == 0 ? 0.1 * a : 0.7 * a;
    double c[3];
    // Taken from the untouched input, so one brightness picks the curve branch for all three
    // components of the pixel.
    double const lum = 0.299 * in[0] + 0.587 * in[1] + 0.114 * in[2];
    for (int i = 0; i < 3; ++i) {
        double const v = in[i];
        // g is 0 only at amount 0, and the last branch divides by g. Above a luminance of 1 a
        // power curve takes over, with negatives raised to 0 because pow has no real result for
        // them.
        if (g == 0) c[i] = v;
        else if (lum > 1) c[i] = std::pow(std::max(v, 0.0), 1 / (0.25 + 1.75 * (g + 1)));
        else if (v < 0) c[i] = v;
        else {
            // The curve keeps 0 and 1 in place and lifts what lies between: with g = 0.7, v = 0.5
            // gives about 0.815.
            double const o = 1 - g, d = o * o + 4 * g * v;
            c[i] = ((d > 0 ? std::sqrt(d) : 0) - o - g * v) / g;
        }
    }
    // The gains follow the curve, so the luminance on the next line already includes the red loss
    // and blue gain.
    double f[3] = {c[0] * red, c[1], c[2] * blue};
    double const l = 0.299 * f[0] + 0.587 * f[1] + 0.114 * f[2];
    for (double& v : f) v = l + (1 + s) * (v - l);
    for (int i = 0; i < 3; ++i) {
        double const b = in[i];
        double ov;
        if (b < 0.5) ov = 2 * b * f[i];
        else {
            // White is raised to the largest value present, so neither factor turns negative. With
            // f = 1.42 and b = 1, t is 1.42 and the result 1.42; for values up to 1 this is the
            // usual overlay.
            double const t = std::max({f[i], b, 1.0});
            ov = t - 2 * (t - f[i]) * (t - b);
        }
        out[i] = a * ov + (1 - a) * b;
    }
    out[3] = in[3];
}

TEST(CrossProcessing, MatchesTheDefinition) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 3, -0.3f, 1.6f);
    for (int mode : {0, 1})
        for (double amount : {100.0, 45.0}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " amount " << amount);
            Harness h("crossProcessing");
            h.param("mode", Value(std::int32_t(mode))).param("amount", Value(amount)).input("input", input);
            test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
            ASSERT_TRUE(r.ok && r.image);
            EXPECT_EQ(r.image->dod, kBox);
            for (int y = kBox.y0; y < kBox.y1; ++y)
                for (int x = kBox.x0; x < kBox.x1; ++x) {
                    double in[4], want[4];
                    for (int c = 0; c < 4; ++c) in[c] = test::at(*input, x, y, c);
                    reference(in, mode, amount, want);
                    // The tolerance is absolute up to 1 and relative above it: an expected 2
                    // allows 8e-6.
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(test::at(*r.image, x, y, c), want[c], 4e-6 * std::max(1.0, std::fabs(want[c])))
                            << x << "," << y << " c " << c;
                }
        }
}

TEST(CrossProcessing, DocumentedValues) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(Box(0, 0, 3, 1), 4, 1);
    float values[3][4] = {{1, 1, 1, 0.5f}, {0, 0, 0, 0.25f}, {2, 1.5f, -0.5f, 1}};  // white, black, bright
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 4; ++c) reinterpret_cast<float*>(input->pixel(i, 0))[c] = values[i][c];
    for (int mode : {0, 1}) {
        // The amount is left unset, and 1.42 below needs the full blue gain, so this also pins the
        // default to 100.
        Harness h("crossProcessing");
        h.param("mode", Value(std::int32_t(mode))).input("input", input);
        test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        if (mode == 1) {  // Slide to Print at 100: white becomes (1, 1, 1.42)
            EXPECT_NEAR(test::at(*r.image, 0, 0, 0), 1.0, 1e-6);
            EXPECT_NEAR(test::at(*r.image, 0, 0, 1), 1.0, 1e-6);
            EXPECT_NEAR(test::at(*r.image, 0, 0, 2), 1.42, 1e-6);
        }
        for (int c = 0; c < 3; ++c) EXPECT_EQ(test::at(*r.image, 1, 0, c), 0.0f);  // black stays black
        for (int i = 0; i < 3; ++i) EXPECT_EQ(test::at(*r.image, i, 0, 3), values[i][3]);  // alpha kept
    }
}

TEST(CrossProcessing, AmountZeroLeavesTheInputItself) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 2);
    for (int mode : {0, 1}) {
        Harness h("crossProcessing");
        h.param("mode", Value(std::int32_t(mode))).param("amount", Value(0.0)).input("input", input);
        test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.image.get(), input.get());
    }
    // Without an input the evaluation has to fail, even though nothing else was set.
    EXPECT_FALSE(Harness("crossProcessing").eval(Request::whole(Size{160, 90}), *cpu).ok);
}

// The constant exists so that the registration runs during static initialisation, before the tests
// start.
int const conformance = test::addConformance(
    {"crossProcessing",
     {{"slideToPrint", {}},
      {"printToSlide", {{"mode", Value(std::int32_t(0))}, {"amount", Value(70.0)}}}}});
int const matte = test::addConformance(
    {"crossProcessing", {{"matte", {{"amount", Value(60.0)}}}}, {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::crossProcessing_test
