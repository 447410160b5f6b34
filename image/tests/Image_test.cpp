#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/Image.h"
#include "tests/support/ImageFixture.h"

namespace fxx::Image_test {
namespace {

using test::GuardedImage;
using F = Image::Format;
using M = Image::ChannelMask;

TEST(Image, PixelSizesByFormatAndMask) {
    struct Case {
        int format;
        unsigned mask;
        int bytes;
    } const cases[] = {
        {Image::kFormat_UInt8, Image::kChannelMask_RGBA, 4}, {Image::kFormat_UInt8, Image::kChannelMask_A, 1},
        {Image::kFormat_UInt16, Image::kChannelMask_RGB, 8}, {Image::kFormat_Float, Image::kChannelMask_RGBA, 16},
        {Image::kFormat_Float, Image::kChannelMask_R, 4},    {Image::kFormat_Half, Image::kChannelMask_Dual, 4},
        {Image::kFormat_Half, 0, 0},                         {Image::kFormat_Float, 3, 4},  // any other mask: one
        {7, Image::kChannelMask_RGBA, 16},                   // any other format: 4 bytes
    };
    for (Case const& c : cases)
        EXPECT_EQ(Image::pixelSize(F(c.format), M(c.mask)), c.bytes) << c.format << "/" << c.mask;
}

TEST(Image, ByteSizeIsSixtyFourBitAndEmptyBoxesHaveNone) {
    Image::Descriptor big = test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 16384, 32768));
    EXPECT_EQ(big.byteSize(), 8589934592ull);
    Image::Descriptor empty = test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box());
    EXPECT_EQ(empty.byteSize(), 0u);
    Image::Descriptor inverted = test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(10, 10, 5, 20));
    EXPECT_EQ(inverted.byteSize(), 0u);
}

TEST(Image, ConstructorsApplyTheAlphaRule) {
    Image::Descriptor d = test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, Box(0, 0, 4, 4), Image::ALPHA_PREMULT);
    EXPECT_EQ(Image(d).alphaType, Image::ALPHA_OPAQUE);
    d.channelMask = Image::kChannelMask_RGBA;
    EXPECT_EQ(Image(d).alphaType, Image::ALPHA_PREMULT);
    EXPECT_EQ(Image(4, 4, Image::kFormat_UInt8, Image::kChannelMask_RGBA).alphaType, Image::ALPHA_UNKNOWN);
    EXPECT_EQ(Image(4, 4, Image::kFormat_UInt8, Image::kChannelMask_RGB).alphaType, Image::ALPHA_OPAQUE);
}

TEST(Image, OwnPixelsHaveContiguousRows) {
    Image image(640, 480, Image::kFormat_Float, Image::kChannelMask_RGBA);
    EXPECT_EQ(image.pixelBytes, 16);
    EXPECT_EQ(image.rowBytes, 10240);
    EXPECT_EQ(image.dod, Box(0, 0, 640, 480));
    EXPECT_EQ(image.size, (Size{640, 480}));
    EXPECT_EQ(image.alphaType, Image::ALPHA_UNKNOWN);
    EXPECT_FALSE(image.isShared());
    EXPECT_EQ(image.type, Image::kType_Host);
    // Pixel (x, y) of an offset data box.
    Image offset(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, Box(-3, 5, 7, 9)));
    EXPECT_EQ(offset.pixel(-3, 5), offset.data);
    EXPECT_EQ(offset.pixel(0, 6), offset.data + 40 + 12);
}

int released = 0;
void countRelease(_cl_mem*) { ++released; }

TEST(Image, DeviceAndBorrowedImages) {
    Image::setDeviceRelease(&countRelease);
    released = 0;
    {
        _cl_mem* fake = reinterpret_cast<_cl_mem*>(std::uintptr_t(0x1000));
        boost::intrusive_ptr<Image> device(
            new Image(test::descriptor(Image::kFormat_Half, Image::kChannelMask_RGBA, Box(0, 0, 8, 8)), fake));
        EXPECT_EQ(device->type, Image::kType_Device);
        EXPECT_EQ(device->pixelBytes, 0);
        EXPECT_EQ(device->rowBytes, 0);
        EXPECT_EQ(device->data, nullptr);
        EXPECT_FALSE(device->isShared());
    }
    EXPECT_EQ(released, 1);  // the one reference it took over
    Image::setDeviceRelease(nullptr);

    std::vector<std::uint8_t> bytes(64);
    Image borrowed(4, 4, Image::kFormat_UInt8, Image::kChannelMask_RGBA, bytes.data(), 16);
    EXPECT_TRUE(borrowed.isShared());
    EXPECT_EQ(borrowed.pixel(1, 2), bytes.data() + 36);
}

TEST(Image, FillConvertsOnceAndWritesOnlyTheBox) {
    Box const dod(0, 0, 6, 4), box(1, 1, 5, 3);
    Pixel const px{1.5f, 0.5f, -1.0f, 1.0f};
    struct Case {
        F format;
        M mask;
        std::vector<std::uint8_t> pixel;  // expected bytes of one filled pixel; empty: untouched
    };
    auto floats = [](std::vector<float> v) {
        std::vector<std::uint8_t> b(v.size() * 4);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    Case const cases[] = {
        {Image::kFormat_UInt8, Image::kChannelMask_RGBA, {0, 128, 255, 255}},  // B, G, R, A
        {Image::kFormat_UInt8, Image::kChannelMask_RGB, {0, 128, 255, 255}},
        {Image::kFormat_UInt8, Image::kChannelMask_A, {255}},
        {Image::kFormat_Float, Image::kChannelMask_RGBA, floats({1.5f, 0.5f, -1.0f, 1.0f})},
        {Image::kFormat_Float, Image::kChannelMask_A, floats({1.5f})},
        {Image::kFormat_UInt16, Image::kChannelMask_RGBA, {}},
        {Image::kFormat_Half, Image::kChannelMask_RGBA, {}},
        {Image::kFormat_Float, Image::kChannelMask_Dual, {}},
    };
    for (Case const& c : cases) {
        GuardedImage image(test::descriptor(c.format, c.mask, dod));
        test::fillPattern(*image, 7);
        std::vector<std::uint8_t> before = test::snapshot(*image);
        fill(*image, box, px);
        EXPECT_TRUE(image.guardsIntact());
        std::size_t pb = std::size_t(image->pixelBytes), i = 0;
        for (int y = dod.y0; y < dod.y1; ++y)
            for (int x = dod.x0; x < dod.x1; ++x, i += pb) {
                std::vector<std::uint8_t> got(image->pixel(x, y), image->pixel(x, y) + pb);
                bool inBox = box.contains(x, y) && !c.pixel.empty();
                std::vector<std::uint8_t> want = inBox ? c.pixel : std::vector<std::uint8_t>(before.begin() + i, before.begin() + i + pb);
                ASSERT_EQ(got, want) << c.format << "/" << c.mask << " at " << x << "," << y;
            }
    }
    // A box without area writes nothing.
    GuardedImage flat(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, dod));
    test::fillPattern(*flat, 3);
    std::vector<std::uint8_t> before = test::snapshot(*flat);
    fill(*flat, Box(0, 2, 6, 2), px);
    EXPECT_EQ(test::snapshot(*flat), before);
}

// The components (memory positions) that a mask selects, as the expected result of clear and copy.
struct MaskCase {
    F format;
    M imageMask;
    M mask;
    std::vector<int> selected;  // memory positions of the components touched; {-1}: whole pixel
};

// Partial masks on four-channel images must touch exactly the named components of each pixel,
// whatever the component size: a fixed 16-byte step would run past 8-bit and half rows.
std::vector<MaskCase> const maskCases = {
    {Image::kFormat_Float, Image::kChannelMask_RGBA, Image::kChannelMask_A, {3}},
    {Image::kFormat_Float, Image::kChannelMask_RGBA, Image::kChannelMask_RGB, {0, 1, 2}},
    {Image::kFormat_Float, Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, {-1}},
    {Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::kChannelMask_A, {3}},
    {Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::kChannelMask_RGB, {0, 1, 2}},
    {Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::kChannelMask_R, {2}},  // bytes are B, G, R, A
    {Image::kFormat_Half, Image::kChannelMask_RGBA, Image::kChannelMask_A, {3}},
    {Image::kFormat_UInt16, Image::kChannelMask_RGB, Image::kChannelMask_B, {2}},
    {Image::kFormat_UInt8, Image::kChannelMask_A, Image::kChannelMask_A, {-1}},
    {Image::kFormat_Float, Image::kChannelMask_A, Image::kChannelMask_RGBA, {-1}},
};

void expectComponents(Image const& image, std::vector<std::uint8_t> const& before, Box const& box,
                      std::vector<int> const& selected, std::vector<std::uint8_t> const* changedTo, char const* what) {
    int const cs = Image::componentSize(image.format);
    int const pb = image.pixelBytes;
    std::size_t i = 0;
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int x = image.dod.x0; x < image.dod.x1; ++x, i += std::size_t(pb))
            for (int b = 0; b < pb; ++b) {
                int comp = b / cs;
                bool touched = box.contains(x, y) &&
                               (selected.front() == -1 || std::find(selected.begin(), selected.end(), comp) != selected.end());
                std::uint8_t want = touched ? (changedTo ? (*changedTo)[i + std::size_t(b)] : 0) : before[i + std::size_t(b)];
                ASSERT_EQ(image.pixel(x, y)[b], want) << what << " format " << image.format << " at " << x << "," << y
                                                      << " byte " << b;
            }
}

TEST(Image, ClearZeroesExactlyTheMaskedComponents) {
    Box const dod(2, 1, 9, 6), box(3, 2, 8, 5);
    for (MaskCase const& c : maskCases) {
        GuardedImage image(test::descriptor(c.format, c.imageMask, dod));
        test::fillPattern(*image, 11);
        std::vector<std::uint8_t> before = test::snapshot(*image);
        clear(*image, box, c.mask);
        EXPECT_TRUE(image.guardsIntact()) << c.format << "/" << c.mask;
        expectComponents(*image, before, box, c.selected, nullptr, "clear");
    }
}

TEST(Image, ClearOfTheWholeDataBoxWithContiguousRows) {
    Image image(5, 3, Image::kFormat_Float, Image::kChannelMask_RGBA);
    test::fillPattern(image, 1);
    clear(image, image.dod, Image::kChannelMask_RGBA);
    std::vector<std::uint8_t> bytes = test::snapshot(image);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()));
}

TEST(Image, CopyMovesExactlyTheMaskedComponents) {
    Box const dod(0, 0, 7, 5), box(1, 1, 6, 4);
    for (MaskCase const& c : maskCases) {
        GuardedImage src(test::descriptor(c.format, c.imageMask, dod));
        GuardedImage dst(test::descriptor(c.format, c.imageMask, dod));
        test::fillPattern(*src, 21);
        test::fillPattern(*dst, 22);
        std::vector<std::uint8_t> before = test::snapshot(*dst), from = test::snapshot(*src);
        copy(*src, *dst, box, c.mask);
        EXPECT_TRUE(dst.guardsIntact()) << c.format << "/" << c.mask;
        expectComponents(*dst, before, box, c.selected, &from, "copy");
    }
}

TEST(Image, CopyWithMaskZeroAndRowsLongerThanPixels) {
    // Equal row strides larger than width x pixel size: every row must be copied.
    Box const dod(0, 0, 9, 6);
    GuardedImage src(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dod), 48);
    GuardedImage dst(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dod), 48);
    test::fillPattern(*src, 5);
    test::fillPattern(*dst, 6);
    copy(*src, *dst, dod, Image::ChannelMask(0));
    EXPECT_TRUE(test::samePixels(*src, *dst, dod));
    EXPECT_TRUE(dst.guardsIntact());
}

TEST(Image, CopyPaddedZeroesWhatLiesOutsideTheSource) {
    struct Case {
        Box source, box;
    } const cases[] = {
        {Box(4, 4, 12, 10), Box(0, 0, 16, 16)},    // box larger on every side
        {Box(0, 0, 8, 8), Box(20, 0, 28, 8)},      // beside the box: no horizontal overlap
        {Box(0, 0, 8, 8), Box(2, 6, 6, 300)},      // many rows below the source, run in bands
        {Box(0, 0, 8, 8), Box(0, 0, 8, 8)},        // the same box: one block
    };
    for (Case const& c : cases) {
        for (F format : {Image::kFormat_UInt8, Image::kFormat_Float}) {
            Image src(test::descriptor(format, Image::kChannelMask_RGBA, c.source));
            test::fillPattern(src, 9);
            GuardedImage dst(test::descriptor(format, Image::kChannelMask_RGBA, c.box));
            copyPadded(src, *dst, c.box);
            EXPECT_TRUE(dst.guardsIntact());
            for (int y = c.box.y0; y < c.box.y1; ++y)
                for (int x = c.box.x0; x < c.box.x1; ++x) {
                    std::uint8_t const* got = dst->pixel(x, y);
                    std::vector<std::uint8_t> want(std::size_t(src.pixelBytes), 0);
                    if (c.source.contains(x, y)) std::memcpy(want.data(), src.pixel(x, y), want.size());
                    ASSERT_EQ(std::memcmp(got, want.data(), want.size()), 0) << x << "," << y;
                }
        }
    }
}

}  // namespace
}  // namespace fxx::Image_test
