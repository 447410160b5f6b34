// Decoding files written by other tools (ImageMagick fixtures, EXR files written with OpenEXR),
// encoding checked by libvips and by the zlib stream format.
#include <gtest/gtest.h>

#include <Imath/half.h>
#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfChromaticitiesAttribute.h>
#include <OpenEXR/ImfCompressionAttribute.h>
#include <OpenEXR/ImfDeepImageStateAttribute.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfEnvmapAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFloatVectorAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfKeyCodeAttribute.h>
#include <OpenEXR/ImfLineOrderAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfTileDescriptionAttribute.h>
#include <OpenEXR/ImfTimeCodeAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <unistd.h>
#include <vips/vips.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/System.h"
#include "image/CpuEngine.h"
#include "image/EXR.h"
#include "image/ImageFile.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OutOfStepExr.h"
#include "tests/support/TempDir.h"

namespace fxx::ImageFile_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using Mask = Image::ChannelMask;

// The picture every fixture was made from (see data/make-fixtures.sh).
std::array<int, 4> pattern(int x, int y) {
    // Over the 5 by 3 picture the values stay within a byte: (0, 0) gives 10, 20, 200, 255 and (4,
    // 2) gives 170, 160, 40, 45. The four formulas differ, so swapped channels or shifted pixels
    // show up.
    return {40 * x + 10, 70 * y + 20, 200 - 30 * x - 20 * y, 255 - 40 * x - 25 * y};
}

// A missing file is recorded as a failure but does not stop the caller, which goes on with an
// empty buffer.
StringBuffer fixture(char const* name) {
    StringBuffer data = System::readFile(String(test::sourceRoot() + "/image/tests/data/" + name));
    EXPECT_FALSE(data.empty()) << name;
    return data;
}

// Brings each sample type to double so that one loop can compare all formats. Anything that is not
// 8-bit, 16-bit or float is read as half.
double component(Image const& image, int x, int y, int c) {
    switch (image.format) {
    case Image::kFormat_UInt8: return test::component<std::uint8_t>(image, x, y, c);
    case Image::kFormat_UInt16: return test::component<std::uint16_t>(image, x, y, c);
    case Image::kFormat_Float: return test::component<float>(image, x, y, c);
    default: return float(test::component<Imath::half>(image, x, y, c));
    }
}

// Expected components in memory order, from the pattern.
using Oracle = std::function<std::vector<double>(int x, int y)>;

// 8-bit images keep blue first in memory, so the pattern's red and blue change places.
std::vector<double> bgra(int x, int y) {
    auto p = pattern(x, y);
    return {double(p[2]), double(p[1]), double(p[0]), double(p[3])};
}
// For files without an alpha channel, which decode as fully opaque.
std::vector<double> bgrOpaque(int x, int y) {
    auto p = pattern(x, y);
    return {double(p[2]), double(p[1]), double(p[0]), 255.0};
}
// The weights 76, 150 and 29 add up to 255, so white stays 255. The division truncates: at (0, 0)
// 760 + 3000 + 5800 = 9560, and 9560 / 255 gives 37.
std::vector<double> luma(int x, int y) {
    auto p = pattern(x, y);
    return {double((76 * p[0] + 150 * p[1] + 29 * p[2]) / 255)};
}
// c is captured by value, because the returned function is called after this one has ended.
Oracle channel(int c) {
    return [c](int x, int y) { return std::vector<double>{double(pattern(x, y)[std::size_t(c)])}; };
}
// The grey fixtures hold the pattern's red values as their only colour.
std::vector<double> grey(int x, int y) { return {double(pattern(x, y)[0])}; }
std::vector<double> greyAsColour(int x, int y) {
    double g = pattern(x, y)[0];
    return {g, g, g, 255.0};
}
std::vector<double> greyAlphaAsColour(int x, int y) {
    auto p = pattern(x, y);
    return {double(p[0]), double(p[0]), double(p[0]), double(p[3])};
}

TEST(ImageFileDecode, FixturesDecodeIntoTheRequestedLayout) {
    struct Case {
        char const* file;
        // As the cases use it, 0 keeps the file's own layout, 1 asks for one grey channel, 2, 4
        // and 8 for red, green or blue alone, and 14 or 15 for the full colour layout. Even 14,
        // without the lowest bit, brings the file's alpha along.
        unsigned mask;
        Image::Format format;
        Mask imageMask;
        Oracle expected;
        double scale;  // expected values are 8-bit; scaled to the format
        double tolerance;
        // Set for the bottom-up TIFF, whose rows come out in reverse: image row 0 is pattern row
        // 2.
        bool flipped;
    } const cases[] = {
        {"rgba8.png", 0, Image::kFormat_UInt8, Image::kChannelMask_RGBA, bgra, 1, 0, false},
        {"rgba8.png", 1, Image::kFormat_UInt8, Image::kChannelMask_A, luma, 1, 0, false},
        {"rgba8.png", 2, Image::kFormat_UInt8, Image::kChannelMask_A, channel(0), 1, 0, false},
        {"rgba8.png", 4, Image::kFormat_UInt8, Image::kChannelMask_A, channel(1), 1, 0, false},
        {"rgba8.png", 8, Image::kFormat_UInt8, Image::kChannelMask_A, channel(2), 1, 0, false},
        {"rgba8.png", 14, Image::kFormat_UInt8, Image::kChannelMask_RGBA, bgra, 1, 0, false},
        {"rgba8_interlaced.png", 15, Image::kFormat_UInt8, Image::kChannelMask_RGBA, bgra, 1, 0, false},
        {"rgb16.png", 0, Image::kFormat_UInt8, Image::kChannelMask_RGBA, bgrOpaque, 1, 0, false},
        {"grey8.png", 0, Image::kFormat_UInt8, Image::kChannelMask_A, grey, 1, 0, false},
        {"grey8.png", 4, Image::kFormat_UInt8, Image::kChannelMask_A, grey, 1, 0, false},
        {"grey8.png", 15, Image::kFormat_UInt8, Image::kChannelMask_RGBA, greyAsColour, 1, 0, false},
        {"greyalpha8.png", 0, Image::kFormat_UInt8, Image::kChannelMask_RGBA, greyAlphaAsColour, 1, 0, false},
        {"greyalpha8.png", 1, Image::kFormat_UInt8, Image::kChannelMask_A, grey, 1, 0, false},
        {"rgb8.tif", 0, Image::kFormat_UInt8, Image::kChannelMask_RGBA, bgrOpaque, 1, 0, false},
        {"rgb8.tif", 1, Image::kFormat_UInt8, Image::kChannelMask_A, luma, 1, 0, false},
        {"rgb8.tif", 8, Image::kFormat_UInt8, Image::kChannelMask_A, channel(2), 1, 0, false},
        {"rgb8_planar.tif", 15, Image::kFormat_UInt8, Image::kChannelMask_RGBA, bgrOpaque, 1, 0, false},
        {"rgb8_planar.tif", 4, Image::kFormat_UInt8, Image::kChannelMask_A, channel(1), 1, 0, false},
        {"rgb8_bottomup.tif", 15, Image::kFormat_UInt8, Image::kChannelMask_RGBA, bgrOpaque, 1, 0, true},
        {"grey8.tif", 0, Image::kFormat_UInt8, Image::kChannelMask_A, grey, 1, 0, false},
        {"grey8.tif", 15, Image::kFormat_UInt8, Image::kChannelMask_RGBA, greyAsColour, 1, 0, false},
        // 16-bit and float keep R, G, B, A order.
        {"rgba16.tif", 15, Image::kFormat_UInt16, Image::kChannelMask_RGBA,
         [](int x, int y) { auto p = pattern(x, y); return std::vector<double>(p.begin(), p.end()); }, 257, 0, false},
        {"rgba16.tif", 1, Image::kFormat_UInt16, Image::kChannelMask_A,
         [](int x, int y) {
             auto p = pattern(x, y);
             // The samples are scaled by 257 before the division, so the scale of this case is 1.
             // At (0, 0) that gives 9560 x 257 / 255 = 9634, while scaling the 8-bit result would
             // give 37 x 257 = 9509.
             return std::vector<double>{double((76 * 257 * p[0] + 150 * 257 * p[1] + 29 * 257 * p[2]) / 255)};
         },
         1, 0, false},
        {"rgbaf.tif", 0, Image::kFormat_Float, Image::kChannelMask_RGBA,
         [](int x, int y) { auto p = pattern(x, y); return std::vector<double>(p.begin(), p.end()); }, 1.0 / 255, 1e-6,
         false},
        {"rgbaf.tif", 1, Image::kFormat_Float, Image::kChannelMask_A,
         [](int x, int y) {
             auto p = pattern(x, y);
             // Float pictures use the fractional weights without any truncation; the slightly
             // wider tolerance covers single-precision rounding.
             return std::vector<double>{0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]};
         },
         1.0 / 255, 1e-5, false},
    };
    for (Case const& c : cases) {
        // Names the file and mask in any failure reported from inside the pixel loops.
        SCOPED_TRACE(std::string(c.file) + " mask " + std::to_string(c.mask));
        ImagePtr image = ImageFile::decode(fixture(c.file), nullptr, Mask(c.mask));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size, (Size{5, 3}));
        EXPECT_EQ(image->dod, Box(0, 0, 5, 3));
        EXPECT_EQ(image->format, c.format);
        EXPECT_EQ(image->channelMask, c.imageMask);
        // A colour layout is marked straight even when the file had no alpha and 255 was filled
        // in; a single channel is marked opaque.
        EXPECT_EQ(image->alphaType,
                  c.imageMask == Image::kChannelMask_RGBA ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                std::vector<double> want = c.expected(x, c.flipped ? 2 - y : y);
                // The expected vector has one or four entries, so its length decides how many
                // components are compared.
                for (std::size_t i = 0; i < want.size(); ++i)
                    ASSERT_NEAR(component(*image, x, y, int(i)), want[i] * c.scale, c.tolerance)
                        << "pixel " << x << "," << y << " component " << i;
            }
    }
}

TEST(ImageFileDecode, PaletteTransparencyBecomesAlpha) {
    // The transparency of a PNG palette belongs to its entries, so even with mask 0 the result
    // needs the four-channel layout to hold it.
    ImagePtr image = ImageFile::decode(fixture("palette_trns.png"), nullptr, Mask(0));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->channelMask, Image::kChannelMask_RGBA);
    // B, G, R, A in memory.
    EXPECT_EQ(test::component<std::uint8_t>(*image, 0, 0, 2), 255);
    EXPECT_EQ(test::component<std::uint8_t>(*image, 0, 0, 3), 255);
    // Pixel (1, 1) is opaque blue and (0, 0) is opaque red; checking one of each shows that the
    // palette colours are stored blue first.
    EXPECT_EQ(test::component<std::uint8_t>(*image, 1, 1, 0), 255);
    EXPECT_EQ(test::component<std::uint8_t>(*image, 1, 1, 3), 255);
    // The other two pixels use transparent entries; only their alpha is checked, not the colour
    // beneath it.
    EXPECT_EQ(test::component<std::uint8_t>(*image, 1, 0, 3), 0);
    EXPECT_EQ(test::component<std::uint8_t>(*image, 0, 1, 3), 0);
}

TEST(ImageFileDecode, RefusedInputGivesNoImage) {
    StringBuffer const rgb = fixture("rgb.jpg");
    // Masks matter here as much as bytes. A grey JPEG is refused for colour or blue, whereas a
    // grey PNG or TIFF is expanded for the same masks, and 6 is refused because it asks for two
    // colours at once. The TIFF header is given with its length, since it contains zero bytes.
    struct Case {
        char const* what;
        StringBuffer data;
        unsigned mask;
    } const cases[] = {
        {"eight bytes of a PNG", StringBuffer::fromData(fixture("rgba8.png").ptr(), 8), 0},
        {"neither PNG nor TIFF nor JPEG", StringBuffer(String("this is not an image file at all")), 0},
        {"TIFF rotated by 180 degrees", fixture("rgb8_rotated.tif"), 0},
        {"grey JPEG asked for colour", fixture("grey.jpg"), 15},
        {"grey JPEG asked for blue", fixture("grey.jpg"), 8},
        {"a two-channel layout", fixture("rgba8.png"), Image::kChannelMask_Dual},
        {"a mask of two colours", fixture("rgba8.png"), 6},
        {"a TIFF header without directory", StringBuffer(String("II*\0\x08\0\0\0\0\0", 10)), 0},
    };
    for (Case const& c : cases) EXPECT_FALSE(ImageFile::decode(c.data, nullptr, Mask(c.mask))) << c.what;
}

TEST(ImageFileDecode, PicturesAboveThePixelLimitAreRefused) {
    // The limit belongs to the process, so it is saved here and restored at the end. The checks
    // between are EXPECT and not ASSERT, so a failure does not skip the restore.
    std::uint64_t const limit = ImageFile::maxPixels();
    ImageFile::setMaxPixels(14);
    for (char const* file : {"rgba8.png", "rgb8.tif", "rgb.jpg"})
        EXPECT_FALSE(ImageFile::decode(fixture(file), nullptr, Mask(0))) << file;
    // The limit is inclusive: rgba8.png has 5 x 3 = 15 pixels, refused at 14 and accepted at 15.
    ImageFile::setMaxPixels(15);
    EXPECT_TRUE(ImageFile::decode(fixture("rgba8.png"), nullptr, Mask(0)));
    ImageFile::setMaxPixels(limit);
}

TEST(ImageFileDecode, ImagesComeFromTheAllocatorWhenGiven) {
    CpuEngine::ImageAllocator allocator(std::uint64_t(1) << 30);
    ImagePtr image = ImageFile::decode(fixture("rgb8.tif"), &allocator, Mask(0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->allocator, &allocator);
    // Four bytes for each pixel, although the file stores three samples: the filled-in alpha takes
    // memory too.
    EXPECT_EQ(allocator.usedMemory(), 5u * 3u * 4u);
}

// libvips as the independent decoder: (width, height, bands, interleaved 8-bit samples).
struct Decoded {
    // All zero after a failed decode or for samples that are not 8-bit. Callers therefore assert
    // bands or width before using at.
    int width = 0, height = 0, bands = 0;
    std::vector<std::uint8_t> samples;
    // Does no range check. With 5 columns and 3 bands, pixel (2, 1) band 0 is sample (1 * 5 + 2) *
    // 3 = 21.
    int at(int x, int y, int b) const { return samples[std::size_t((y * width + x) * bands + b)]; }
};

Decoded vipsDecode(StringBuffer const& data) {
    // A static local, so libvips is started once however many tests decode through it.
    static bool const started = VIPS_INIT("ImageFile_test") == 0;
    EXPECT_TRUE(started);
    Decoded d;
    // libvips reads from these bytes without copying them, so data has to stay alive until the
    // image is released below.
    VipsImage* image = vips_image_new_from_buffer(data.ptr(), data.size(), "", nullptr);
    if (!image) return d;
    std::size_t size = 0;
    // Opening the image reads little more than its header; the pixels are decoded here, and
    // damaged data gives a null pointer.
    void* memory = vips_image_write_to_memory(image, &size);
    if (vips_image_get_format(image) == VIPS_FORMAT_UCHAR && memory) {
        d.width = vips_image_get_width(image);
        d.height = vips_image_get_height(image);
        d.bands = vips_image_get_bands(image);
        d.samples.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    }
    // The block comes from GLib's allocator, so it needs g_free, which also accepts null. It is
    // released after the samples have been copied.
    g_free(memory);
    g_object_unref(image);
    return d;
}

TEST(ImageFileDecode, JpegMatchesLibvips) {
    StringBuffer const data = fixture("rgb.jpg");
    Decoded const want = vipsDecode(data);
    // Stops the test when libvips gave nothing, before the loops index into an empty vector.
    ASSERT_EQ(want.bands, 3);
    ImagePtr colour = ImageFile::decode(data, nullptr, Mask(0));
    ImagePtr blue = ImageFile::decode(data, nullptr, Image::kChannelMask_B);
    ImagePtr grey = ImageFile::decode(data, nullptr, Image::kChannelMask_A);
    ASSERT_TRUE(colour && blue && grey);
    EXPECT_EQ(colour->channelMask, Image::kChannelMask_RGBA);
    // Asking for one colour gives a one-channel image, and that channel is labelled alpha
    // whichever colour it holds.
    EXPECT_EQ(blue->channelMask, Image::kChannelMask_A);
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            // Our components run blue, green, red and those of libvips red, green, blue, hence 0
            // against 2. The values have to be equal, not just close.
            EXPECT_EQ(test::component<std::uint8_t>(*colour, x, y, 0), want.at(x, y, 2));
            EXPECT_EQ(test::component<std::uint8_t>(*colour, x, y, 1), want.at(x, y, 1));
            EXPECT_EQ(test::component<std::uint8_t>(*colour, x, y, 2), want.at(x, y, 0));
            EXPECT_EQ(test::component<std::uint8_t>(*colour, x, y, 3), 255);
            EXPECT_EQ(test::component<std::uint8_t>(*blue, x, y, 0), want.at(x, y, 2));
            // libjpeg's own grey output is the Y of the file: close to the luma of the colour.
            double const y8 = 0.299 * want.at(x, y, 0) + 0.587 * want.at(x, y, 1) + 0.114 * want.at(x, y, 2);
            EXPECT_NEAR(test::component<std::uint8_t>(*grey, x, y, 0), y8, 3.0);
        }
    // Unlike the mask 15 refused above, mask 0 accepts a grey JPEG and keeps its single channel.
    ImagePtr greyFile = ImageFile::decode(fixture("grey.jpg"), nullptr, Mask(0));
    ASSERT_TRUE(greyFile);
    EXPECT_EQ(greyFile->channelMask, Image::kChannelMask_A);
}

TEST(ImageFileDecode, JpegCutShortStillDecodesWithinItsData) {
    StringBuffer const whole = fixture("gradient.jpg");
    Decoded const full = vipsDecode(whole);
    ASSERT_EQ(full.bands, 3);
    // Cuts inside the entropy-coded data, after the start-of-scan marker.
    std::size_t sos = 2;
    while (sos + 1 < whole.size() && !(whole.ptr()[sos] == 0xFF && whole.ptr()[sos + 1] == 0xDA)) ++sos;
    // Makes sure the marker was found and that the shortest cut still lies within the file.
    ASSERT_LT(sos + 16, whole.size());
    std::size_t const scan = whole.size() - sos;
    // From only the last two bytes missing down to 16 bytes after the marker, which leaves hardly
    // any picture data.
    for (std::size_t keep : {whole.size() - 2, sos + scan * 3 / 4, sos + scan / 3, sos + 16}) {
        // A private copy of exactly `keep` bytes, so a read past the end shows under ASan.
        std::vector<std::uint8_t> bytes(whole.ptr(), whole.ptr() + keep);
        ImagePtr image = ImageFile::decode(StringBuffer(bytes.data(), bytes.size()), nullptr, Mask(0));
        // A shortened JPEG still gives an image of the full 64 by 48 size, whereas a shortened PNG
        // gives none.
        ASSERT_TRUE(image) << keep;
        EXPECT_EQ(image->size, (Size{64, 48}));
        // The rows before the cut are those of the whole file.
        if (keep < sos + scan / 3) continue;
        // Only the top row is compared, red against red, since the cuts that reach this line keep
        // at least a third of the scan data.
        for (int x = 0; x < 64; ++x) EXPECT_EQ(test::component<std::uint8_t>(*image, x, 0, 2), full.at(x, 0, 0));
    }
}

// 16-bit PNG samples stay 16-bit (R, G, B, A in memory) when the caller asks; the fixture holds
// the pattern's 8-bit values scaled by 257.
TEST(ImageFileDecode, SixteenBitPngKeepsItsDepthWhenAsked) {
    ImageFile::DecodeOptions options;
    // Without this option the same file decodes to 8-bit, as the table of fixtures above expects.
    options.keepDepth = true;
    ImagePtr const colour = ImageFile::decode(fixture("rgb16.png"), nullptr, Mask(0), options);
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->format, Image::kFormat_UInt16);
    EXPECT_EQ(colour->channelMask, Image::kChannelMask_RGBA);
    ImagePtr const green = ImageFile::decode(fixture("rgb16.png"), nullptr, Image::kChannelMask_G, options);
    ASSERT_TRUE(green);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            auto const p = pattern(x, y);
            // 16-bit pixels are red first, so component c is the pattern's channel c without a
            // swap. The factor 257 maps 255 to 65535 and 10 to 2570.
            for (int c = 0; c < 3; ++c) EXPECT_EQ(component(*colour, x, y, c), 257.0 * p[std::size_t(c)]) << x << "," << y;
            // The file has no alpha, so the filled-in value is the 16-bit maximum and not 255.
            EXPECT_EQ(component(*colour, x, y, 3), 65535.0);
            EXPECT_EQ(component(*green, x, y, 0), 257.0 * p[1]);
        }
    // 8-bit files are not widened.
    ImagePtr const eight = ImageFile::decode(fixture("rgba8.png"), nullptr, Mask(0), options);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->format, Image::kFormat_UInt8);
}

// What the standard error stream receives while `run` runs (the codec libraries must print nothing).
std::string standardErrorOf(std::function<void()> const& run) {
    test::TempDir dir;
    std::string const path = dir.path() + "/stderr.txt";
    // Anything still buffered has to leave before the switch, or it would be counted as output of
    // run.
    std::fflush(stderr);
    // A second descriptor keeps the real error stream reachable while number 2 points to the file.
    int const saved = dup(2);
    FILE* file = std::fopen(path.c_str(), "w");
    // The switch is made on the descriptor and not on a C++ stream, so text written by C libraries
    // is caught too.
    dup2(fileno(file), 2);
    run();
    // Flushed before the descriptor is put back, so buffered text ends up in the file and not on
    // the terminal.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(file);
    // Read after the file has been closed. An empty result is handled on its own, so c_str is used
    // only when there is text.
    return System::readFile(String(path)).empty() ? std::string() : std::string(System::readFile(String(path)).c_str());
}

// A file that ends early, or whose data is damaged, gives no image, says why, and nothing of the
// codec libraries reaches the terminal.
TEST(ImageFileDecode, FailuresSayWhyAndPrintNothing) {
    ImagePtr picture(new Image(120, 80, Image::kFormat_UInt8, Image::kChannelMask_RGBA));
    picture->alphaType = Image::ALPHA_STRAIGHT;
    // A busy pattern that compresses badly, so the file is long enough for its middle to fall
    // within the image data.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            for (int c = 0; c < 4; ++c) picture->pixel(x, y)[c] = std::uint8_t((x * 7 + y * 13 + c * 50) ^ (x * y));
    StringBuffer const png = ImageFile::encode(picture, "PNG", 50);
    ASSERT_GT(png.size(), 200u);
    std::vector<std::uint8_t> damaged(png.ptr(), png.ptr() + png.size());
    // Flipping bits with a non-zero value is sure to change the byte, while the length of the file
    // stays the same.
    damaged[damaged.size() / 2] ^= 0x55;  // inside the image data: its checksum no longer holds
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        // The start of the expected message; the decoder may add details after it.
        std::string failure;
    };
    auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(png.ptr(), png.ptr() + n); };
    // The cuts follow the PNG layout: 8 bytes of signature, then a header chunk whose 13 bytes of
    // data begin at 16, so 20 falls inside them. The end chunk is 12 bytes long: length, type and
    // checksum without data.
    std::vector<Case> const cases{
        {"the signature alone", cut(8), "truncated PNG file"},
        {"inside the header chunk", cut(20), "truncated PNG file"},
        {"inside the image data", cut(png.size() / 2), "truncated PNG file"},
        {"without its end chunk", cut(png.size() - 12), "truncated PNG file"},
        {"a damaged checksum", damaged, "damaged PNG file"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "not a PNG, JPEG or TIFF file"},
        {"a JPEG start and nothing else", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}, "damaged JPEG file"},
    };
    for (Case const& c : cases) {
        std::string failure;
        ImageFile::DecodeOptions options;
        options.failure = &failure;
        // Declared outside the lambda, because standardErrorOf returns only the captured text and
        // the image is checked afterwards.
        ImagePtr image;
        std::string const printed = standardErrorOf([&] {
            image = ImageFile::decode(StringBuffer(c.bytes.data(), c.bytes.size()), nullptr, Mask(0), options);
        });
        EXPECT_FALSE(image) << c.what;
        // Compares the beginning only. substr also copes with a message shorter than expected,
        // which then simply differs.
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << c.what << ": " << failure;
        EXPECT_EQ(printed, "") << c.what;
    }
    // The whole file still decodes.
    EXPECT_TRUE(ImageFile::decode(png, nullptr, Mask(0)));
}

// ---- EXR, written with OpenEXR ----

// The EXR pre-check over bytes in memory.
bool headersFit(std::string const& bytes) {
    Imf::StdISStream stream;
    stream.str(bytes);
    // The size is passed separately: it is the bound against which the lengths declared in the
    // headers are held.
    return EXR::headersFit(stream, bytes.size());
}

struct ExrChannel {
    char const* name;
    // Called with file coordinates, which start at the corner of the data window and may be
    // negative.
    std::function<float(int x, int y)> value;
};

// Writes each channel as 32-bit float, so a reader can be held to exact equality. The file is
// closed when the function returns, and may be read from then on.
void writeExr(std::string const& path, Imath::Box2i const& display, Imath::Box2i const& data,
              std::vector<ExrChannel> const& channels) {
    Imf::Header header(display, data);
    // Both corners of an OpenEXR box belong to it, hence the + 1: columns -1 to 4 are 6 columns.
    int const w = data.max.x - data.min.x + 1, h = data.max.y - data.min.y + 1;
    std::vector<std::vector<float>> planes;
    for (ExrChannel const& c : channels) {
        header.channels().insert(c.name, Imf::Channel(Imf::FLOAT));
        std::vector<float> plane(std::size_t(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) plane[std::size_t(y * w + x)] = c.value(data.min.x + x, data.min.y + y);
        planes.push_back(std::move(plane));
    }
    Imf::OutputFile file(path.c_str(), header);
    // Slice::Make takes the data window, so pixel (min.x, min.y) maps to the first float of a
    // plane even when the window starts below zero. The planes have to live until writePixels has
    // run.
    Imf::FrameBuffer frame;
    for (std::size_t i = 0; i < channels.size(); ++i)
        frame.insert(channels[i].name, Imf::Slice::Make(Imf::FLOAT, planes[i].data(), data, sizeof(float),
                                                        sizeof(float) * std::size_t(w)));
    file.setFrameBuffer(frame);
    file.writePixels(h);
}

// The four functions differ, and their values also leave the range 0 to 1, for example -0.75 for
// green in row 0, so a reader that clamps or mixes up channels fails.
float fr(int x, int) { return 0.1f * float(x) + 0.5f; }
float fg(int, int y) { return 0.25f * float(y) - 0.75f; }
float fb(int x, int y) { return float(x * y) * 2.0f; }
float fa(int x, int y) { return 0.125f * float(x + y); }

TEST(ImageFileExr, ChannelsLandAtTheirPlaceInTheUnionWindow) {
    test::TempDir dir;
    using Box2 = Imath::Box2i;
    using V = Imath::V2i;
    // The image covers display and data window together. A display of (0, 0) to (3, 2) with data
    // from (-1, -2) to (4, 2) makes 6 by 5 pixels with the origin at (-1, -2); data inside the
    // display leaves the display's own size.
    struct Case {
        char const* what;
        Box2 display, data;
        std::vector<ExrChannel> channels;
        Size size;
        V origin;  // file pixel (x, y) lands at (x, y) - origin
        // False where the file has no R, G or B: luminance alone or alpha alone gives no image.
        bool image;
    } const cases[] = {
        {"RGBA", Box2(V(0, 0), V(4, 2)), Box2(V(0, 0), V(4, 2)), {{"R", fr}, {"G", fg}, {"B", fb}, {"A", fa}}, {5, 3}, V(0, 0), true},
        {"R only", Box2(V(0, 0), V(3, 3)), Box2(V(0, 0), V(3, 3)), {{"R", fr}}, {4, 4}, V(0, 0), true},
        {"data inside display", Box2(V(0, 0), V(5, 3)), Box2(V(1, 1), V(3, 2)), {{"R", fr}, {"G", fg}, {"B", fb}}, {6, 4}, V(0, 0), true},
        {"data beyond display", Box2(V(0, 0), V(3, 2)), Box2(V(-1, -2), V(4, 2)), {{"B", fb}, {"A", fa}}, {6, 5}, V(-1, -2), true},
        {"Y only", Box2(V(0, 0), V(3, 3)), Box2(V(0, 0), V(3, 3)), {{"Y", fr}}, {0, 0}, V(0, 0), false},
        {"alpha only", Box2(V(0, 0), V(3, 3)), Box2(V(0, 0), V(3, 3)), {{"A", fa}}, {0, 0}, V(0, 0), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = dir.file(std::string(c.what) + ".exr");
        writeExr(path, c.display, c.data, c.channels);
        ImagePtr image = ImageFile::readEXR(String(path), nullptr);
        ASSERT_EQ(bool(image), c.image);
        if (!image) continue;
        EXPECT_EQ(image->size, c.size);
        EXPECT_EQ(image->dod, Box(0, 0, c.size.width, c.size.height));
        EXPECT_EQ(image->format, Image::kFormat_Float);
        EXPECT_EQ(image->channelMask, Image::kChannelMask_RGBA);
        EXPECT_EQ(image->alphaType, Image::ALPHA_STRAIGHT);
        // Lets the pixel loop ask by name whether the file had a channel, whatever order the case
        // lists them in.
        std::map<std::string, std::function<float(int, int)>> present;
        for (ExrChannel const& ch : c.channels) present[ch.name] = ch.value;
        char const* names[4] = {"R", "G", "B", "A"};
        for (int y = 0; y < c.size.height; ++y)
            for (int x = 0; x < c.size.width; ++x) {
                // Turns an image position back into file coordinates, in which both the data
                // window and the channel functions are expressed.
                int const fx = x + c.origin.x, fy = y + c.origin.y;
                bool const inData = fx >= c.data.min.x && fx <= c.data.max.x && fy >= c.data.min.y && fy <= c.data.max.y;
                for (int ch = 0; ch < 4; ++ch) {
                    // Outside the data window all components are 0, alpha too. Inside it a missing
                    // colour is 0 but a missing alpha is 1, so in the "R only" case pixel (2, 0)
                    // reads 0.7, 0, 0, 1.
                    float want = 0.0f;
                    if (inData) {
                        auto it = present.find(names[ch]);
                        want = it != present.end() ? it->second(fx, fy) : (ch == 3 ? 1.0f : 0.0f);
                    }
                    ASSERT_EQ(test::component<float>(*image, x, y, ch), want) << x << "," << y << " " << names[ch];
                }
            }
    }
}

TEST(ImageFileExr, ReadsTheFileImageMagickWrote) {
    ImagePtr image = ImageFile::readEXR(String(test::sourceRoot() + "/image/tests/data/rgba.exr"), nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size, (Size{5, 3}));
    EXPECT_EQ(image->alphaType, Image::ALPHA_STRAIGHT);
    // Float images are red first, so c indexes the pattern directly. Between 0.5 and 1
    // neighbouring half values lie about 0.0005 apart, which the tolerance of 0.001 covers.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c)  // half floats: 11 significant bits
                EXPECT_NEAR(test::component<float>(*image, x, y, c), pattern(x, y)[std::size_t(c)] / 255.0, 1e-3)
                    << x << "," << y << " " << c;
}

TEST(ImageFileExr, UnreadableFilesGiveNoImage) {
    test::TempDir dir;
    EXPECT_FALSE(ImageFile::readEXR(String(dir.file("missing.exr")), nullptr));
    std::string const notExr = dir.file("fake.exr");
    // Asserted, because a file that was not written would give no image either and the next check
    // would pass for the wrong reason.
    ASSERT_TRUE(System::writeFile(String(notExr), fixture("rgba8.png")));
    EXPECT_FALSE(ImageFile::readEXR(String(notExr), nullptr));
    // A real EXR cut in half.
    std::string const whole = dir.file("whole.exr");
    writeExr(whole, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(63, 63)), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(63, 63)),
             {{"R", fr}, {"G", fg}});
    StringBuffer bytes = System::readFile(String(whole));
    std::string const cut = dir.file("cut.exr");
    // Keeps the first 200 bytes of the file, whatever its full length.
    ASSERT_TRUE(System::writeFile(String(cut), StringBuffer::fromData(bytes.ptr(), 200)));
    EXPECT_FALSE(ImageFile::readEXR(String(cut), nullptr));

    // Headers announcing more than the file holds are refused before OpenEXR allocates for them.
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    // Each case starts with a valid magic number and version, so it is refused for the header that
    // follows and not as an unknown kind of file.
    std::string const magic = le32(20000630) + le32(2);
    struct Case {
        char const* what;
        // An attribute is a name, a type, each ended by a zero byte, then a 32-bit size and the
        // content. Literals with zeros inside need their length: "comment" and "string" with their
        // ends take 8 + 7 = 15 bytes. The size 0xfffffff0 reads as -16 when signed, and 0x6C000000
        // is 1811939328.
        std::string bytes;
    } const hostile[] = {
        {"an attribute of 2 GiB", magic + std::string("comment\0string\0", 15) + le32(0x7ffffff0) + "abc"},
        {"a negative attribute size", magic + std::string("comment\0string\0", 15) + le32(0xfffffff0) + "abc"},
        {"a data window of 100000 columns",
         magic + std::string("dataWindow\0box2i\0", 17) + le32(16) + le32(0) + le32(0) + le32(99999) + le32(0) + std::string(1, '\0')},
        // OpenEXR reads these by their content: a content longer than the declared size hides what
        // follows it from a check that skips by the size (here an attribute of 1.8 GB).
        {"a channel list longer than it says",
         magic + std::string("channels\0chlist\0", 16) + le32(1) + std::string("R\0", 2) + le32(1) + std::string(4, '\0') +
             le32(1) + le32(1) + std::string(1, '\0') + std::string("comments\0string\0", 16) + le32(0x6C000000) + "abc"},
        {"a channel list without its end",
         magic + std::string("channels\0chlist\0", 16) + le32(18) + std::string("R\0", 2) + le32(1) + std::string(4, '\0') +
             le32(1) + le32(1) + std::string(1, '\0')},
        {"a preview larger than its attribute",
         magic + std::string("preview\0preview\0", 16) + le32(8) + le32(30000) + le32(30000) + std::string(1, '\0')},
        {"a text vector with a text of 1.8 GB",
         magic + std::string("names\0stringvector\0", 19) + le32(8) + le32(0x6C000000) + "abcd" + std::string(1, '\0')},
    };
    // The complete file has to pass first; a check that refused everything would satisfy the loop
    // below as well.
    EXPECT_TRUE(headersFit(std::string(reinterpret_cast<char const*>(bytes.ptr()), bytes.size())));
    for (Case const& c : hostile) {
        EXPECT_FALSE(headersFit(c.bytes)) << c.what;
        std::string const path = dir.file("hostile.exr");
        ASSERT_TRUE(System::writeFile(String(path), StringBuffer::fromData(c.bytes.data(), c.bytes.size())));
        // The reader is tried on the same bytes as the check alone, so the refusal has to hold for
        // callers of readEXR too.
        EXPECT_FALSE(ImageFile::readEXR(String(path), nullptr)) << c.what;
    }
}

// OpenEXR reads a value of a fixed-size type by its type, whatever size the attribute declares:
// one declared at another size would hide from the pre-check what OpenEXR reads next (here an
// attribute of 1.8 GB), so it is refused, as is a float vector of a part of a float.
TEST(ImageFileExr, AttributesDeclaredAtAnotherSizeThanTheirTypesAreRefused) {
    test::TempDir dir;
    // Each prepared file goes through the check on its own and then through the full reader, and
    // what names the case when either accepts it.
    for (test::OutOfStepExr const& f : test::outOfStepExrFiles()) {
        EXPECT_FALSE(headersFit(f.bytes)) << f.what;
        std::string const path = dir.file(f.name + ".exr");
        ASSERT_TRUE(System::writeFile(String(path), StringBuffer::fromData(f.bytes.data(), f.bytes.size())));
        EXPECT_FALSE(ImageFile::readEXR(String(path), nullptr)) << f.what;
    }
}

// The sizes the pre-check holds each type to are those OpenEXR writes: a file it wrote with an
// attribute of every type it knows passes and reads.
TEST(ImageFileExr, AttributesOfEveryTypeOpenExrWritesPass) {
    test::TempDir dir;
    // 4 by 2 pixels, since both corners are part of the window.
    Imath::Box2i const window(Imath::V2i(0, 0), Imath::V2i(3, 1));
    Imf::Header header(window, window);
    header.channels().insert("R", Imf::Channel(Imf::FLOAT));
    // Each attribute gets a name of its own that is not one of the standard header names:
    // inserting a name again would replace the earlier value, and a type would go untested.
    header.insert("b2i", Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(1, 2), Imath::V2i(3, 4))));
    header.insert("b2f", Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(1, 2), Imath::V2f(3, 4))));
    header.insert("chroma", Imf::ChromaticitiesAttribute(Imf::Chromaticities()));
    header.insert("comp", Imf::CompressionAttribute(Imf::ZIP_COMPRESSION));
    header.insert("deep", Imf::DeepImageStateAttribute(Imf::DIS_TIDY));
    header.insert("d", Imf::DoubleAttribute(0.25));
    header.insert("env", Imf::EnvmapAttribute(Imf::ENVMAP_CUBE));
    header.insert("f", Imf::FloatAttribute(0.5f));
    // Three floats take 12 bytes, a whole number of floats. A vector has no fixed size, so that is
    // what the check can demand of it.
    header.insert("fv", Imf::FloatVectorAttribute(std::vector<float>{1, 2, 3}));
    header.insert("i", Imf::IntAttribute(7));
    header.insert("key", Imf::KeyCodeAttribute(Imf::KeyCode()));
    header.insert("order", Imf::LineOrderAttribute(Imf::DECREASING_Y));
    header.insert("m33d", Imf::M33dAttribute(Imath::M33d()));
    header.insert("m33f", Imf::M33fAttribute(Imath::M33f()));
    header.insert("m44d", Imf::M44dAttribute(Imath::M44d()));
    header.insert("m44f", Imf::M44fAttribute(Imath::M44f()));
    header.insert("rat", Imf::RationalAttribute(Imf::Rational(24000, 1001)));
    header.insert("s", Imf::StringAttribute("text"));
    // Two texts of different length, so each has to be stepped over by its own stored length: 4 +
    // 1 and 4 + 2 bytes.
    header.insert("sv", Imf::StringVectorAttribute(std::vector<std::string>{"a", "bc"}));
    header.insert("td", Imf::TileDescriptionAttribute(Imf::TileDescription(16, 8)));
    header.insert("tc", Imf::TimeCodeAttribute(Imf::TimeCode(1, 2, 3, 4)));
    header.insert("v2d", Imf::V2dAttribute(Imath::V2d(1, 2)));
    header.insert("v2f", Imf::V2fAttribute(Imath::V2f(1, 2)));
    header.insert("v2i", Imf::V2iAttribute(Imath::V2i(1, 2)));
    header.insert("v3d", Imf::V3dAttribute(Imath::V3d(1, 2, 3)));
    header.insert("v3f", Imf::V3fAttribute(Imath::V3f(1, 2, 3)));
    header.insert("v3i", Imf::V3iAttribute(Imath::V3i(1, 2, 3)));
    std::vector<float> red(8, 0.75f);
    std::string const path = dir.file("every.exr");
    {
        // The inner block closes the file before it is read back; until then its contents may be
        // incomplete.
        Imf::OutputFile file(path.c_str(), header);
        Imf::FrameBuffer frame;
        // The strides are 4 bytes from pixel to pixel and 16 from row to row, which matches the 8
        // values in red.
        frame.insert("R", Imf::Slice::Make(Imf::FLOAT, red.data(), window, sizeof(float), 4 * sizeof(float)));
        file.setFrameBuffer(frame);
        file.writePixels(2);
    }
    StringBuffer const bytes = System::readFile(String(path));
    EXPECT_TRUE(headersFit(std::string(reinterpret_cast<char const*>(bytes.ptr()), bytes.size())));
    ImagePtr const image = ImageFile::readEXR(String(path), nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size, (Size{4, 2}));
    // The last pixel of the last row, so the picture was read to its end and not only its header
    // accepted.
    EXPECT_EQ(test::component<float>(*image, 3, 1, 0), 0.75f);
}

// ---- encoding ----

ImagePtr floatImage(int w, int h, std::function<std::array<float, 4>(int, int)> const& f, Box dod = Box()) {
    // Without a box the picture is w by h from the origin. With one, w and h are ignored, and f
    // gets the box's own coordinates rather than positions counted from 0.
    if (dod.isEmpty()) dod = Box(0, 0, w, h);
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dod)));
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            auto v = f(x, y);
            for (int c = 0; c < 4; ++c) test::setComponent<float>(*image, x, y, c, v[std::size_t(c)]);
        }
    return image;
}

// value x 255 + 0.5, clamped, truncated.
int byteOf(float v) {
    // Works in double so that the expectation adds no rounding of its own: 0.5 gives 128, -0.2
    // falls below zero and becomes 0, and 1.3 becomes 255.
    double const s = std::floor(double(v) * 255.0 + 0.5);
    return int(std::clamp(s, 0.0, 255.0));
}

// The first IDAT chunk's payload.
std::vector<std::uint8_t> firstIdat(StringBuffer const& png) {
    // Chunks start after the 8 bytes of signature.
    std::size_t at = 8;
    // Length and type take 8 bytes, so the loop goes on only while both can be read. The length is
    // stored with its highest byte first.
    while (at + 8 <= png.size()) {
        std::uint32_t const n = (std::uint32_t(png.ptr()[at]) << 24) | (std::uint32_t(png.ptr()[at + 1]) << 16) |
                                (std::uint32_t(png.ptr()[at + 2]) << 8) | png.ptr()[at + 3];
        if (std::memcmp(png.ptr() + at + 4, "IDAT", 4) == 0)
            return std::vector<std::uint8_t>(png.ptr() + at + 8, png.ptr() + at + 8 + n);
        // A chunk is its data plus 12 bytes of length, type and checksum; the header chunk with 13
        // bytes of data moves the position from 8 to 33.
        at += 12 + n;
    }
    // A file without such a chunk gives an empty vector, which the caller's size check reports.
    return {};
}

TEST(ImageFileEncode, FloatPngIsReadBackByLibvipsWithTheRoundingRule) {
    // The data box, not the frame, is the picture; values outside 0..1 clamp.
    auto f = [](int x, int y) {
        // Over the box used here red climbs from 0.1 to 1.7 and blue drops below zero, so both
        // ends of the clamp are reached.
        return std::array<float, 4>{0.1f * float(x) - 0.2f, 0.0731f * float(y), 1.3f - 0.07f * float(x + y), 0.5f};
    };
    ImagePtr image = floatImage(0, 0, f, Box(3, 2, 20, 11));
    // A null format name means PNG.
    StringBuffer png = ImageFile::encode(image, nullptr, 100);
    Decoded d = vipsDecode(png);
    ASSERT_EQ(d.width, 17);
    ASSERT_EQ(d.height, 9);
    ASSERT_EQ(d.bands, 4);
    // Position (0, 0) in the file is (3, 2) in the image, the corner of its data box.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(d.at(x, y, c), byteOf(f(x + 3, y + 2)[std::size_t(c)]));
}

TEST(ImageFileEncode, PngCompressionLevelFollowsQuality) {
    ImagePtr image = floatImage(16, 16, [](int x, int y) { return std::array<float, 4>{x / 16.f, y / 16.f, 0.5f, 1}; });
    // The zlib header (RFC 1950): method 8, and the level field FLEVEL in the top two bits of FLG,
    // 0 for levels 0 and 1, 3 for 7 to 9. Only level 0 starts with a stored block (type 00).
    struct Case {
        int quality;
        int flevel;
        // Tells level 0 from level 1, which share FLEVEL 0: quality 100 only stores the data,
        // while 89 already compresses it. Quality 250 behaves like 100.
        bool stored;
    } const cases[] = {{100, 0, true}, {89, 0, false}, {0, 3, false}, {250, 0, true}};
    for (Case const& c : cases) {
        std::vector<std::uint8_t> idat = firstIdat(ImageFile::encode(image, "PNG", c.quality));
        // Two header bytes and the first byte of the deflate data are read below.
        ASSERT_GE(idat.size(), 3u) << c.quality;
        EXPECT_EQ(idat[0] & 0x0F, 8) << c.quality;
        EXPECT_EQ(idat[1] >> 6, c.flevel) << c.quality;
        // The lowest bit of the third byte marks the last block and the next two hold its type.
        // The shift is done before the mask, so this compares the type with 0.
        EXPECT_EQ((idat[2] >> 1 & 3) == 0, c.stored) << c.quality;
    }
}

TEST(ImageFileEncode, EightBitAndOneChannelImagesKeepTheirSamples) {
    ImagePtr colour(new Image(7, 5, Image::kFormat_UInt8, Image::kChannelMask_RGBA));
    test::fillPattern(*colour, 11);
    ImagePtr alpha(new Image(7, 5, Image::kFormat_UInt8, Image::kChannelMask_A));
    test::fillPattern(*alpha, 12);
    Decoded c = vipsDecode(ImageFile::encode(colour, "PNG", 50));
    ASSERT_EQ(c.bands, 4);
    Decoded a = vipsDecode(ImageFile::encode(alpha, "PNG", 50));
    // A one-channel image becomes a grey PNG, not one with four bands.
    ASSERT_EQ(a.bands, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // PNG stores red first and 8-bit images blue first, so 0 and 2 change places while
            // green and alpha stay.
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(c.at(x, y, i), test::component<std::uint8_t>(*colour, x, y, i < 3 ? 2 - i : 3));
            EXPECT_EQ(a.at(x, y, 0), test::component<std::uint8_t>(*alpha, x, y, 0));
        }
    // Our own decoder gives the same bytes back.
    ImagePtr back = ImageFile::decode(ImageFile::encode(colour, "PNG", 50), nullptr, Mask(0));
    ASSERT_TRUE(back);
    EXPECT_TRUE(test::samePixels(*colour, *back, colour->dod));
}

TEST(ImageFileEncode, JpegSaturatesAndDropsAlpha) {
    // Alpha is 0 while the colours are above 1. The output has to stay bright, so colour is
    // neither multiplied by alpha nor blended with something darker.
    ImagePtr bright = floatImage(24, 16, [](int, int) { return std::array<float, 4>{2.0f, 1.5f, 7.0f, 0.0f}; });
    Decoded d = vipsDecode(ImageFile::encode(bright, "JPEG", 90));
    ASSERT_EQ(d.bands, 3);
    ASSERT_EQ(d.width, 24);
    // 254 and not 255, because JPEG does not keep values exactly.
    for (std::uint8_t v : d.samples) EXPECT_GE(v, 254);

    // A smooth picture comes back close to its samples.
    auto f = [](int x, int y) { return std::array<float, 4>{x / 63.f, y / 63.f, 0.5f, 1}; };
    ImagePtr smooth = floatImage(64, 64, f);
    StringBuffer jpeg = ImageFile::encode(smooth, "JPEG", 95);
    Decoded s = vipsDecode(jpeg);
    ASSERT_EQ(s.bands, 3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.at(x, y, c), byteOf(f(x, y)[std::size_t(c)]), 4);
    // And our decoder reads it like libvips does.
    ImagePtr back = ImageFile::decode(jpeg, nullptr, Image::kChannelMask_R);
    ASSERT_TRUE(back);
    // Red alone, from our decoder, has to equal band 0 of libvips exactly. The tolerance of 4
    // above is for the loss in encoding, which both decoders see alike.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) EXPECT_EQ(test::component<std::uint8_t>(*back, x, y, 0), s.at(x, y, 0));

    ImagePtr alpha(new Image(8, 8, Image::kFormat_Float, Image::kChannelMask_A));
    test::fillPattern(*alpha, 3);
    // A single channel is written as a grey JPEG with one band.
    EXPECT_EQ(vipsDecode(ImageFile::encode(alpha, "JPEG", 90)).bands, 1);
}

TEST(ImageFileEncode, NothingToEncodeGivesAnEmptyBuffer) {
    ImagePtr image = floatImage(4, 4, [](int, int) { return std::array<float, 4>{}; });
    EXPECT_TRUE(ImageFile::encode(image, "GIF", 90).empty());
    EXPECT_TRUE(ImageFile::encode(image, "png", 90).empty());  // names compare exactly
    EXPECT_TRUE(ImageFile::encode(nullptr, "PNG", 90).empty());
    // The cast picks the constructor for device memory; encode refuses such an image although its
    // format and box are valid.
    ImagePtr device(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 4, 4)),
                              static_cast<_cl_mem*>(nullptr)));
    EXPECT_TRUE(ImageFile::encode(device, "PNG", 90).empty());
    // A mask of 0 gives an image with no channels, so there are no samples to write.
    ImagePtr none(new Image(4, 4, Image::kFormat_UInt8, Mask(0)));
    EXPECT_TRUE(ImageFile::encode(none, "PNG", 90).empty());
    // libjpeg refuses sides above 65500.
    ImagePtr wide(new Image(70000, 1, Image::kFormat_UInt8, Image::kChannelMask_A));
    // One byte for each of the 70000 pixels. They are set so that the encoder cannot read
    // uninitialised memory before the width is refused.
    std::memset(wide->data, 0, 70000);
    EXPECT_TRUE(ImageFile::encode(wide, "JPEG", 90).empty());
}

TEST(ImageFileEncode, SavingWritesTheFileOrReportsFailure) {
    test::TempDir dir;
    ImagePtr image = floatImage(6, 4, [](int x, int y) { return std::array<float, 4>{x / 6.f, y / 4.f, 0, 1}; });
    std::string const png = dir.file("out.png"), jpeg = dir.file("out.jpg"), bmp = dir.file("out.bmp");
    EXPECT_TRUE(ImageFile::save(image, String(png), nullptr, 90));
    // Comparing bytes shows two things: save takes a null format as PNG, and it writes just what
    // encode returns.
    EXPECT_TRUE(System::readFile(String(png)) == ImageFile::encode(image, "PNG", 90));
    EXPECT_TRUE(ImageFile::save(image, String(jpeg), "JPEG", 90));
    EXPECT_EQ(vipsDecode(System::readFile(String(jpeg))).width, 6);
    // Nothing encoded: failure, and no file left behind.
    EXPECT_FALSE(ImageFile::save(image, String(bmp), "BMP", 90));
    EXPECT_FALSE(System::exists(String(bmp)));
    // Encoding succeeds here, so the failure has to come from writing: missing folders are not
    // created.
    EXPECT_FALSE(ImageFile::save(image, String(dir.file("no/such/folder/out.png")), "PNG", 90));
}

}  // namespace
}  // namespace fxx::ImageFile_test
