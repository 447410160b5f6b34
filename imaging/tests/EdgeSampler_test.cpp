#include "imaging/EdgeSampler.h"
#include "imaging/EdgePixel.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "imaging/tests/ImageTestUtil.h"

namespace fxx::EdgeSampler_test {
namespace {

using imaging::test::describe;
using imaging::test::sample;

// Every pixel holds its own position: red = x, green = y, blue = x * y, alpha = x + y + 1.
void fillPositions(Image& image) {
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int x = image.dod.x0; x < image.dod.x1; ++x) {
            sample<float>(image, x, y, 0) = float(x);
            sample<float>(image, x, y, 1) = float(y);
            sample<float>(image, x, y, 2) = float(x * y);
            sample<float>(image, x, y, 3) = float(x + y + 1);
        }
}

struct ModeCase {
    EdgeMode mode;
    int cvBorder;
};

// The outside mapped as OpenCV maps it, over indices many periods away on both sides, for an
// inside box that is a part of the data box and does not start at 0.
TEST(EdgeSampler, MapsOutsidePositionsAsOpenCvBorderInterpolate) {
    Image image(describe(Box(-3, 2, 12, 14), Image::kFormat_Float, Image::kChannelMask_RGBA));
    fillPositions(image);
    Box const inside(-1, 4, 6, 8);  // width 7, height 4
    for (ModeCase c : {ModeCase{EdgeMode::Repeat, cv::BORDER_REPLICATE}, ModeCase{EdgeMode::Reflect, cv::BORDER_REFLECT},
                       ModeCase{EdgeMode::Wrap, cv::BORDER_WRAP}}) {
        EdgeSampler s(image, inside, c.mode);
        for (int y = -40; y < 50; ++y)
            for (int x = -60; x < 60; ++x) {
                int ex = inside.x0 + cv::borderInterpolate(x - inside.x0, 7, c.cvBorder);
                int ey = inside.y0 + cv::borderInterpolate(y - inside.y0, 4, c.cvBorder);
                Pixel p = s.pixel(x, y);
                ASSERT_EQ(p, (Pixel{float(ex), float(ey), float(ex * ey), float(ex + ey + 1)}))
                    << int(c.mode) << " at " << x << "," << y;
            }
    }
}

TEST(EdgeSampler, OneRowAndOneColumnBoxes) {
    Image image(describe(Box(0, 0, 5, 5), Image::kFormat_Float, Image::kChannelMask_RGBA));
    fillPositions(image);
    for (ModeCase c : {ModeCase{EdgeMode::Repeat, cv::BORDER_REPLICATE}, ModeCase{EdgeMode::Reflect, cv::BORDER_REFLECT},
                       ModeCase{EdgeMode::Wrap, cv::BORDER_WRAP}}) {
        EdgeSampler s(image, Box(2, 3, 3, 4), c.mode);
        for (int v = -9; v < 9; ++v) {
            EXPECT_EQ(s.pixel(v, v).r, 2.0f) << int(c.mode);
            EXPECT_EQ(s.pixel(v, v).g, 3.0f) << int(c.mode);
        }
    }
}

TEST(EdgeSampler, TransparentReadsZeroOutsideAndThePixelInside) {
    Image image(describe(Box(0, 0, 6, 4), Image::kFormat_Float, Image::kChannelMask_RGBA));
    fillPositions(image);
    EdgeSampler s(image, EdgeMode::Transparent);
    EXPECT_EQ(s.pixel(-1, 0), Pixel{});
    EXPECT_EQ(s.pixel(6, 3), Pixel{});
    EXPECT_EQ(s.pixel(0, 4), Pixel{});
    EXPECT_EQ(s.pixel(5, 3), (Pixel{5, 3, 15, 9}));
}

// No inside: nothing is read, whatever the mode (no division by a zero width).
TEST(EdgeSampler, EmptyBoxReadsNothingInAnyMode) {
    Image image(describe(Box(0, 0, 4, 4), Image::kFormat_Float, Image::kChannelMask_RGBA));
    fillPositions(image);
    for (EdgeMode mode : {EdgeMode::Transparent, EdgeMode::Repeat, EdgeMode::Reflect, EdgeMode::Wrap})
        for (Box box : {Box(2, 2, 2, 4), Box(1, 3, 4, 3), Box()}) {
            EdgeSampler s(image, box, mode);
            EXPECT_EQ(s.pixel(2, 2), Pixel{}) << int(mode);
            EXPECT_EQ(s.pixel(-7, 9), Pixel{}) << int(mode);
        }
}

TEST(EdgeSampler, RgbImagesReadOpaque) {
    Image image(describe(Box(0, 0, 3, 3), Image::kFormat_Float, Image::kChannelMask_RGB));
    fillPositions(image);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) sample<float>(image, x, y, 3) = 0.0f;
    EdgeSampler s(image, EdgeMode::Reflect);
    EXPECT_EQ(s.pixel(1, 1), (Pixel{1, 1, 1, 1}));
    EXPECT_EQ(s.pixel(-1, 4), (Pixel{0, 1, 0, 1}));  // (0, 1) mirrored
}

// The one-channel fetch resolves every position as the RGBA read does (one rule), and a box that
// reaches past the data box reads zero where its resolved position has no pixel.
TEST(EdgeSampler, OneChannelFetchFollowsTheSameRule) {
    Image rgba(describe(Box(0, 0, 6, 5), Image::kFormat_Float, Image::kChannelMask_RGBA));
    Image alpha(describe(Box(0, 0, 6, 5), Image::kFormat_Float, Image::kChannelMask_A));
    fillPositions(rgba);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) sample<float>(alpha, x, y, 0) = float(x);
    Box const beyond(1, 1, 8, 4);  // columns 6 and 7 have no pixels
    for (EdgeMode mode : {EdgeMode::Transparent, EdgeMode::Repeat, EdgeMode::Reflect, EdgeMode::Wrap}) {
        EdgeSampler const four(rgba, beyond, mode), one(alpha, beyond, mode);
        for (int y = -6; y < 10; ++y)
            for (int x = -9; x < 15; ++x) {
                Pixel const p = four.pixel(x, y);
                ASSERT_EQ(fetchEdgePixel(one, x, y, mode), p.r) << int(mode) << " at " << x << "," << y;
                if (p.a == 0.0f) {
                    ASSERT_EQ(p, Pixel{}) << int(mode) << " at " << x << "," << y;
                }
            }
        EXPECT_EQ(four.pixel(6, 2), Pixel{}) << int(mode);  // inside the box, outside the pixels
    }
}

}  // namespace
}  // namespace fxx::EdgeSampler_test
