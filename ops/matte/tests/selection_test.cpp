// "selection": the extract child's luminance window at the parent's position and range, then the
// blur child, against the two children run one after the other; its declarations and regions.
#include <gtest/gtest.h>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::selection_test {
namespace {

using test::Harness;
using test::Request;

Size const kFrame{80, 50};

// The parent sees "position" and "range" of the extract child and its own "blur".
TEST(Selection, DeclaresTheChildsPositionAndRangeAndItsBlur) {
    boost::intrusive_ptr<Operator> op(Operator::create("selection"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    ASSERT_EQ(ctx.parameters.size(), 3u);
    EXPECT_EQ(ctx.parameters[0].id, "position");
    EXPECT_EQ(ctx.parameters[0].definition.label, "Position");
    EXPECT_EQ(ctx.parameters[0].definition.defaultValue.toFloat(), 100.0f);
    EXPECT_EQ(ctx.parameters[1].id, "range");
    EXPECT_EQ(ctx.parameters[1].definition.defaultValue.toFloat(), 80.0f);
    EXPECT_EQ(ctx.parameters[2].id, "blur");
    EXPECT_EQ(ctx.parameters[2].definition.label, "Blur");
    EXPECT_EQ(ctx.parameters[2].definition.sliderMax.toFloat(), 300.0f);
    ASSERT_EQ(ctx.outputs.size(), 1u);
    EXPECT_EQ(ctx.outputs[0].definition.channelMask, 1u);
}

struct Case {
    char const* name;
    double position, range, blur;
    Box roi;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class SelectionChain : public ::testing::TestWithParam<Case> {};

// Extract (luminance, other settings at their defaults), then blur of the same size on both axes.
TEST_P(SelectionChain, IsExtractThenBlur) {
    Case const& c = GetParam();
    test::ImagePtr const input = test::picture(kFrame, 4, Box(3, 2, 75, 48));
    Request const request = Request::tile(kFrame, c.roi);
    auto const cpu = test::cpuEngine();
    Harness selection("selection");
    selection.input("input", input)
        .param("position", Value(c.position))
        .param("range", Value(c.range))
        .param("blur", Value(c.blur));
    test::Result const got = selection.eval(request, *cpu);
    Harness extract("extract");
    extract.input("input", input).param("position", Value(c.position)).param("range", Value(c.range));
    Harness blur("blur");
    blur.input("input", extract.eval(Request::whole(kFrame), *cpu).image).param("size", Value(c.blur));
    test::Result const want = blur.eval(request, *cpu);
    ASSERT_TRUE(got.ok && got.image && want.image);
    EXPECT_EQ(got.image->channelMask, Image::kChannelMask_A);
    // Without a blur the matte covers the request within the picture (the blur of 0 hands on the
    // whole matte it is given).
    ASSERT_EQ(got.image->dod, c.blur == 0 ? c.roi.intersect(input->dod) : want.image->dod);
    EXPECT_LE(test::maxDifference(*got.image, *want.image, got.image->dod), 1e-6);
    EXPECT_EQ(selection.computeROI(request), blur.computeROI(request));
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionChain,
                         ::testing::Values(Case{"noBlur", 40, 30, 0, Box(10, 5, 60, 40)},
                                           Case{"blurred", 70, 50, 25, Box(10, 5, 60, 40)},
                                           Case{"wholeFrame", 100, 80, 60, Box(0, 0, 80, 50)}));

// Without an input nothing comes out, and that is no failure.
TEST(Selection, NoInputNoMatte) {
    Harness h("selection");
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.image);
}

int const conformance = test::addConformance(
    {"selection", {{"defaults", {}}, {"blurred", {{"position", Value(50.0)}, {"range", Value(40.0)}, {"blur", Value(30.0)}}}}});

}  // namespace
}  // namespace fxx::selection_test
