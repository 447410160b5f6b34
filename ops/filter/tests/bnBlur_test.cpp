// "bnBlur": the blur child's own result at "Centered", its alpha moved inside or outside by the
// documented rule otherwise (colour kept), a position by name; no input, no output; the
// conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::bnBlur_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// Reference for the alpha rule, worked in double; callers narrow the result to float before
// comparing. Position 1 drops alpha up to and including 0.5 to zero and otherwise takes the larger
// of a and 2a - 1, which is a itself up to 1: 0.75 gives max(0.75, 0.5) = 0.75. Any position other
// than 0 and 1 takes the last line, so 0.25 gives 0.5 and 0.75 gives 1.
double moved(double a, int pos) {
    if (pos == 0) return a;
    if (pos == 1) return a > 0.5 ? std::max(a, (a - 0.5) * 2) : 0.0;
    return a <= 0.5 ? 2 * a : 1.0;
}

struct Case {
    char const* name;
    // Kept apart from index because it may hold a string: "Outer" and "Middle" are both expected
    // to follow rule 2.
    Value pos;
    int index;  // the rule the case should take
    Box roi;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class BNBlurEdge : public ::testing::TestWithParam<Case> {};

TEST_P(BNBlurEdge, MovesTheBlurredAlphaEdge) {
    Case const& c = GetParam();
    Size const frame{320, 180};
    ImagePtr const input = test::picture(frame, 4, Box(0, 0, 80, 60));
    auto cpu = test::cpuEngine();
    Request const r = Request::tile(frame, c.roi);
    test::Harness h("bnBlur");
    h.param("pos", c.pos).param("blur", Value(Point2D{30, 20})).input("input", input);
    test::Result const got = h.eval(r, *cpu);
    // A separate "blur" run with the same size, input, request and engine supplies the expected
    // pixels, so only the alpha move is under test here and not the quality of the blur.
    test::Harness blur("blur");
    blur.param("size", Value(Point2D{30, 20})).input("input", input);
    ImagePtr const b = blur.eval(r, *cpu).image;
    ASSERT_TRUE(got.ok && got.image && b);
    // The loops below read the result over the whole region, so its extent has to be settled
    // first.
    ASSERT_EQ(got.image->dod, c.roi);
    for (int y = c.roi.y0; y < c.roi.y1; ++y)
        for (int x = c.roi.x0; x < c.roi.x1; ++x) {
            Pixel const o = pixelAt(*got.image, x, y), w = pixelAt(*b, x, y);
            ASSERT_EQ(o.r, w.r);
            ASSERT_EQ(o.b, w.b);
            ASSERT_EQ(o.a, float(moved(w.a, c.index))) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, BNBlurEdge,
                         ::testing::Values(Case{"centered", Value(0), 0, Box(0, 0, 80, 60)},
                                           Case{"inner", Value(1), 1, Box(0, 0, 80, 60)},
                                           Case{"outer", Value(2), 2, Box(0, 0, 80, 60)},
                                           Case{"outerByName", Value(String("Outer")), 2, Box(10, 5, 70, 50)},
                                           Case{"aNameOfNoItemIsOuter", Value(String("Middle")), 2, Box(0, 0, 80, 60)},
                                           Case{"innerBeyondTheInput", Value(1), 1, Box(0, 0, 100, 70)}));

// The documented values of the two moves.
TEST(BNBlur, DocumentedAlphas) {
    // The helper is checked against literal values before it serves as a reference. These inputs
    // and results are exact in binary, so plain equality holds; 0.5 is the turning point, going to
    // 0 inside and to 1 outside.
    for (auto [a, pos, want] :
         {std::tuple{0.5, 1, 0.0}, {0.75, 1, 0.75}, {1.0, 1, 1.0}, {0.25, 2, 0.5}, {0.5, 2, 1.0}, {0.75, 2, 1.0}})
        EXPECT_EQ(moved(a, pos), want);
    Size const frame{4, 1};
    ImagePtr const input = test::picture(frame, 1);
    float const alphas[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int x = 0; x < 4; ++x) {
        float* p = input->row<float>(0) + 4 * x;
        p[0] = p[1] = p[2] = 0.1f, p[3] = alphas[x];
    }
    auto cpu = test::cpuEngine();
    for (int pos : {1, 2}) {
        test::Harness h("bnBlur");
        // With a blur of 0 the written alphas must reach the rule unchanged, as the expected
        // values are computed straight from them.
        h.param("pos", Value(pos)).param("blur", Value(0.0f)).input("input", input);
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.image);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(*r.image, x, 0).a, float(moved(alphas[x], pos))) << pos << " " << x;
    }
    // A missing input counts as success with no image, not as a failure.
    test::Result const none = test::Harness("bnBlur").eval(Request::whole(frame), *cpu);
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.image);
}

int const conformance = test::addConformance(
    {"bnBlur",
     {{"inner", {{"pos", Value(1)}, {"blur", Value(Point2D{40, 40})}}}, {"outer", {{"pos", Value(2)}}}},
     {{"input"}},
     1e-5});

}  // namespace
}  // namespace fxx::bnBlur_test
