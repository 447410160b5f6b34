// The one-channel edge fetch: the folds of each mode at the positions where they turn, and what
// reads zero.
#include <gtest/gtest.h>

#include "imaging/EdgePixel.h"

namespace fxx::EdgePixel_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// A one-channel row whose pixel x holds x + 0.5.
ImagePtr row(Box const& dod) {
    Image::Descriptor d{Size{32, 4}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, dod};
    ImagePtr image(new Image(d));
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) reinterpret_cast<float*>(image->pixel(x, y))[0] = float(x) + 0.5f;
    return image;
}

struct Case {
    EdgeMode mode;
    int x;
    float value;  // pixel x' reads x' + 0.5; 0 when nothing is read
};

TEST(EdgePixel, FoldsByMode) {
    ImagePtr const image = row(Box(10, 0, 13, 1));  // w = 3
    EdgeSampler const s = edgeSampler(*image, image->dod, EdgeMode::Transparent);
    for (Case const& c : {Case{EdgeMode::Transparent, 11, 11.5f}, Case{EdgeMode::Transparent, 9, 0.0f},
                          Case{EdgeMode::Transparent, 13, 0.0f}, Case{EdgeMode::Repeat, -50, 10.5f},
                          Case{EdgeMode::Repeat, 70, 12.5f}, Case{EdgeMode::Reflect, 9, 10.5f},
                          Case{EdgeMode::Reflect, 7, 12.5f}, Case{EdgeMode::Reflect, 13, 12.5f},
                          Case{EdgeMode::Reflect, 16, 10.5f}, Case{EdgeMode::Reflect, 4, 10.5f},
                          Case{EdgeMode::Wrap, 9, 12.5f}, Case{EdgeMode::Wrap, 13, 10.5f}, Case{EdgeMode::Wrap, -2, 10.5f}})
        EXPECT_EQ(fetchEdgePixel(s, c.x, 0, c.mode), c.value) << int(c.mode) << " at " << c.x;
}

// A box wider than the image reads zero where the image has no pixel; an empty box reads zero in
// every mode.
TEST(EdgePixel, ZeroWithoutPixels) {
    ImagePtr const image = row(Box(10, 0, 13, 1));
    EdgeSampler const wide = edgeSampler(*image, Box(0, 0, 20, 1), EdgeMode::Repeat);
    EXPECT_EQ(fetchEdgePixel(wide, 5, 0, EdgeMode::Repeat), 0.0f);
    EXPECT_EQ(fetchEdgePixel(wide, -5, 0, EdgeMode::Repeat), 0.0f);
    EXPECT_EQ(fetchEdgePixel(wide, 12, 0, EdgeMode::Repeat), 12.5f);
    EdgeSampler const none = edgeSampler(*image, Box(), EdgeMode::Repeat);
    for (EdgeMode mode : {EdgeMode::Transparent, EdgeMode::Repeat, EdgeMode::Reflect, EdgeMode::Wrap})
        EXPECT_EQ(fetchEdgePixel(none, 11, 0, mode), 0.0f) << int(mode);
}

}  // namespace
}  // namespace fxx::EdgePixel_test
