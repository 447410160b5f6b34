#include "imaging/Morphology.h"

#include "image/Image.h"
#include "imaging/tests/ImageTestUtil.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <ostream>

namespace fxx::Morphology_test {
namespace {

using imaging::test::describe;
using imaging::test::fillRandom;
using imaging::test::sample;

TEST(Morphology, IdentityRegionAndParameters) {
    Morphology m(-2.5f, -1.0f);
    EXPECT_EQ(m.id(), ID("morphology"));
    EXPECT_TRUE(m.hasEffect());
    // an erode reads as far as a dilate: both need the source that far past the box
    Box r = m.computeROI(Box(10, 10, 20, 20));
    EXPECT_EQ(r, Box(7, 9, 23, 21));
    EXPECT_EQ(Morphology(2, 0).computeROI(Box(10, 10, 20, 20)), Box(8, 10, 22, 20));
    EXPECT_TRUE(Morphology(1, 1).computeROI(Box::infiniteBox()).isInfinite());
    m.set(ID("size"), Value(Point2D{3, 4}));
    EXPECT_EQ(m.x, 3.0f);
    EXPECT_EQ(m.y, 4.0f);
    m.set(ID("size"), Value(0.0));
    EXPECT_FALSE(m.hasEffect());
}

// Whole-pixel sizes on a whole frame match OpenCV with a rectangular element: dilate with its
// default border (the window cut at the edges), erode with zero beyond the frame.
TEST(Morphology, WholePixelSizesMatchOpenCV) {
    Box frame(0, 0, 64, 48);
    Image src(describe(frame, Image::kFormat_Float, Image::kChannelMask_A));
    fillRandom(src, 12);
    cv::Mat in(48, 64, CV_32F, src.data, std::size_t(src.rowBytes));
    for (auto [x, y] : {std::pair{3, 2}, {-3, -2}, {0, 5}, {-4, 0}}) {
        Image dst(describe(frame, Image::kFormat_Float, Image::kChannelMask_A));
        Morphology(float(x), float(y)).process(src, dst, frame);
        cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * std::abs(x) + 1, 2 * std::abs(y) + 1));
        cv::Mat want;
        if (x >= 0 && y >= 0)
            cv::dilate(in, want, element);
        else
            cv::erode(in, want, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        for (int yy = 0; yy < 48; ++yy)
            for (int xx = 0; xx < 64; ++xx) ASSERT_EQ(sample<float>(dst, xx, yy, 0), want.at<float>(yy, xx)) << x << "," << y;
    }
}

TEST(Morphology, MixedSignsErodeByTheNegativeSizeOnly) {
    Box frame(0, 0, 30, 20);
    Image src(describe(frame, Image::kFormat_Float, Image::kChannelMask_A));
    fillRandom(src, 2);
    Image mixed(describe(frame, Image::kFormat_Float, Image::kChannelMask_A));
    Image xOnly(describe(frame, Image::kFormat_Float, Image::kChannelMask_A));
    Morphology(-2, 3).process(src, mixed, frame);
    Morphology(-2, 0).process(src, xOnly, frame);
    EXPECT_EQ(std::memcmp(mixed.data, xOnly.data, std::size_t(mixed.byteSize())), 0);
}

// A matte processed tile by tile, each tile's source asked for by computeROI, equals the matte
// processed whole.
TEST(Morphology, TiledRenderEqualsWholeFrame) {
    Box frame(0, 0, 100, 70);
    Image src(describe(frame, Image::kFormat_Float, Image::kChannelMask_A));
    fillRandom(src, 5);
    for (Morphology m : {Morphology(-3.5f, -2.0f), Morphology(4.25f, 3.0f)}) {
        Image whole(describe(frame, Image::kFormat_Float, Image::kChannelMask_A));
        m.process(src, whole, frame);
        for (int ty = 0; ty < 70; ty += 25)
            for (int tx = 0; tx < 100; tx += 25) {
                Box tile = Box(tx, ty, tx + 25, ty + 25).intersect(frame);
                Box need = m.computeROI(tile).intersect(frame);
                Image part(describe(need, Image::kFormat_Float, Image::kChannelMask_A));
                imaging::test::copyAll(src, part);
                // a dilate's window is cut at the box it is given: it works on the source box
                Box box = m.x > 0 ? need : tile;
                Image out(describe(box, Image::kFormat_Float, Image::kChannelMask_A));
                m.process(part, out, box);
                for (int y = tile.y0; y < tile.y1; ++y)
                    for (int x = tile.x0; x < tile.x1; ++x)
                        ASSERT_EQ(sample<float>(out, x, y, 0), sample<float>(whole, x, y, 0)) << m.x << " " << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace fxx::Morphology_test
