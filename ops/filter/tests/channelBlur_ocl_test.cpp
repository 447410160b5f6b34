// The "channelBlur" building block on the OpenCL engine against the CPU engine (which its own tests
// hold to the direct recursion channel by channel).
#include <gtest/gtest.h>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/OclFixture.h"

namespace fxx::channelBlur_ocl_test {
namespace {

using test::Drive;
using test::Picture;

// The same coefficients and summation order: float rounding apart.
constexpr double kEngines = 1e-5;

struct Case {
    char const* name;
    Point2D lanes[4];  // thousandths of the frame height
    Box source;
    Box roi;
    int channels = 4;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

void configure(Drive& blur, Case const& c) {
    char const* const ids[4] = {"red", "green", "blue", "alpha"};
    for (int k = 0; k < 4; ++k) blur.param(ids[k], Value(c.lanes[k]));
}

class ChannelBlurOcl : public ::testing::TestWithParam<Case> {};

TEST_P(ChannelBlurOcl, AgreesWithTheCpuEngine) {
    Case const& c = GetParam();
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(c.source, frame, 37, c.channels);
    Drive blur("channelBlur");
    configure(blur, c);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Picture const expected = test::pictureOf(*blur.eval({c.roi, c.source, frame}, *cpu, input).image);
    auto ctx = blur.eval({c.roi, c.source, frame}, test::oclEngine(), input);
    ASSERT_TRUE(ctx.image);
    ASSERT_EQ(ctx.image->type, Image::kType_Device);
    test::ImagePtr const result = test::toHost(ctx.image);
    ASSERT_EQ(result->dod, c.roi);
    EXPECT_LT(test::maxDifference(test::pictureOf(*result), expected, c.roi), kEngines);
}

Box const kSmall(0, 0, 64, 48);

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelBlurOcl,
    ::testing::Values(Case{"fourSizes", {{25, 25}, {10, 40}, {50, 5}, {2, 2}}, kSmall, kSmall},
                      Case{"horizontalOnly", {{30, 0}, {5, 0}, {0, 0}, {60, 0}}, kSmall, kSmall},
                      Case{"verticalOnly", {{0, 8}, {0, 0}, {0, 35}, {0, 12}}, kSmall, kSmall},
                      Case{"regionBeyondTheInput", {{20, 12}, {8, 30}, {0, 0}, {15, 15}}, Box(8, 6, 56, 40), kSmall},
                      Case{"tile", {{10, 5}, {2, 8}, {0, 0}, {6, 6}}, Box(0, 0, 160, 120), Box(60, 50, 90, 78)},
                      Case{"oneChannel", {{25, 15}, {90, 90}, {90, 90}, {90, 90}}, kSmall, kSmall, 1}));

// A channel of size 0 keeps its values bit for bit on the device too.
TEST(ChannelBlurOcl, ZeroSizeChannelsComeOutBitIdentical) {
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(kSmall, frame, 41);
    Drive blur("channelBlur");
    configure(blur, {"", {{30, 10}, {0, 0}, {7, 45}, {0, 0}}, kSmall, kSmall});
    test::ImagePtr const out = test::toHost(blur.eval({kSmall, kSmall, frame}, test::oclEngine(), input).image);
    ASSERT_EQ(test::firstChangedBits(*out, *input, kSmall, {1, 3}), "");
}

}  // namespace
}  // namespace fxx::channelBlur_ocl_test
