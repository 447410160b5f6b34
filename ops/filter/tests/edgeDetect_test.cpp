// "edgeDetect": the blur child's result on the sobel child's at scale 2 x brightness, both run by
// hand; regions; no input, no output; the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::edgeDetect_test {
namespace {

using test::ImagePtr;
using test::Request;

// The brightness and blur go to the operator as they are; the roi is the tile requested, which may
// be smaller than the input box.
struct Case {
    char const* name;
    double brightness, blur;
    Box inputBox, roi;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class EdgeDetectChain : public ::testing::TestWithParam<Case> {};

// Builds the expected picture from two separate operators, so a change to sobel or blur moves both
// sides together and only the way edgeDetect joins them is tested.
TEST_P(EdgeDetectChain, IsTheBlurOfTheSobel) {
    Case const& c = GetParam();
    Size const frame{640, 360};
    ImagePtr const input = test::picture(frame, 12, c.inputBox);
    auto cpu = test::cpuEngine();
    Request const r = Request::tile(frame, c.roi);
    test::Harness h("edgeDetect");
    h.param("brightness", Value(c.brightness)).param("blur", Value(c.blur)).input("input", input);
    test::Result const got = h.eval(r, *cpu);
    ASSERT_TRUE(got.ok && got.image);
    EXPECT_EQ(got.image->channelMask, Image::kChannelMask_A);

    test::Harness sobel("sobel");
    // A brightness of 10 becomes a sobel scale of 20. The cast matters for the type of the
    // parameter: the product is a double, and the scale is passed as a float.
    sobel.param("scale", Value(float(2 * c.brightness))).input("input", input);
    // The edges are rendered for the whole frame, not for the tile. In aTile the blur needs edge
    // values from outside 20..61 x 12..45, and edges cut to the tile would give it wrong borders.
    ImagePtr const edges = sobel.eval(Request::whole(frame), *cpu).image;
    test::Harness blur("blur");
    blur.param("size", Value(c.blur)).input("input", edges);
    ImagePtr const want = blur.eval(r, *cpu).image;
    ASSERT_TRUE(want);
    // The data box is compared with the blur's own, so the test holds no rule of its own about how
    // far a blur spreads.
    ASSERT_EQ(got.image->dod, want->dod);
    EXPECT_LT(test::maxDifference(*got.image, *want, want->dod), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeDetectChain,
                         ::testing::Values(Case{"defaults", 10, 3, Box(0, 0, 90, 60), Box(0, 0, 90, 60)},
                                           Case{"faintestUnblurred", 1, 0, Box(0, 0, 90, 60), Box(0, 0, 90, 60)},
                                           Case{"brightest", 20, 8, Box(0, 0, 90, 60), Box(0, 0, 90, 60)},
                                           Case{"aTile", 5, 6, Box(0, 0, 90, 60), Box(20, 12, 61, 45)}));

TEST(EdgeDetect, NoInputGivesNoOutput) {
    auto cpu = test::cpuEngine();
    // A missing input counts as success with an empty result, not as a failure, so both flags are
    // checked.
    test::Result const r = test::Harness("edgeDetect").eval(Request::whole(Size{20, 10}), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.image);
}

int const conformance =
    test::addConformance({"edgeDetect",
                          {{"defaults", {}}, {"soft", {{"brightness", Value(4.0)}, {"blur", Value(20.0)}}}},
                          {{"input"}},
                          1e-5});

}  // namespace
}  // namespace fxx::edgeDetect_test
