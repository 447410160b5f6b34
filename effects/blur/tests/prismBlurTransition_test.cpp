// The transition forms of the smear ("smearBlurTransition", "prismBlurTransition"), as the
// dissolves drive them: a path of whole-pixel shifts against a naive double-precision average of
// the shifted input, each sample weighted (1 - f) + 2 f t and, for the prism, tinted by the
// three-colour ramp mixed in by the prism weight; an identity path returns the input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/CpuEngine.h"
#include "tests/support/LayerTests.h"
#include "effects/blur/tests/SmearFolds.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::prismBlurTransition_test {
namespace {

Size const kFrame{60, 40};
Box const kAll(0, 0, 60, 40);

struct Case {
    char const* op;
    int samples;         // what smoothness 20 in Manual mode gives: 1 + 16, or 3 + 16 for the prism
    float falloff;       // percent
    float prismWeight;   // percent
};

// The ramp's colour of sample i of n: color1 towards color2 over the first n / 2, then color2
// towards color3; red, green and blue divided by their sum over the ramp where it exceeds 1.
std::vector<std::array<double, 3>> ramp(int n) {
    double const c1[3] = {0, 0, 1}, c2[3] = {0, 1, 0}, c3[3] = {1, 0, 0};
    int const m = n / 2;
    std::vector<std::array<double, 3>> colours(std::size_t(n), std::array<double, 3>{});
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            colours[std::size_t(i)][std::size_t(c)] =
                i < m ? c1[c] + (c2[c] - c1[c]) / m * i : c2[c] + (c3[c] - c2[c]) / (n - m - 1) * (i - m);
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (auto const& colour : colours) sum += colour[std::size_t(c)];
        if (sum > 1)
            for (auto& colour : colours) colour[std::size_t(c)] /= sum;
    }
    return colours;
}

TEST(SmearTransitionForms, AreTheWeightedTintedAverageOfTheShiftedInput) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    test::ImagePtr const input = test::picture(kFrame, 19);
    for (Case const c : {Case{"smearBlurTransition", 17, 0, 0}, Case{"smearBlurTransition", 17, 60, 0},
                         Case{"smearBlurTransition", 17, -100, 0}, Case{"prismBlurTransition", 19, 0, 100},
                         Case{"prismBlurTransition", 19, 30, 50}}) {
        SCOPED_TRACE(testing::Message() << c.op << " falloff " << c.falloff << " weight " << c.prismWeight);
        int const n = c.samples, shift = n - 1;  // one pixel per sample
        test::Harness h(c.op);
        h.param("smoothMode", Value(std::int32_t(1))).param("smoothness", Value(20.0));
        h.param("transform.scaleStart", Value(100.0f)).param("transform.scaleEnd", Value(100.0f));
        h.param("transform.positionEnd", Value(Point2D{float(shift) / kFrame.width, 0}));
        h.param("falloff", Value(c.falloff)).param("prism.weight", Value(c.prismWeight));
        h.param("edgeMode", Value(std::int32_t(0))).input("input", input);
        test::Result const r = h.eval(test::Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        test::ImagePtr const got = cpu->premultiply(r.image);
        auto const colours = ramp(n);
        double const f = c.falloff / 100.0, pw = c.prismWeight / 100.0;
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double want[4] = {0, 0, 0, 0};
                for (int i = 0; i < n; ++i) {
                    double const t = double(i) / (n - 1), w = (1 - f) + 2 * f * t;
                    Pixel const s = test::pixelAt(*input, x - i, y);
                    double const v[4] = {s.r, s.g, s.b, s.a};
                    for (int ch = 0; ch < 4; ++ch) {
                        double const k = ch < 3 ? (colours[std::size_t(i)][std::size_t(ch)] - 1.0 / n) * pw + 1.0 / n : 1.0 / n;
                        want[ch] += w * k * v[ch];
                    }
                }
                Pixel const p = test::pixelAt(*got, x, y);
                double const have[4] = {p.r, p.g, p.b, p.a};
                for (int ch = 0; ch < 4; ++ch) worst = std::max(worst, std::abs(have[ch] - want[ch]));
            }
        EXPECT_LT(worst, 2e-5);
    }
}

TEST(SmearTransitionForms, AnIdentityPathReturnsTheInput) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    test::ImagePtr const input = test::picture(kFrame, 23);
    test::Harness h("smearBlurTransition");
    h.param("transform.scaleStart", Value(100.0f)).param("transform.scaleEnd", Value(100.0f));
    h.param("applyMode", Value(std::int32_t(0))).param("applyMix", Value(100.0f)).input("input", input);
    test::Result const r = h.eval(test::Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_LE(test::maxDifference(*cpu->premultiply(r.image), *input, kAll), 1e-6);
}

TEST(SmearTransitionForms, FoldAtTheFrameInEveryTile) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    test::expectFoldsAtTheFrameInEveryTile("smearBlurTransition", 17, *cpu);
    test::expectFoldsAtTheFrameInEveryTile("prismBlurTransition", 19, *cpu);
}

// Paths that read far beyond the frame, folded or not: tiles (given the input over what they ask
// for, within the frame) equal the whole frame.
std::vector<test::ConformanceCase> foldCases() {
    return {{"reflect_offset", {{"transform.positionEnd", Value(Point2D{0.45f, -0.3f})}, {"edgeMode", Value(2)}}},
            {"repeat_zoom", {{"transform.scaleStart", Value(100.0f)}, {"transform.scaleEnd", Value(55.0f)},
                             {"transform.centerStart", Value(Point2D{0.3f, -0.2f})}, {"edgeMode", Value(1)}}},
            {"reflect_spin", {{"transform.angleEnd", Value(40.0f)}, {"transform.centerStart", Value(Point2D{-0.4f, 0.3f})},
                              {"smoothMode", Value(1)}, {"smoothness", Value(20.0)}}},
            {"transparent_offset", {{"transform.positionEnd", Value(Point2D{-0.3f, 0.2f})}, {"edgeMode", Value(0)}}}};
}

// The kernel's relaxed maths moves bilinear positions by a few ulps (smearBlur_test.cpp).
int const conformance = [] {
    test::addConformance({"prismBlurTransition", foldCases(), {{"input"}}, 2e-4, 1e-5});
    test::addConformance({"smearBlurTransition", foldCases(), {{"input"}}, 2e-4, 1e-5});
    return 0;
}();

}  // namespace
}  // namespace fxx::prismBlurTransition_test
