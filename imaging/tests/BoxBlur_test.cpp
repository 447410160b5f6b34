/*
 * Checks the box and pyramid blurs against sums computed directly, then uses those blurs as the
 * yardstick for their variants. boxBlurs, which takes several pairs, must give what separate
 * boxBlur calls give, and the per-channel blurs with equal radii must match the plain ones byte
 * for byte. Byte comparisons cover whole images, so where a box leaves a border untouched, the
 * expected image has to start with the same content as the destination. Calls with an unknown edge
 * mode or 8-bit pixels must write nothing.
 */
#include "imaging/BoxBlur.h"

#include "image/Image.h"
#include "imaging/ChannelBlur.h"
#include "imaging/tests/ImageTestUtil.h"
#include "imaging/tests/Reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace fxx::BoxBlur_test {
namespace {

using imaging::test::describe;
using imaging::test::fillRandom;
using imaging::test::sample;

// The names are looked up by the numeric value of the mode, so reordering either the enum or the
// list breaks the match.
TEST(EdgeModes, NamesInValueOrder) {
    char const* const* names = edgeModeNameList();
    EXPECT_STREQ(names[int(EdgeMode::Transparent)], "Transparent");
    EXPECT_STREQ(names[int(EdgeMode::Repeat)], "Repeat");
    EXPECT_STREQ(names[int(EdgeMode::Reflect)], "Reflect");
    EXPECT_STREQ(names[int(EdgeMode::Wrap)], "Wrap");
    StringList const& items = edgeModeNames();
    // ASSERT ends the test here on a wrong count, before the loop could index past the end of the
    // list.
    ASSERT_EQ(items.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(items[std::size_t(i)] == names[i]);
}

// A box inside the destination: the vertical pass reads destination rows outside the box (which
// the first pass fills from the source), and pixels outside the box keep the caller's values, also
// when the vertical radius is zero.
TEST(BoxBlur, WritesOnlyTheBoxAndMatchesDirectSums) {
    Box frame(0, 0, 40, 30), box(5, 6, 33, 24);
    for (bool pyramid : {false, true})
        for (float ry : {0.0f, 3.5f}) {
            Image src(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
            Image dst(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
            fillRandom(src, 4);
            // Another seed than the source's, so that old destination values leaking into the sums
            // change the result.
            fillRandom(dst, 5);
            // expected starts as a copy of dst, not of src, because pixels outside the box must
            // keep the caller's values. The copies rely on both kinds of image storing 40 x 30
            // pixels of four floats without padding between rows.
            imaging::test::FloatImage s({0, 0, 40, 30}, 4), expected({0, 0, 40, 30}, 4);
            std::memcpy(s.pixels.data(), src.data, std::size_t(src.byteSize()));
            std::memcpy(expected.pixels.data(), dst.data, std::size_t(dst.byteSize()));
            // The reference takes one radius for each channel; here the four are equal, as boxBlur
            // and pyramidBlur take a single pair.
            double rx[4] = {2.5, 2.5, 2.5, 2.5}, ryv[4] = {ry, ry, ry, ry};
            imaging::test::referenceSeparable(pyramid, s, expected, {5, 6, 33, 24}, rx, ryv, EdgeMode::Reflect);
            (pyramid ? pyramidBlur : boxBlur)(src, dst, box, Point2D{2.5f, ry}, EdgeMode::Reflect);
            // Runs over the whole frame and not just the box, so a stray write in the border fails
            // too.
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(sample<float>(dst, x, y, c), expected.at(x, y, c), 2e-5) << x << "," << y;
        }
}

TEST(BoxBlur, UnknownModesAndFormatsLeaveTheDestinationAlone) {
    Box frame(0, 0, 12, 9);
    Image src(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
    Image dst(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
    fillRandom(src, 1);
    fillRandom(dst, 2);
    std::vector<std::uint8_t> before(dst.data, dst.data + dst.byteSize());
    // 4 and -1 are the values just outside 0..3, the range of the named modes, one tried on each
    // blur.
    boxBlur(src, dst, frame, {2, 2}, EdgeMode(4));
    pyramidBlur(src, dst, frame, {2, 2}, EdgeMode(-1));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), dst.data));

    Image bytes(describe(frame, Image::kFormat_UInt8, Image::kChannelMask_RGBA));
    Image bytesOut(describe(frame, Image::kFormat_UInt8, Image::kChannelMask_RGBA));
    fillRandom(bytes, 3);
    // The constant differs from the random source, so a plain copy would be noticed as well as a
    // blur.
    std::memset(bytesOut.data, 7, std::size_t(bytesOut.byteSize()));
    boxBlur(bytes, bytesOut, frame, {2, 2}, EdgeMode::Repeat);
    for (std::uint64_t i = 0; i < bytesOut.byteSize(); ++i) ASSERT_EQ(bytesOut.data[i], 7);
}

// Pairs blurred together get boxBlur's bytes each: one blurred in place, one of one channel
// (another layout: one at a time), and a pair whose source is another pair's destination (also one
// at a time, in the order given).
TEST(BoxBlur, PairsTakenTogetherGetTheirOwnBlurs) {
    Box frame(0, 0, 45, 31), box(3, 2, 41, 29);
    // Mask and seed alone decide the content, so two calls with the same arguments give equal
    // images. That is how a destination and its expected twin start out the same.
    auto image = [&](Image::ChannelMask mask, int seed) {
        auto i = std::make_unique<Image>(describe(frame, Image::kFormat_Float, mask));
        fillRandom(*i, seed);
        return i;
    };
    auto same = [](Image const& a, Image const& b) { return std::memcmp(a.data, b.data, std::size_t(a.byteSize())) == 0; };
    // With RGBA both pairs share a layout; with the single channel they differ. The results must
    // not depend on which way is taken.
    for (Image::ChannelMask second : {Image::kChannelMask_RGBA, Image::kChannelMask_A}) {
        auto s1 = image(Image::kChannelMask_RGBA, 1), t1 = image(Image::kChannelMask_RGBA, 2);
        auto s2 = image(second, 3), e1 = image(Image::kChannelMask_RGBA, 2), e2 = image(second, 3);
        boxBlur(*s1, *e1, box, {2.5f, 1.5f}, EdgeMode::Reflect);
        // e2 is made with the seed of s2 and is blurred in place like it, so it gives the expected
        // result of the second pair.
        boxBlur(*e2, *e2, box, {2.5f, 1.5f}, EdgeMode::Reflect);
        boxBlurs({{s1.get(), t1.get()}, {s2.get(), s2.get()}}, box, {2.5f, 1.5f}, EdgeMode::Reflect);
        EXPECT_TRUE(same(*t1, *e1));
        EXPECT_TRUE(same(*s2, *e2));
    }
    auto s = image(Image::kChannelMask_RGBA, 4), t = image(Image::kChannelMask_RGBA, 5), u = image(Image::kChannelMask_RGBA, 6);
    auto et = image(Image::kChannelMask_RGBA, 5), eu = image(Image::kChannelMask_RGBA, 6);
    // The order matters: eu is blurred from the finished et. If boxBlurs read t before the first
    // pair had written it, u would hold a blur of the noise from seed 5 instead.
    boxBlur(*s, *et, box, {3, 3}, EdgeMode::Repeat);
    boxBlur(*et, *eu, box, {3, 3}, EdgeMode::Repeat);
    boxBlurs({{s.get(), t.get()}, {t.get(), u.get()}}, box, {3, 3}, EdgeMode::Repeat);
    EXPECT_TRUE(same(*t, *et));
    EXPECT_TRUE(same(*u, *eu));
}

TEST(ChannelBlur, EqualRadiiGiveTheBoxAndPyramidBlurs) {
    Box frame(0, 0, 33, 27);
    Image src(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
    fillRandom(src, 6);
    // One pair of radii for each channel. x and y differ, so swapped axes would show.
    ChannelBlurRadii radii{{3, 2}, {3, 2}, {3, 2}, {3, 2}};
    for (bool pyramid : {false, true}) {
        Image a(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
        Image b(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
        (pyramid ? channelPyramidBlur : channelBoxBlur)(src, a, frame, radii, EdgeMode::Wrap);
        (pyramid ? pyramidBlur : boxBlur)(src, b, frame, {3, 2}, EdgeMode::Wrap);
        EXPECT_EQ(std::memcmp(a.data, b.data, std::size_t(a.byteSize())), 0);
    }
}

// Pyramid kernel, Transparent, red.x = 1 and every other radius 0, one row (0, 4, 0) in red.
TEST(ChannelBlur, OnlyTheChannelWithARadiusBlurs) {
    Box frame(0, 0, 3, 1);
    Image img(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
    // Red holds the single peak, the other channels ramps x + c, such as 1, 2, 3 in green and 3,
    // 4, 5 in alpha.
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c) sample<float>(img, x, 0, c) = c == 0 ? (x == 1 ? 4.0f : 0.0f) : float(x + c);
    Image out(describe(frame, Image::kFormat_Float, Image::kChannelMask_RGBA));
    channelPyramidBlur(img, out, frame, {{1, 0}, {0, 0}, {0, 0}, {0, 0}}, EdgeMode::Transparent);
    // Radius 1 weights three neighbours 1, 2, 1 over 4: the centre gets 2 * 4 / 4 = 2 and each
    // side 1 * 4 / 4 = 1.
    float const red[] = {1, 2, 1};
    for (int x = 0; x < 3; ++x) {
        EXPECT_NEAR(sample<float>(out, x, 0, 0), red[x], 1e-6);
        // The ramps are not zero at the ends of the row, so a channel that mixed in transparent
        // pixels despite its zero radius would come out darker there.
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(sample<float>(out, x, 0, c), float(x + c), 1e-6);
    }
    // in place: the same image as source and destination
    channelPyramidBlur(img, img, frame, {{1, 0}, {0, 0}, {0, 0}, {0, 0}}, EdgeMode::Transparent);
    // The run in place has to come last, because it overwrites the input that out was made from.
    EXPECT_EQ(std::memcmp(img.data, out.data, std::size_t(img.byteSize())), 0);
}

}  // namespace
}  // namespace fxx::BoxBlur_test
