/*
 * Exercises Blur from its parameters through its region of interest to the pixels it writes.
 * Images are filled from a fixed seed or a formula, blurred, and compared with a double-precision
 * reference, with another blur of the same content, or with the bytes the destination held before.
 * computeROI ties blurring in tiles to blurring whole: a tile's source is grown by it and cut to
 * the frame first, or pixels near the tile's border lack neighbours. Three forms of blur are
 * called: plain, with a work image and a smaller region to keep, and with a matte. The tests share
 * no mutable state.
 */
#include "imaging/Blur.h"

#include "image/Image.h"
#include "imaging/tests/ImageTestUtil.h"
#include "imaging/tests/Reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

namespace fxx::Blur_test {
namespace {

using imaging::test::describe;
using imaging::test::fillRandom;
using imaging::test::sample;

// Two methods answer differently for a NaN size: computeROI must not grow the box for it, while
// hasEffect must still return true.
float const kNaN = std::numeric_limits<float>::quiet_NaN();

// The sizes come first, then the box asked for and the box expected. The cases below are
// brace-initialised in this order, so moving a field changes what they mean.
struct RoiCase {
    float x, y;
    Box in, out;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// RoiCase. Without it a failing case is printed as raw bytes.
void PrintTo(RoiCase const& c, std::ostream* os) {
    *os << "sizes " << c.x << "," << c.y << " box " << c.in.x0 << "," << c.in.y0 << "," << c.in.x1 << "," << c.in.y1;
}

class BlurRoi : public ::testing::TestWithParam<RoiCase> {};

TEST_P(BlurRoi, GrowsByTheSizeAlongEachBlurredAxis) {
    RoiCase const& c = GetParam();
    // EXPECT lets the edges that follow be compared even after one differs, which shows whether
    // the growth went wrong on one side or along a whole axis.
    Box r = Blur(c.x, c.y).computeROI(c.in);
    EXPECT_EQ(r.x0, c.out.x0);
    EXPECT_EQ(r.y0, c.out.y0);
    EXPECT_EQ(r.x1, c.out.x1);
    EXPECT_EQ(r.y1, c.out.y1);
}

// Sizes round up to whole pixels: 2.5 takes x from 10..20 to 7..23, and 0.4 takes y to 9..21. A
// box that is empty, here 5..5 in x, loses its position and counts as the zero box at the origin,
// so size 3 gives -3..3 on both axes. An infinite box must come back unchanged, and a NaN or
// negative size adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Boxes, BlurRoi,
    ::testing::Values(RoiCase{2.5f, 0.4f, {10, 10, 20, 20}, {7, 9, 23, 21}},
                      // a blur along one axis needs its neighbours along that axis
                      RoiCase{3, 0, {10, 10, 20, 20}, {7, 10, 23, 20}}, RoiCase{0, 2, {10, 10, 20, 20}, {10, 8, 20, 22}},
                      RoiCase{0, 0, {10, 10, 20, 20}, {10, 10, 20, 20}},
                      RoiCase{3, 3, Box(5, 5, 5, 9), {-3, -3, 3, 3}},
                      RoiCase{5, 5, Box::infiniteBox(), Box::infiniteBox()},
                      RoiCase{kNaN, -4, {10, 10, 20, 20}, {10, 10, 20, 20}}));

TEST(Blur, ParametersByKey) {
    Blur b(1, 2);
    EXPECT_EQ(b.id(), ID("blur"));
    b.set(ID("x"), Value(5.5f));
    EXPECT_EQ(b.x, 5.5f);
    // The value is a double here and has to be converted to the float member. 7.25 is exact in
    // both types, so plain equality holds.
    b.set(ID("y"), Value(7.25));
    EXPECT_EQ(b.y, 7.25f);
    // A single number under "size" goes to both axes, while a point supplies one value for each.
    b.set(ID("size"), Value(std::int32_t(3)));
    EXPECT_EQ(b.x, 3.0f);
    EXPECT_EQ(b.y, 3.0f);
    b.set(ID("size"), Value(Point2D{4, 9}));
    EXPECT_EQ(b.x, 4.0f);
    EXPECT_EQ(b.y, 9.0f);
    // A point given for one axis hands over only the matching component: x becomes 6, the point's
    // 1 is dropped, and y is still 9 at the end of the test.
    b.set(ID("x"), Value(Point2D{6, 1}));
    EXPECT_EQ(b.x, 6.0f);
    // A key that Blur does not know must be ignored without touching either size.
    b.set(ID("radius"), Value(100.0f));
    EXPECT_EQ(b.x, 6.0f);
    EXPECT_EQ(b.y, 9.0f);
}

TEST(Blur, HasEffectUnlessBothSizesAreZero) {
    EXPECT_FALSE(Blur(0, 0).hasEffect());
    EXPECT_TRUE(Blur(0, 1).hasEffect());
    EXPECT_TRUE(Blur(kNaN, 0).hasEffect());
    // Starting from two non-zero sizes shows that setSize replaces both, since one left behind
    // would keep the effect.
    Blur b(Point2D{2, 3});
    b.setSize({0, 0});
    EXPECT_FALSE(b.hasEffect());
}

// The blur of a box agrees with the recursion in double precision, with sigma half the size but
// never wider than the box.
TEST(Blur, BlursTheBoxWithHalfTheSizeAsSigma) {
    for (auto mask : {Image::kChannelMask_RGBA, Image::kChannelMask_A}) {
        Box frame(0, 0, 40, 30), box(2, 3, 36, 25);
        Image src(describe(frame, Image::kFormat_Float, mask));
        Image dst(describe(frame, Image::kFormat_Float, mask));
        fillRandom(src, 3);
        int ch = Image::channelCount(mask);
        // Holds the whole frame row by row with interleaved channels, and the reference blurs the
        // box within it in place. Channel c of (x, y) is at (y * 40 + x) * ch + c, so pixel (2, 3)
        // of an RGBA image starts at 488.
        std::vector<double> expected;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < ch; ++c) expected.push_back(sample<float>(src, x, y, c));
        // sizes 9 and 100: sigma 4.5 and the box's height, 22
        imaging::test::referenceGaussian(expected, 40, ch, {2, 3, 36, 25}, 4.5, 22, false);
        // Half of 100 is 50, more than the 25 - 3 = 22 rows of the box, so y exercises the cap. In
        // x, 9 / 2 = 4.5 stays well below the 34 columns.
        Blur(9, 100).blur(src, dst, box);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                for (int c = 0; c < ch; ++c)
                    ASSERT_NEAR(sample<float>(dst, x, y, c), expected[(std::size_t(y) * 40 + x) * ch + c], 1e-4);
    }
}

TEST(Blur, ZeroSizesCopyEveryFormatAndOtherFormatsAreLeftAlone) {
    Box frame(0, 0, 8, 6), box(1, 1, 7, 5);
    for (auto format : {Image::kFormat_UInt16, Image::kFormat_Half}) {
        Image src(describe(frame, format, Image::kChannelMask_RGBA));
        Image dst(describe(frame, format, Image::kChannelMask_RGBA));
        fillRandom(src, 1);
        std::memset(dst.data, 0, std::size_t(dst.byteSize()));
        Blur(0, 0).blur(src, dst, box);
        // Eight bytes are the four 16-bit channels of one pixel. Pixel (0, 0) lies outside the
        // box, which starts at (1, 1), and stands for the cleared value expected of the other
        // pixels outside.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(std::memcmp(dst.pixel(x, y), box.contains(x, y) ? src.pixel(x, y) : dst.pixel(0, 0), 8), 0);
        // Taken after the copy, so the blur with real sizes must leave both the copied box and the
        // cleared border as they are.
        std::vector<std::uint8_t> before(dst.data, dst.data + dst.byteSize());
        Blur(4, 4).blur(src, dst, box);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), dst.data));
    }
}

// Tiles rendered from sources grown by computeROI agree with the whole frame up to the part of the
// Gaussian that lies beyond its size (about 2 % of the contrast found there); without the growth
// along the blurred axis the tiles would not meet at all.
TEST(Blur, TilesFromGrownSourcesMeetTheWholeFrame) {
    Box frame(0, 0, 96, 64);
    Image src(describe(frame, Image::kFormat_Float, Image::kChannelMask_A));
    // smooth content: what a blur's tiles are judged on
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            sample<float>(src, x, y, 0) = 0.5f + 0.4f * std::sin(x * 0.11f) * std::cos(y * 0.07f);
    // The second blur has no vertical size, so its tiles get extra columns but no extra rows.
    for (Blur blur : {Blur(6, 6), Blur(8, 0)}) {
        Image whole(describe(frame, Image::kFormat_Float, Image::kChannelMask_A));
        blur.blur(src, whole, frame);
        float worst = 0;
        for (int ty = 0; ty < 64; ty += 32)
            for (int tx = 0; tx < 96; tx += 32) {
                Box tile(tx, ty, tx + 32, ty + 32);
                // With sizes 6 and 6, tile (32, 0, 64, 32) grows to (26, -6, 70, 38) and is cut to
                // (26, 0, 70, 38). Cutting to the frame keeps the reads inside src and gives the
                // tile the same outer edge as the whole blur.
                Box need = blur.computeROI(tile).intersect(frame);
                Image work(describe(need, Image::kFormat_Float, Image::kChannelMask_A));
                blur.blur(src, work, need);
                for (int y = tile.y0; y < tile.y1; ++y)
                    for (int x = tile.x0; x < tile.x1; ++x)
                        worst = std::max(worst, std::fabs(sample<float>(work, x, y, 0) - sample<float>(whole, x, y, 0)));
            }
        // The content runs from about 0.1 to 0.9, so the limit is 1.25 % of its range.
        EXPECT_LT(worst, 0.01f) << "sizes " << blur.x << "," << blur.y;
    }
}

// Keeping the middle of a blurred region gives the whole blur's values there, from 8-bit sources
// (read as value / 255) as from float ones, for blurs along both axes or one.
TEST(Blur, KeptMiddleEqualsTheWholeBlurCutToIt) {
    // The negative origin checks that pixels are found by image coordinates and not by offsets
    // from zero.
    Box const box(-5, -4, 43, 31), keep(3, 2, 37, 26);
    for (auto mask : {Image::kChannelMask_A, Image::kChannelMask_RGBA})
        for (auto format : {Image::kFormat_UInt8, Image::kFormat_Float})
            for (Blur blur : {Blur(9, 14), Blur(9, 0), Blur(0, 7)}) {
                SCOPED_TRACE(testing::Message() << "mask " << mask << " format " << format << " sizes " << blur.x << ","
                                                << blur.y);
                int const ch = Image::channelCount(mask);
                Image src(describe(box, format, mask)), asFloat(describe(box, Image::kFormat_Float, mask));
                fillRandom(src, 11);
                // The float twin feeds the plain blur, so reading bytes directly has to agree with
                // converting them first: 51 becomes 0.2 and 255 becomes 1.
                for (int y = box.y0; y < box.y1; ++y)
                    for (int x = box.x0; x < box.x1; ++x)
                        for (int c = 0; c < ch; ++c)
                            sample<float>(asFloat, x, y, c) = format == Image::kFormat_Float
                                                                  ? sample<float>(src, x, y, c)
                                                                  : float(sample<std::uint8_t>(src, x, y, c)) / 255.0f;
                Image whole(describe(box, Image::kFormat_Float, mask)), work(describe(box, Image::kFormat_Float, mask));
                Image kept(describe(keep, Image::kFormat_Float, mask));
                blur.blur(asFloat, whole, box);
                // work spans the whole box, kept only the region to keep. Nothing is read from
                // work afterwards; the result is what kept holds.
                blur.blur(src, work, kept, box, keep);
                for (int y = keep.y0; y < keep.y1; ++y)
                    for (int x = keep.x0; x < keep.x1; ++x)
                        for (int c = 0; c < ch; ++c)
                            ASSERT_NEAR(sample<float>(kept, x, y, c), sample<float>(whole, x, y, c), 1e-6) << x << "," << y;
            }
}

TEST(Blur, KeptMiddleNeedsMatchingLayoutsInsideTheBox) {
    Box const box(0, 0, 16, 12);
    Image src(describe(box, Image::kFormat_UInt8, Image::kChannelMask_A));
    Image work(describe(box, Image::kFormat_Float, Image::kChannelMask_A));
    fillRandom(src, 2);
    struct Case {
        Box keep;
        Image::Format format;
        Image::ChannelMask mask;
    };
    // Each case breaks one condition and meets the others. The first region reaches x = 20 in a
    // box that ends at 16, although its own image is large enough to hold it.
    for (Case c : {Case{Box(2, 2, 20, 8), Image::kFormat_Float, Image::kChannelMask_A},  // leaves the box
                   Case{Box(2, 2, 10, 8), Image::kFormat_UInt8, Image::kChannelMask_A},  // 8-bit result
                   Case{Box(2, 2, 10, 8), Image::kFormat_Float, Image::kChannelMask_RGBA}}) {
        Image kept(describe(c.keep, c.format, c.mask));
        // A non-zero filler makes a cleared result show up as well as a blurred one.
        std::memset(kept.data, 0x5a, std::size_t(kept.byteSize()));
        Blur(4, 4).blur(src, work, kept, box, c.keep);
        EXPECT_TRUE(std::all_of(kept.data, kept.data + kept.byteSize(), [](std::uint8_t b) { return b == 0x5a; }));
    }
}

TEST(Blur, MatteVariantKeepsZeroMattePixelsAndBlursTheRest) {
    Box frame(0, 0, 60, 20);
    Image src(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
    Image matte(describe(frame, Image::kFormat_Float, Image::kChannelMask_A));
    Image dst(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
    Image plain(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
    fillRandom(src, 9);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) sample<float>(matte, x, y, 0) = x < 15 ? 0.0f : 1.0f;
    // Size 6 means sigma 3 along x only. Column 59 lies 44 pixels from the matte's step at 15,
    // more than 14 sigmas, so the step has no visible influence there.
    Blur b(6, 0);
    b.blur(src, matte, dst, frame);
    b.blur(src, plain, frame);
    for (int y = 0; y < 20; ++y) {
        // The comparison is exact because pixels under a zero matte must be the source's own
        // values, even next to the step where blurred neighbours begin.
        for (int x = 0; x < 15; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(sample<float>(dst, x, y, c), sample<float>(src, x, y, c));
        // far from the matte's edge the full blur
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(sample<float>(dst, 59, y, c), sample<float>(plain, 59, y, c), 1e-4);
    }
}

}  // namespace
}  // namespace fxx::Blur_test
