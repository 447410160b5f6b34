// "matteWrap": its two parameters under any host; both outputs against the "matteAdjust" child
// wrapping the source quantity written out, and "setAlpha" putting it in, by hand; a one-channel
// input wrapped on both outputs; the conformance table.
#include <gtest/gtest.h>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::matteWrap_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Boxes here are given by their edges, not by origin and size: Box(0, 0, 56, 40) is this whole
// frame, and Box(20, 0, 56, 20) is 36 wide and 20 high.
Size const kFrame{56, 40};

// None of the refinement's own controls is offered, whatever the host.
TEST(MatteWrap, DeclaresSourceAndWrapOnly) {
    // Word 0x2 matters most here: under it "matteRepair" gains a "premultiply" parameter, while
    // the list expected of this operator stays the same for all three words.
    for (std::uint32_t word : {0u, 1u, 0x2u}) {
        test::FlagsHost const host(word);
        boost::intrusive_ptr<Operator> op(Operator::create("matteWrap"));
        ASSERT_TRUE(op);
        test::RecordingInitContext ctx;
        ctx.hostPtr = &host;
        ASSERT_TRUE(op->init(ctx));
        std::vector<std::string> ids;
        for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
        EXPECT_EQ(ids, (std::vector<std::string>{"source", "wrap"})) << word;
        // The chain test below relies on this value: it gives 50 to "matteAdjust" by hand when a
        // case leaves "wrap" unset.
        EXPECT_EQ(ctx.parameters[1].definition.defaultValue.toDouble(), 50.0);
    }
}

// One row of the chain test. The "unset" marks differ from real values: a wrap of 0 is set
// explicitly, and only a negative one leaves the operator's default in force.
struct Case {
    char const* name;
    Value source;  // empty: the default
    double wrap;   // negative: the default
    int channel;   // of the premultiplied pixel: 0..2 r, g, b, 3 alpha, 4 luminance
    Box roi;
};
// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by its name
// rather than as a dump of bytes.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class MatteWrapChain : public ::testing::TestWithParam<Case> {};

// Builds the expected result from parts: the source quantity is computed per pixel, wrapped by
// "matteAdjust", then put into the input by "setAlpha". Both outputs of the operator are held
// against that chain.
TEST_P(MatteWrapChain, IsTheSourceWrappedAndPutBack) {
    Case const& c = GetParam();
    // The picture's data stops short of the frame on every side, so the "defaults" case, which
    // requests the whole frame, also covers pixels outside the data.
    ImagePtr const input = test::picture(kFrame, 4, Box(1, 2, 54, 39));
    Request const request = Request::tile(kFrame, c.roi);
    auto const cpu = test::cpuEngine();
    Harness wrap("matteWrap");
    wrap.input("input", input);
    // An empty value must not be passed on: leaving the parameter alone is what tests the default,
    // which the "defaults" row expects to be alpha (channel 3).
    if (!c.source.empty()) wrap.param("source", c.source);
    if (c.wrap >= 0) wrap.param("wrap", Value(c.wrap));
    // The matte covers the input's whole data box, not just the requested tile, so the child has
    // the same surroundings to read as the operator under test.
    ImagePtr const source = test::matte(kFrame, input->dod, [&](int x, int y) {
        Pixel const p = test::pixelAt(*input, x, y);
        // Indexed by the case's channel, which is not the number of "source": source 1 is red, but
        // red is v[0] here. For luminance, a pixel of (0.5, 0.25, 0) gives 0.1495 + 0.14675 =
        // 0.29625.
        float const v[] = {p.r, p.g, p.b, p.a, 0.299f * p.r + 0.587f * p.g + 0.114f * p.b};
        return v[c.channel];
    });
    Harness adjust("matteAdjust");
    adjust.input("input", source).param("wrap", Value(c.wrap >= 0 ? c.wrap : 50.0));
    test::Result const wantMatte = adjust.eval(request, *cpu);
    test::Result const matte = wrap.eval(request, *cpu, "matte");
    ASSERT_TRUE(matte.ok && matte.image && wantMatte.image);
    EXPECT_EQ(matte.image->channelMask, Image::kChannelMask_A);
    EXPECT_LE(test::maxDifference(*matte.image, *wantMatte.image, request.roi), 1e-5);
    // A second check that doesn't go through "matteAdjust": a wrap of 0 must give the source back,
    // so an error common to the operator and the child would still show.
    if (c.wrap == 0) {
        EXPECT_LE(test::maxDifference(*matte.image, *source, request.roi), 1e-6);
    }

    Harness setAlpha("setAlpha");
    // Takes the expected matte, not the one the operator returned, so that an error in "matte"
    // can't slip into the expected "output" as well.
    setAlpha.input("input", input).input("matte", wantMatte.image);
    test::Result const want = setAlpha.eval(request, *cpu);
    test::Result const output = wrap.eval(request, *cpu);
    ASSERT_TRUE(output.ok && output.image && want.image);
    EXPECT_EQ(output.image->channelMask, Image::kChannelMask_RGBA);
    EXPECT_LE(test::maxDifference(*output.image, *want.image, request.roi), 1e-5);
    // The input serves two ends: the wrap reads the region the child asks for, and the picture
    // itself is needed over the request. Hence the union of both.
    EXPECT_EQ(wrap.computeROI(request), adjust.computeROI(request).unite(request.roi));
}

// The last two rows fix the fallbacks: a number outside the list (9) selects luminance, while a
// name that isn't known selects alpha.
INSTANTIATE_TEST_SUITE_P(Cases, MatteWrapChain,
                         ::testing::Values(Case{"defaults", Value(), -1, 3, Box(0, 0, 56, 40)},
                                           Case{"blueTile", Value(String("Blue Channel")), 120, 2, Box(10, 5, 40, 30)},
                                           Case{"wrapZero", Value(std::int32_t(1)), 0, 0, Box(3, 3, 50, 36)},
                                           Case{"numberPastTheList", Value(std::int32_t(9)), 80, 4, Box(0, 8, 30, 40)},
                                           Case{"unknownName", Value(String("Cyan")), 200, 3, Box(20, 0, 56, 20)}));

// A one-channel input is the matte itself: both outputs are the wrapped input, "source" unread.
TEST(MatteWrap, OneChannelInputIsWrappedOnBothOutputs) {
    ImagePtr const input = test::picture(kFrame, 2, Box(), Image::kChannelMask_A);
    Request const request = Request::whole(kFrame);
    auto const cpu = test::cpuEngine();
    Harness adjust("matteAdjust");
    adjust.input("input", input).param("wrap", Value(90.0));
    test::Result const want = adjust.eval(request, *cpu);
    Harness wrap("matteWrap");
    // Source 2 would pick green from a colour picture. Setting it to something other than the
    // default shows that it has no effect on a one-channel input.
    wrap.input("input", input).param("wrap", Value(90.0)).param("source", Value(std::int32_t(2)));
    for (char const* output : {"output", "matte"}) {
        test::Result const got = wrap.eval(request, *cpu, output);
        ASSERT_TRUE(got.ok && got.image && want.image) << output;
        EXPECT_EQ(got.image->channelMask, Image::kChannelMask_A) << output;
        EXPECT_LE(test::maxDifference(*got.image, *want.image, request.roi), 1e-6) << output;
    }
}

// The constant exists so that its initializer runs, adding the entry during static initialization,
// before the tests start.
int const conformance = test::addConformance(
    {"matteWrap", {{"defaults", {}}, {"greenWrapped", {{"source", Value(std::int32_t(2))}, {"wrap", Value(150.0)}}}}});
// Registered apart from the table above because the input's channel mask belongs to the whole
// entry, not to a single parameter set.
int const oneChannel = test::addConformance({"matteWrap", {{"oneChannel", {{"wrap", Value(70.0)}}}}, {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::matteWrap_test
