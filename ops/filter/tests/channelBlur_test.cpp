// The "channelBlur" building block on the CPU engine: every channel against Deriche's recursion
// run directly in double precision at that channel's own sigma.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Conformance.h"

namespace fxx::channelBlur_test {
namespace {

using test::Drive;
using test::Picture;

boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

char const* const kLaneIds[4] = {"red", "green", "blue", "alpha"};

// Sizes in thousandths of the frame height, red, green, blue, alpha.
struct Lanes {
    Point2D s[4];
};

void setSizes(Drive& blur, Lanes const& lanes) {
    for (int k = 0; k < 4; ++k) blur.param(kLaneIds[k], Value(lanes.s[k]));
}

// sigma of one axis on a 400-line frame: half of size / 1000 x 400.
double sigmaOf(float size) { return double(0.5f * (size * (400.0f * 0.001f))); }

// Each channel through the direct recursion at its sigmas over the lines' region (zero outside the
// input), then cut to the region.
Picture perChannelReference(Picture const& src, Box const& lines, Box const& roi, Lanes const& lanes) {
    Picture out(roi, src.channels);
    for (int c = 0; c < src.channels; ++c) {
        Picture const lane = test::gaussianReference(src, lines, sigmaOf(lanes.s[c].x), sigmaOf(lanes.s[c].y));
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) out.at(x, y, c) = lane.at(x, y, c);
    }
    return out;
}

struct PixelCase {
    char const* name;
    Lanes lanes;
    Box source;
    Box roi;
    int channels = 4;
    Box lines = Box();  // where the recursion runs when not the region
};
void PrintTo(PixelCase const& c, std::ostream* os) { *os << c.name; }

class ChannelBlurPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ChannelBlurPixels, EachChannelIsItsOwnRecursion) {
    PixelCase const& c = GetParam();
    auto engine = cpu();
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(c.source, frame, 31, c.channels);
    input->alphaType = Image::ALPHA_STRAIGHT;  // taken as it comes: never premultiplied
    Drive blur("channelBlur");
    setSizes(blur, c.lanes);
    bool ok = false;
    auto ctx = blur.eval({c.roi, c.source, frame}, *engine, input, nullptr, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ctx.image->dod, c.roi);
    Box const lines = c.lines.isEmpty() ? c.roi : c.lines;
    Picture const expected = perChannelReference(test::pictureOf(*input), lines, c.roi, c.lanes);
    EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), expected, c.roi), 2e-5);
}

Box const kSmall(0, 0, 64, 48);

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelBlurPixels,
    ::testing::Values(
        // 25 gives sigma 5 pixels, 50 sigma 10
        PixelCase{"fourSizes", {{{25, 25}, {10, 40}, {50, 5}, {2, 2}}}, kSmall, kSmall},
        PixelCase{"onlyAlpha", {{{0, 0}, {0, 0}, {0, 0}, {30, 20}}}, kSmall, kSmall},
        PixelCase{"horizontalOnly", {{{30, 0}, {5, 0}, {0, 0}, {60, 0}}}, kSmall, kSmall},
        PixelCase{"verticalOnly", {{{0, 8}, {0, 0}, {0, 35}, {0, 12}}}, kSmall, kSmall},
        PixelCase{"regionBeyondTheInput", {{{20, 12}, {8, 30}, {0, 0}, {15, 15}}}, Box(8, 6, 56, 40), kSmall},
        // largest sizes 10 and 8 give 4 and 3.2 pixels: the lines run 24 and 20 pixels beyond
        PixelCase{"regionInsideTheInput", {{{10, 5}, {2, 8}, {0, 0}, {6, 6}}}, Box(0, 0, 160, 120),
                  Box(60, 50, 70, 58), 4, Box(36, 30, 94, 78)},
        PixelCase{"oneChannelTakesRed", {{{25, 15}, {90, 90}, {90, 90}, {90, 90}}}, kSmall, kSmall, 1}));

// A channel of size 0 keeps its values bit for bit.
TEST(ChannelBlur, ZeroSizeChannelsComeOutBitIdentical) {
    auto engine = cpu();
    Box const box(0, 0, 70, 50);
    test::ImagePtr input = test::pattern(box, Size{640, 400}, 6);
    Drive blur("channelBlur");
    setSizes(blur, {{{0, 0}, {40, 10}, {0, 0}, {12, 70}}});
    auto ctx = blur.eval({box, box, Size{640, 400}}, *engine, input);
    ASSERT_EQ(test::firstChangedBits(*ctx.image, *input, box, {0, 2}), "");
}

// A one-channel picture blurs by its red sizes as a lane of a four-channel picture holding it in
// every lane blurs by that lane's sizes, to the bit (the linear keys blur their alpha so), with a
// size of 0 along one axis too.
TEST(ChannelBlur, OneChannelIsALaneOfFourToTheBit) {
    auto engine = cpu();
    Size const frame{640, 400};
    test::ImagePtr const one = test::pattern(kSmall, frame, 12, 1);
    test::ImagePtr const four(new Image(
        Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, one->dod}));
    for (int y = kSmall.y0; y < kSmall.y1; ++y)
        for (int x = kSmall.x0; x < kSmall.x1; ++x)
            for (int c = 0; c < 4; ++c) four->row<float>(y)[4 * x + c] = one->row<float>(y)[x];
    for (Point2D const size : {Point2D{25, 15}, Point2D{0, 30}, Point2D{18, 0}})
        for (int lane : {0, 3}) {
            Drive single("channelBlur"), lanes("channelBlur");
            single.param("red", Value(size));
            lanes.param(kLaneIds[lane], Value(size));
            test::ImagePtr const a = single.eval({kSmall, kSmall, frame}, *engine, one).image;
            test::ImagePtr const b = lanes.eval({kSmall, kSmall, frame}, *engine, four).image;
            ASSERT_TRUE(a && b);
            for (int y = kSmall.y0; y < kSmall.y1; ++y)
                for (int x = kSmall.x0; x < kSmall.x1; ++x)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a->row<float>(y)[x]),
                              std::bit_cast<std::uint32_t>(b->row<float>(y)[4 * x + lane]))
                        << x << "," << y << " lane " << lane << " size " << size.x << "," << size.y;
        }
}

TEST(ChannelBlur, ZeroSizesHandBackTheInputItself) {
    auto engine = cpu();
    test::ImagePtr input = test::pattern(Box(0, 0, 16, 8), Size{640, 400}, 3);
    bool ok = false;
    auto ctx = Drive("channelBlur").eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8), Size{640, 400}}, *engine, input, nullptr, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ctx.image.get(), input.get());
}

TEST(ChannelBlur, AMatteChangesNothing) {
    auto engine = cpu();
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(kSmall, frame, 8);
    test::ImagePtr matte = test::pattern(kSmall, frame, 9, 1);
    Drive blur("channelBlur");
    setSizes(blur, {{{20, 20}, {5, 30}, {0, 10}, {15, 0}}});
    Picture const plain = test::pictureOf(*blur.eval({kSmall, kSmall, frame}, *engine, input).image);
    Picture const withMatte = test::pictureOf(*blur.eval({kSmall, kSmall, frame}, *engine, input, matte).image);
    EXPECT_EQ(test::maxDifference(plain, withMatte, kSmall), 0.0);
}

// "red" 20 on a 1080-line frame: reach 21.6 pixels (no 1.25 here), so the domain grows by 22 on each
// side and the region asked of the input by the lines' six reaches (130); the other sizes are
// smaller and pixel aspect 2 halves the horizontal reach.
TEST(ChannelBlur, PrepareGrowsByTheLargestReach) {
    Drive blur("channelBlur");
    setSizes(blur, {{{20, 20}, {5, 10}, {0, 0}, {10, 2}}});
    auto [result, out] = blur.prepare({Box(0, 0, 100, 50), Box(0, 0, 1920, 1080)});
    EXPECT_TRUE(result);
    EXPECT_EQ(out.roi, Box(-130, -130, 230, 180));
    EXPECT_EQ(out.dod, Box(-22, -22, 1942, 1102));
    auto [result2, out2] =
        blur.prepare({Box(0, 0, 100, 50), Box(0, 0, 1920, 1080), Size{1920, 1080}, Point2D{1, 1}, 2.0f});
    EXPECT_EQ(out2.roi, Box(-65, -130, 165, 180));
    EXPECT_EQ(out2.dod, Box(-11, -22, 1931, 1102));
}

int const conformance = test::addConformance(
    {"channelBlur",
     {{"fourSizes",
       {{"red", Value(Point2D{90, 90})}, {"green", Value(Point2D{30, 120})}, {"blue", Value(0.0f)},
        {"alpha", Value(Point2D{60, 10})}}},
      {"horizontal", {{"red", Value(Point2D{120, 0})}, {"alpha", Value(Point2D{40, 0})}}},
      {"plainNumber", {{"green", Value(40.0)}}}}});

}  // namespace
}  // namespace fxx::channelBlur_test
