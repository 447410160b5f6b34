// The "guidedFilter" building block on the OpenCL engine: at full resolution against the guided
// filter by brute force in double precision, every dispatch; at a reduced resolution against the
// CPU engine.
#include <gtest/gtest.h>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "ops/filter/tests/GuidedReference.h"
#include "tests/support/OclFixture.h"

namespace fxx::guidedFilter_ocl_test {
namespace {

using test::Drive;
using test::Picture;

// Full resolution: single-precision kernels (relaxed maths) against double precision.
constexpr double kReference = 2e-5;
// Reduced resolution: the same grid, taps and steps as the CPU routine, float rounding apart.
constexpr double kEngines = 2e-5;

// Follows the arithmetic of strength to eps, product in single precision and result rounded to
// float, so that the reference gets the same eps to the last bit. Strength 95 gives 0.05 * 0.1 +
// 0.0001 = 0.0051; 100 still leaves 0.0001.
double epsOf(float strength) { return double(float((1.0 - double(strength * 0.01f)) * 0.1 + 0.0001)); }

struct Case {
    char const* name;
    int sourceChannels;
    int guideChannels;  // 0: the input guides itself
    int quality;
    Point2D radius;  // pixels
    // Cases that leave this out run with Repeat, which the test also passes on explicitly.
    EdgeMode mode = EdgeMode::Repeat;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name in a failure
// instead of the bytes of the struct.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class GuidedFilterOcl : public ::testing::TestWithParam<Case> {};

TEST_P(GuidedFilterOcl, MatchesBruteForceAtFullResolution) {
    Case const& c = GetParam();
    Box const box(0, 0, 40, 30);
    Size const frame{40, 30};
    test::ImagePtr input = test::pattern(box, frame, 7, c.sourceChannels);
    test::ImagePtr guide = c.guideChannels ? test::pattern(box, frame, 19, c.guideChannels) : nullptr;
    Drive g("guidedFilter");
    // With autoScale off the radius is in pixels, the unit the reference takes. A maxDownsampling
    // of 1 rules out the reduced grid, which the brute-force filter does not model.
    g.param("radius", Value(c.radius)).param("autoScale", Value(false)).param("maxDownsampling", Value(1));
    g.param("quality", Value(c.quality)).param("edgeMode", Value(int(c.mode))).input("background", guide);
    auto ctx = g.eval({box, box, frame}, test::oclEngine(), input);
    ASSERT_TRUE(ctx.image);
    // Checked before toHost, since a copy on the host no longer shows whether the result was left
    // on the device.
    ASSERT_EQ(ctx.image->type, Image::kType_Device);
    test::ImagePtr const result = test::toHost(ctx.image);
    ASSERT_EQ(result->dod, box);
    ASSERT_EQ(result->channelMask, input->channelMask);
    Picture const source = test::pictureOf(*input);
    // Without a guide the source stands in for it, as in the operator. No guideStrength was set
    // above, so the 95 here has to stay equal to the operator's default.
    Picture const expected = test::guidedReference(source, guide ? test::pictureOf(*guide) : source, c.quality,
                                                   {box, c.radius.x, c.radius.y, epsOf(95), c.mode});
    EXPECT_LT(test::maxDifference(test::pictureOf(*result), expected, box), kReference);
}

// The cases cross the guide (none, one channel, four channels) with quality 0 to 2, and between
// them use four edge modes. A radius such as 2.5 by 1.5 also tests windows that end within a
// pixel.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, GuidedFilterOcl,
    ::testing::Values(Case{"selfGuided", 4, 0, 1, {3, 3}},
                      Case{"oneChannelGuide", 4, 1, 1, {2, 4}},
                      Case{"fasterTakesTheLuma", 4, 4, 0, {3, 2}},
                      Case{"normalPerChannel", 4, 4, 1, {3, 3}, EdgeMode::Reflect},
                      Case{"oneChannelSourceColourGuide", 1, 4, 1, {2, 2}},
                      Case{"smootherColour", 4, 4, 2, {3, 3}},
                      Case{"smootherTransparent", 4, 4, 2, {2.5f, 1.5f}, EdgeMode::Transparent},
                      Case{"oneChannelSelfGuided", 1, 0, 2, {2, 3}, EdgeMode::Wrap}));

// Unlike Case, the radius is one number for both axes, and the source box and the requested region
// are separate so that a request can lie inside its source.
struct ReducedCase {
    char const* name;
    Box source;
    Box roi;
    int guideChannels;
    int quality;
    float radius;
    // An upper limit for the reduction factor, not the factor itself: box size and radius can lead
    // to a smaller one.
    int maxDownsampling;
};
void PrintTo(ReducedCase const& c, std::ostream* os) { *os << c.name; }

class GuidedFilterOclReduced : public ::testing::TestWithParam<ReducedCase> {};

TEST_P(GuidedFilterOclReduced, AgreesWithTheCpuEngine) {
    ReducedCase const& c = GetParam();
    Size const frame{320, 240};
    test::ImagePtr input = test::pattern(c.source, frame, 13);
    test::ImagePtr guide = c.guideChannels ? test::pattern(c.source, frame, 17, c.guideChannels) : nullptr;
    Drive g("guidedFilter");
    g.param("radius", Value(c.radius)).param("autoScale", Value(false)).param("quality", Value(c.quality));
    g.param("maxDownsampling", Value(c.maxDownsampling)).input("background", guide);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    // Both engines evaluate the same Drive, so parameters left at their defaults, such as the edge
    // mode, cannot make the two results differ.
    test::ImagePtr const expected = g.eval({c.roi, c.source, frame}, *cpu, input).image;
    test::ImagePtr const result = test::toHost(g.eval({c.roi, c.source, frame}, test::oclEngine(), input).image);
    // The boxes must agree first, because the difference below is taken over the expected box
    // alone.
    ASSERT_EQ(result->dod, expected->dod);
    EXPECT_LT(test::maxDifference(test::pictureOf(*result), test::pictureOf(*expected), expected->dod), kEngines);
}

// In the uneven case the box is 203 by 151 pixels, neither a multiple of 3, so the last reduced
// cells are only partly covered. The last case requests 140 by 120 pixels from inside a larger
// source.
INSTANTIATE_TEST_SUITE_P(
    Reduced, GuidedFilterOclReduced,
    ::testing::Values(ReducedCase{"byFour", Box(0, 0, 200, 160), Box(0, 0, 200, 160), 0, 1, 12, 4},
                      ReducedCase{"unevenByThree", Box(3, 5, 206, 156), Box(3, 5, 206, 156), 4, 0, 9, 3},
                      ReducedCase{"colourByTwo", Box(0, 0, 150, 120), Box(0, 0, 150, 120), 4, 2, 6, 2},
                      ReducedCase{"region", Box(0, 0, 240, 200), Box(40, 30, 180, 150), 1, 1, 10, 4}));

// An 8-bit input keeps its format on the device; the steps run in float and round once.
TEST(GuidedFilterOclFormats, EightBitInputRoundsOnlyAtTheEnd) {
    Box const box(0, 0, 48, 40);
    Size const frame{48, 40};
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    test::ImagePtr const bytes =
        cpu->convert(test::pattern(box, frame, 8), Image::kFormat_UInt8, Image::ChannelMask(0));
    Drive g("guidedFilter");
    g.param("radius", Value(Point2D{3, 3})).param("autoScale", Value(false)).param("quality", Value(2));
    // The reference starts from the same bytes, so the rounding of the input is common to both
    // sides and does not count as a difference.
    Picture expected = test::pictureOf(*g.eval({box, box, frame}, *cpu, bytes).image);
    for (double& v : expected.v) v = std::clamp(v, 0.0, 1.0);  // what bytes can hold
    test::ImagePtr const result = test::toHost(g.eval({box, box, frame}, test::oclEngine(), bytes).image);
    // Has to come before the conversion to float, which would hide a result in another format.
    ASSERT_EQ(result->format, Image::kFormat_UInt8);
    Picture const got = test::pictureOf(*cpu->convert(result, Image::kFormat_Float, Image::ChannelMask(0)));
    // One rounding to bytes is off by at most half a step, 0.5 / 255 = 0.00196, to which the float
    // tolerance is added. Rounding intermediate steps as well could exceed this.
    EXPECT_LE(test::maxDifference(got, expected, box), 0.5 / 255 + kReference);
}

}  // namespace
}  // namespace fxx::guidedFilter_ocl_test
