// The "dilateErode" building block on the OpenCL engine: device images are filtered on the host in
// their own format, half floats compared as floats (negative values too).
#include <gtest/gtest.h>

#include <cmath>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "ops/filter/tests/MorphologyReference.h"
#include "tests/support/OclFixture.h"

namespace fxx::dilateErode_ocl_test {
namespace {

using test::Drive;
using test::Picture;

Box const kBox(0, 0, 40, 32);
Size const kFrame{40, 32};

// Values in [-1, 1] (half of them negative), straight alpha.
test::ImagePtr signedPicture(int channels) {
    // A single channel is stored as an alpha-only picture and marked opaque, since it has no
    // colour that an alpha could scale.
    Image::ChannelMask const mask = channels == 4 ? Image::kChannelMask_RGBA : Image::kChannelMask_A;
    test::ImagePtr image(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, mask,
                                                     channels == 4 ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE, kBox}));
    // Each channel runs at its own frequency along x, so mixed-up channels would show. At x = 10,
    // y = 0 channel 0 holds sin(3.7), about -0.53.
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x)
            for (int c = 0; c < channels; ++c)
                reinterpret_cast<float*>(image->pixel(x, y))[c] = std::sin(0.37f * float(x * (c + 1)) + 0.61f * float(y));
    return image;
}

// The raw bits of half floats do not sort like their values: read as unsigned integers, -1
// (0xBC00) ranks above 1 (0x3C00). The negative input makes such a comparison show.
TEST(DilateErodeOcl, HalfFloatsCompareAsFloats) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (int channels : {1, 4})
        for (float dilation : {2.0f, -2.0f}) {
            SCOPED_TRACE(::testing::Message() << channels << " channels, dilation " << dilation);
            test::ImagePtr const half = cpu->convert(signedPicture(channels), Image::kFormat_Half, Image::ChannelMask(0));
            // The reference starts from the half image converted back to float, so the rounding to
            // half is in both sides of the comparison.
            Picture const values = test::pictureOf(*cpu->convert(half, Image::kFormat_Float, Image::ChannelMask(0)));
            Drive op("dilateErode");
            op.param("dilation", Value(dilation)).param("quality", Value(1));
            test::ImagePtr const result = test::toHost(op.eval({kBox, kBox, kFrame}, test::oclEngine(), half).image);
            ASSERT_EQ(result->format, Image::kFormat_Half);
            Picture const got = test::pictureOf(*cpu->convert(result, Image::kFormat_Float, Image::ChannelMask(0)));
            // A maximum or minimum picks an existing value and computes none, so the match must be
            // exact. The side 5 is 2 x 2 + 1, and the sign of the dilation picks the extreme.
            EXPECT_EQ(test::maxDifference(got, test::morphologyReference(values, kBox, 5, true, dilation > 0), kBox), 0.0);
        }
}

TEST(DilateErodeOcl, EightBitInputKeepsItsFormat) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    test::ImagePtr floats = test::pattern(kBox, kFrame, 12);
    // This changes the label and not the pixels, so there is no alpha to divide out before
    // filtering.
    floats->alphaType = Image::ALPHA_STRAIGHT;
    test::ImagePtr const bytes = cpu->convert(floats, Image::kFormat_UInt8, Image::ChannelMask(0));
    Picture const values = test::pictureOf(*cpu->convert(bytes, Image::kFormat_Float, Image::ChannelMask(0)));
    Drive op("dilateErode");
    op.param("dilation", Value(-3.0f));
    test::ImagePtr const result = test::toHost(op.eval({kBox, kBox, kFrame}, test::oclEngine(), bytes).image);
    ASSERT_EQ(result->format, Image::kFormat_UInt8);
    Picture const got = test::pictureOf(*cpu->convert(result, Image::kFormat_Float, Image::ChannelMask(0)));
    // A dilation of -3 means a minimum over a side of 2 x 3 + 1 = 7. Quality is left at its
    // default, which the reference matches with the square element.
    EXPECT_LT(test::maxDifference(got, test::morphologyReference(values, kBox, 7, false, false), kBox), 1e-6);
}

}  // namespace
}  // namespace fxx::dilateErode_ocl_test
