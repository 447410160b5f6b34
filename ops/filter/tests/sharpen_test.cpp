// "sharpen": against a naive thresholded unsharp mask of the "blur" child's own result, alpha kept;
// the input handed on at radius or amount 0; a region beyond the input; the conformance table.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::sharpen_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// A full-height frame, so that the blur of radius 1 reaches a few pixels; pictures cover part of it.
Size const kFrame{1920, 1080};

// Amount and threshold are percentages, divided by 100 before the reference formula uses them.
struct Case {
    char const* name;
    double amount, radius, threshold;
    Box inputBox, roi;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class SharpenAgainstNaive : public ::testing::TestWithParam<Case> {};

TEST_P(SharpenAgainstNaive, IsTheThresholdedUnsharpMaskOfTheBlur) {
    Case const& c = GetParam();
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 23, c.inputBox);
    test::Harness h("sharpen");
    h.param("amount", Value(c.amount)).param("radius", Value(c.radius)).param("threshold", Value(c.threshold));
    h.input("input", input);
    test::Result const r = h.eval(Request::tile(kFrame, c.roi), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // The result must fill the requested region even where the input ends: in beyondTheInput the
    // picture covers (20, 10) to (70, 50), yet the result spans (0, 0) to (96, 64).
    ASSERT_EQ(r.image->dod, c.roi);

    test::Harness blur("blur");
    // The reference blur takes the same input and region at a size of twice the radius, so radius
    // 3 is compared with a blur of size 6. With another factor the differences below would not be
    // the operator's.
    blur.param("size", Value(float(2 * c.radius))).input("input", input);
    test::Result const b = blur.eval(Request::tile(kFrame, c.roi), *cpu);
    ASSERT_TRUE(b.image);
    double const a = c.amount / 100, t = c.threshold / 100;
    double worst = 0;
    int changed = 0;
    for (int y = c.roi.y0; y < c.roi.y1; ++y)
        for (int x = c.roi.x0; x < c.roi.x1; ++x) {
            Pixel const s = pixelAt(*input, x, y), bl = pixelAt(*b.image, x, y), o = pixelAt(*r.image, x, y);
            float const sc[3] = {s.r, s.g, s.b}, bc[3] = {bl.r, bl.g, bl.b}, oc[3] = {o.r, o.g, o.b};
            for (int k = 0; k < 3; ++k) {
                double const d = double(sc[k]) - bc[k];
                // The threshold is held against twice the difference. In highThreshold t is 0.12,
                // so a channel is sharpened from a difference of 0.06 on; with d = 0.1 and a = 1.2
                // it gains 0.12. Below that the source value is expected back.
                double const want = std::fabs(2 * d) >= t ? sc[k] + a * d : sc[k];
                // Without this count, a picture whose differences all stay under the threshold
                // would let an operator that merely copies its input pass.
                changed += want != sc[k];
                worst = std::max(worst, std::fabs(oc[k] - want));
            }
            worst = std::max(worst, double(std::fabs(o.a - s.a)));
        }
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(changed, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SharpenAgainstNaive,
                         ::testing::Values(Case{"defaults", 50, 1, 1, Box(0, 0, 96, 64), Box(0, 0, 96, 64)},
                                           Case{"twiceTheDifference", 200, 3, 0, Box(0, 0, 96, 64), Box(10, 8, 70, 50)},
                                           Case{"highThreshold", 120, 2, 12, Box(0, 0, 96, 64), Box(0, 0, 96, 64)},
                                           Case{"beyondTheInput", 80, 2, 1, Box(20, 10, 70, 50), Box(0, 0, 96, 64)}));

TEST(Sharpen, RadiusOrAmountZeroHandsTheInputOn) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3, Box(0, 0, 96, 64));
    for (auto [amount, radius] : {std::pair{0.0, 2.0}, std::pair{50.0, 0.0}}) {
        test::Harness h("sharpen");
        h.param("amount", Value(amount)).param("radius", Value(radius)).input("input", input);
        // Comparing pointers demands the very same image object, so a copy with equal pixels
        // fails. In each pair only one parameter is 0, so either zero must be enough by itself.
        EXPECT_EQ(h.eval(Request::tile(kFrame, Box(0, 0, 96, 64)), *cpu).image.get(), input.get());
    }
    test::Harness none("sharpen");
    // A missing input is reported through ok, not by an exception.
    EXPECT_FALSE(none.eval(Request::tile(kFrame, Box(0, 0, 96, 64)), *cpu).ok);
}

TEST(Sharpen, AnEngineWithoutTheKernelRaisesAnOpenClError) {
    test::KernelLessEngine engine;
    test::Harness h("sharpen");
    h.input("input", test::picture(kFrame, 3, Box(0, 0, 96, 64)));
    EXPECT_ANY_THROW(h.eval(Request::tile(kFrame, Box(0, 0, 96, 64)), engine));
}

// The initialiser does the registering during static initialisation, so the table is in place
// before the tests run.
int const conformance = test::addConformance(
    {"sharpen",
     {{"defaults", {}}, {"strong", {{"amount", Value(150.0)}, {"radius", Value(3.0)}, {"threshold", Value(0.0)}}}},
     {{"input"}},
     1e-5});

}  // namespace
}  // namespace fxx::sharpen_test
