// matteToRGB and copyAlpha against their definitions and known values, and their refusal of
// layouts they cannot read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Exception.h"
#include "imaging/Compositing.h"
#include "tests/support/ImageFixture.h"

namespace fxx::Compositing_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::GuardedImage;

ImagePtr floatRGBA(Box const& box, std::uint32_t seed) {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box, Image::ALPHA_PREMULT)));
    test::fillPattern(*image, seed);
    return image;
}

ImagePtr matte(Image::Format format, Box const& box, std::uint32_t seed) {
    ImagePtr image(new Image(test::descriptor(format, Image::kChannelMask_A, box)));
    // An empty box has no pixels to fill, so the pattern is skipped and the image is returned as
    // constructed.
    if (!box.isEmpty()) test::fillPattern(*image, seed);
    return image;
}

float f(Image const& image, int x, int y, int c) { return test::component<float>(image, x, y, c); }

double matteValue(Image const& m, int x, int y) {
    // The byte is divided in double and rounded to float only by the caller. A float matte value
    // passes through double and back unchanged, so both formats can be compared exactly.
    return m.format == Image::kFormat_UInt8 ? test::component<std::uint8_t>(m, x, y, 0) / 255.0 : f(m, x, y, 0);
}

// (v, v, v, 1) of the matte value; floats copied bit for bit.
TEST(MatteToRGB, OpaqueGreyOfTheMatte) {
    for (Image::Format format : {Image::kFormat_UInt8, Image::kFormat_Float}) {
        // The matte begins two columns left of the written box and ends two columns after it, so
        // each row must be read from an offset of two pixels, not from the row's first pixel.
        ImagePtr const m = matte(format, Box(-2, 0, 30, 12), 5);
        // Both ends of the byte range are planted by hand before the call, so the exact 1 and 0
        // checked below do not depend on what the pattern holds.
        if (format == Image::kFormat_UInt8) {
            m->pixel(0, 0)[0] = 255;
            m->pixel(1, 0)[0] = 0;
        }
        GuardedImage dst(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 28, 12)));
        // The box equals the whole destination, so a write beyond it would land outside the image,
        // which the guard check after the call looks for.
        matteToRGB(*m, *dst, Box(0, 0, 28, 12));
        EXPECT_TRUE(dst.guardsIntact());
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 28; ++x) {
                float const v = float(matteValue(*m, x, y));
                for (int k = 0; k < 3; ++k) ASSERT_EQ(f(*dst, x, y, k), v);
                ASSERT_EQ(f(*dst, x, y, 3), 1.0f);
            }
        if (format == Image::kFormat_UInt8) {
            EXPECT_EQ(f(*dst, 0, 0, 0), 1.0f);
            EXPECT_EQ(f(*dst, 1, 0, 0), 0.0f);
        }
    }
}

// Alpha bytes from the source's luminance in integers, or from a one-channel source's byte; the
// colour bytes never change.
TEST(CopyAlpha, WritesTheAlphaBytesOnly) {
    Box const box(0, 0, 3, 1);
    ImagePtr dst(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    ImagePtr src(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    // The source's own alpha is 7 throughout, a value none of the expected results has, so copying
    // alpha instead of computing luminance would be noticed.
    std::uint8_t const pixels[12] = {255, 255, 255, 7, 255, 0, 0, 7, 0, 0, 255, 7};  // white, blue, red (B, G, R, A)
    // One row of three 4-byte pixels is 12 bytes, so a single copy fills the image without regard
    // to the distance between rows.
    std::memcpy(src->data, pixels, 12);
    std::memset(dst->data, 100, 12);
    copyAlpha(*dst, *src, box);
    // The weights 76, 150 and 29 add up to 255, so white gives 255 * 255 / 255 = 255. Pure blue
    // leaves 29 * 255 / 255 = 29 and pure red 76.
    std::uint8_t const want[3] = {255, 29, 76};
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(dst->pixel(x, 0)[3], want[x]) << x;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(dst->pixel(x, 0)[k], 100);
    }
    ImagePtr one(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_A, box)));
    // These bytes must arrive unweighted. They differ from the 255, 29 and 76 left in dst by the
    // first call, so the second call has to overwrite each one.
    one->data[0] = 1, one->data[1] = 128, one->data[2] = 254;
    copyAlpha(*dst, *one, box);
    EXPECT_EQ(dst->pixel(0, 0)[3], 1);
    EXPECT_EQ(dst->pixel(1, 0)[3], 128);
    EXPECT_EQ(dst->pixel(2, 0)[3], 254);

    // The luminance of every byte triple, against the direct formula.
    Box const wide(0, 0, 64, 16);
    ImagePtr d(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, wide)));
    ImagePtr s(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, wide)));
    test::fillPattern(*s, 3);
    copyAlpha(*d, *s, wide);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t const* p = s->pixel(x, y);
            // Integer division drops the fraction: B 10, G 20, R 30 gives 5570 / 255 = 21.8,
            // stored as 21. An implementation that rounds would store 22 and fail.
            ASSERT_EQ(d->pixel(x, y)[3], (76 * p[2] + 150 * p[1] + 29 * p[0]) / 255);
        }
}

// A float side, or a source of another layout, changes nothing.
TEST(CopyAlpha, OtherFormatsChangeNothing) {
    Box const box(0, 0, 4, 2);
    ImagePtr bytes(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    test::fillPattern(*bytes, 1);
    // Taken once, after the fill; both later comparisons of bytes use it, so the byte image must
    // stay the same through all three calls.
    std::vector<std::uint8_t> const before = test::snapshot(*bytes);
    ImagePtr floats = floatRGBA(box, 2);
    copyAlpha(*bytes, *floats, box);
    EXPECT_EQ(test::snapshot(*bytes), before);
    std::vector<std::uint8_t> const floatsBefore = test::snapshot(*floats);
    // The roles are swapped: the source is now a readable byte image and the float destination
    // alone makes the call do nothing. These cases return quietly, unlike the boxes beyond the
    // pixels, which throw.
    copyAlpha(*floats, *bytes, box);
    EXPECT_EQ(test::snapshot(*floats), floatsBefore);
    ImagePtr dual(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_Dual, box)));
    copyAlpha(*bytes, *dual, box);
    EXPECT_EQ(test::snapshot(*bytes), before);
}

// Layouts the rows cannot step through, and boxes beyond the pixels, are refused before any write.
TEST(Compositing, RefusesWhatItCannotRead) {
    Box const box(0, 0, 8, 4);
    ImagePtr const dst = floatRGBA(box, 2);
    ImagePtr const byteRGBA(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    ImagePtr const halfMatte(new Image(test::descriptor(Image::kFormat_Half, Image::kChannelMask_A, box)));
    ImagePtr const floatMatte = matte(Image::kFormat_Float, box, 3);
    std::vector<std::uint8_t> const before = test::snapshot(*dst);
    // Runs a call that must throw Exception with a message starting with one of the two function
    // names; rfind at position 0 is a prefix test. Another exception type is not caught here and
    // fails the test. Comparing dst afterwards shows that a refused call into it wrote nothing
    // first.
    auto refused = [&](char const* what, auto&& call) {
        try {
            call();
            // This failure is not fatal, so the snapshot comparison below still runs and also
            // reports whether dst was changed.
            ADD_FAILURE() << what << ": not refused";
        } catch (Exception const& e) {
            std::string const text = e.what();
            EXPECT_TRUE(text.rfind("matteToRGB: ", 0) == 0 || text.rfind("copyAlpha: ", 0) == 0) << text;
        }
        EXPECT_EQ(test::snapshot(*dst), before) << what;
    };
    // Each call breaks one condition and keeps the other arguments acceptable, so the refusal can
    // be put down to that condition. Here the matte and box are fine and only the destination's
    // format is wrong.
    refused("into 8-bit", [&] { matteToRGB(*floatMatte, *byteRGBA, box); });
    refused("into one channel", [&] { matteToRGB(*floatMatte, *floatMatte, box); });
    refused("a half matte", [&] { matteToRGB(*halfMatte, *dst, box); });
    refused("an RGBA matte", [&] { matteToRGB(*dst, *dst, box); });
    // The box starts at x = -1, one column before the first pixel of either image.
    refused("beyond the matte", [&] { matteToRGB(*floatMatte, *dst, Box(-1, 0, 8, 4)); });
    // A one-channel byte source is a layout copyAlpha accepts, and bytes covers the whole box.
    // Only the source's 2 by 2 extent falls short of the 8 by 4 box.
    ImagePtr const byteOne(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_A, Box(0, 0, 2, 2))));
    ImagePtr const bytes(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    refused("copyAlpha beyond the source", [&] { copyAlpha(*bytes, *byteOne, box); });
}

}  // namespace
}  // namespace fxx::Compositing_test
