// "lightMatte": the extract child's luminance window at the operator's position and range, then the
// blur child at its blur, against the two children run one after the other by hand, for every
// output identifier; its declarations.
#include <gtest/gtest.h>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::lightMatte_test {
namespace {

using test::Harness;
using test::Request;

Size const kFrame{72, 48};

// Its own three parameters; the children's stay inside their adapters.
TEST(LightMatte, DeclaresItsOwnParametersOnly) {
    boost::intrusive_ptr<Operator> op(Operator::create("lightMatte"));
    ASSERT_TRUE(op);
    // Records what init declares, so the declarations can be checked without evaluating a picture.
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    // Compares order as well as names. A parameter that leaked from a child would make the list
    // longer and fail here.
    EXPECT_EQ(ids, (std::vector<std::string>{"position", "range", "blur"}));
    ASSERT_EQ(ctx.outputs.size(), 1u);
    EXPECT_EQ(ctx.outputs[0].definition.channelMask, 1u);
}

struct Case {
    char const* name;
    double position, range, blur;
    Box roi;
    char const* output;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class LightMatteChain : public ::testing::TestWithParam<Case> {};

// Runs the operator once, then extract and blur separately with the same values, and expects the
// same pixels, domain and region of interest.
TEST_P(LightMatteChain, IsExtractThenBlur) {
    Case const& c = GetParam();
    test::ImagePtr const input = test::picture(kFrame, 9, Box(2, 3, 70, 45));
    Request const request = Request::tile(kFrame, c.roi);
    auto const cpu = test::cpuEngine();
    Harness light("lightMatte");
    light.input("input", input).param("position", Value(c.position)).param("range", Value(c.range)).param("blur", Value(c.blur));
    test::Result const got = light.eval(request, *cpu, c.output);
    Harness extract("extract");
    extract.input("input", input).param("position", Value(c.position)).param("range", Value(c.range));
    Harness blur("blur");
    // The extract runs on the whole frame although the request may be a tile. The blur reads
    // pixels beyond the tile, and a cropped input would put a false edge there.
    blur.input("input", extract.eval(Request::whole(kFrame), *cpu).image).param("size", Value(c.blur));
    test::Result const want = blur.eval(request, *cpu);
    ASSERT_TRUE(got.ok && got.image && want.image);
    EXPECT_EQ(got.image->channelMask, Image::kChannelMask_A);
    // Without blur the domain is simply the request cut to the input, for the defaults 2, 3 to 70,
    // 45. With blur it is taken from the chain run by hand.
    ASSERT_EQ(got.image->dod, c.blur == 0 ? c.roi.intersect(input->dod) : want.image->dod);
    EXPECT_LE(test::maxDifference(*got.image, *want.image, got.image->dod), 1e-6);
    // The operator must ask for the same input region as the blur alone, so the extract step adds
    // no margin of its own.
    EXPECT_EQ(light.computeROI(request), blur.computeROI(request));
}

// The cases cover no blur, a tile inside the frame, a very large blur and a different output name,
// which must give the same chain.
INSTANTIATE_TEST_SUITE_P(Cases, LightMatteChain,
                         ::testing::Values(Case{"defaults", 100, 80, 0, Box(0, 0, 72, 48), "output"},
                                           Case{"blurred", 60, 40, 30, Box(10, 6, 50, 40), "output"},
                                           Case{"blurMaximum", 35, 90, 300, Box(0, 0, 72, 48), "output"},
                                           Case{"anyOutputName", 70, 20, 12, Box(5, 5, 60, 30), "matte"}));

int const conformance = test::addConformance(
    {"lightMatte", {{"defaults", {}}, {"blurred", {{"position", Value(50.0)}, {"range", Value(40.0)}, {"blur", Value(30.0)}}}}});

}  // namespace
}  // namespace fxx::lightMatte_test
