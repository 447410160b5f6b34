// The "channelBoxBlur" building block on the OpenCL engine against the CPU engine (which its own
// tests hold to OpenCV channel by channel).
#include <gtest/gtest.h>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/OclFixture.h"

namespace fxx::channelBoxBlur_ocl_test {
namespace {

using test::Drive;
using test::Picture;

// The passes sum the same weights in the same order; they differ by float rounding.
constexpr double kEngines = 3e-5;

struct Case {
    char const* name;
    int quality;
    EdgeMode mode;
    Point2D lanes[4];  // pixels
    Box source;
    Box roi;
    int channels = 4;
    double engines = kEngines;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class ChannelBoxBlurOcl : public ::testing::TestWithParam<Case> {};

void configure(Drive& blur, Case const& c) {
    char const* const ids[4] = {"red", "green", "blue", "alpha"};
    for (int k = 0; k < 4; ++k) blur.param(ids[k], Value(c.lanes[k]));
    blur.param("autoScale", Value(false)).param("quality", Value(c.quality)).param("edgeMode", Value(int(c.mode)));
}

TEST_P(ChannelBoxBlurOcl, AgreesWithTheCpuEngine) {
    Case const& c = GetParam();
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(c.source, frame, 23, c.channels);
    Drive blur("channelBoxBlur");
    configure(blur, c);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Picture const expected = test::pictureOf(*blur.eval({c.roi, c.source, frame}, *cpu, input).image);
    bool ok = false;
    auto ctx = blur.eval({c.roi, c.source, frame}, test::oclEngine(), input, nullptr, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ctx.image->type, Image::kType_Device);
    test::ImagePtr const result = test::toHost(ctx.image);
    ASSERT_EQ(result->dod, c.roi);
    EXPECT_LT(test::maxDifference(test::pictureOf(*result), expected, c.roi), c.engines);
}

Box const kSmall(0, 0, 64, 48);

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelBoxBlurOcl,
    ::testing::Values(
        Case{"boxFourRadii", 0, EdgeMode::Reflect, {{2.5f, 1}, {1, 4}, {7, 0}, {0.3f, 12}}, kSmall, kSmall},
        Case{"pyramidFourRadii", 1, EdgeMode::Repeat, {{3, 2}, {0, 5.5f}, {9.2f, 1}, {1, 1}}, kSmall, kSmall},
        Case{"pyramidWrap", 1, EdgeMode::Wrap, {{4, 4}, {2, 6}, {6, 2}, {0, 0}}, kSmall, kSmall},
        Case{"boxTransparentEqual", 0, EdgeMode::Transparent, {{5, 3}, {5, 3}, {5, 3}, {5, 3}}, kSmall, kSmall},
        Case{"smootherReflect", 2, EdgeMode::Reflect, {{10, 6}, {3, 3}, {0, 8}, {6, 0}}, kSmall, kSmall},
        Case{"verticalOnly", 1, EdgeMode::Reflect, {{0, 3}, {0, 1}, {0, 0}, {0, 7}}, kSmall, kSmall},
        Case{"regionBeyondTheInput", 1, EdgeMode::Reflect, {{4, 5}, {2, 1}, {0, 3}, {5, 5}}, Box(8, 6, 50, 40),
             kSmall},
        Case{"tileSmoother", 2, EdgeMode::Wrap, {{6, 8}, {2, 2}, {9, 1}, {0, 4}}, Box(0, 0, 160, 120),
             Box(130, 0, 160, 50)},
        Case{"oneChannel", 1, EdgeMode::Repeat, {{3, 5}, {9, 9}, {9, 9}, {9, 9}}, kSmall, kSmall, 1},
        // Long lines at a radius below a pixel: rounding that builds up along the running sums
        // shows at their ends. Each axis alone is the CPU's bit for bit; the CPU blurs rows first,
        // OpenCL columns first, and their sums round apart by up to 1.2e-4 here.
        Case{"longLinesSmallRadius", 1, EdgeMode::Reflect, {{0.54f, 0.54f}, {0.54f, 0.54f}, {0.54f, 0.54f}, {0.54f, 0.54f}},
             Box(0, 0, 540, 540), Box(0, 0, 540, 540), 4, 2e-4}));

// A lane of radius 0 comes out bit for bit on the device too.
TEST(ChannelBoxBlurOcl, ZeroRadiusChannelsComeOutBitIdentical) {
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(kSmall, frame, 29);
    for (int quality : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "quality " << quality);
        Case const c{"", quality, EdgeMode::Reflect, {{6, 2}, {0, 0}, {2.5f, 9}, {0, 0}}, kSmall, kSmall};
        Drive blur("channelBoxBlur");
        configure(blur, c);
        test::ImagePtr const out = test::toHost(blur.eval({kSmall, kSmall, frame}, test::oclEngine(), input).image);
        ASSERT_EQ(test::firstChangedBits(*out, *input, kSmall, {1, 3}), "");
    }
}

}  // namespace
}  // namespace fxx::channelBoxBlur_ocl_test
