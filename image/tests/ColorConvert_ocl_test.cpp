// The colour conversions on the OpenCL engine against the host loops, conversion by conversion.
#include <gtest/gtest.h>

#include <cmath>

#include "image/ColorConvert.h"
#include "image/tests/ColorReference.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"
#include "tests/support/TempDir.h"

namespace fxx::ColorConvert_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// The settings store of this program lives in a private folder.
bool const privateFolders = test::privateUserFolders();

// A 37 x 9 image over (-5, 2)..: colours in 0..1 with some outside, or L*a*b* values.
ImagePtr picture(ColorConversion mode, Image::Format format) {
    ImagePtr image(new Image(test::descriptor(format, Image::kChannelMask_RGBA, Box(-5, 2, 32, 11), Image::ALPHA_STRAIGHT)));
    bool const lab = mode == ColorConversion::LAB2RGB;
    for (int y = 2; y < 11; ++y)
        for (int x = -5; x < 32; ++x) {
            float const u = float(x + 5) / 36.0f, v = float(y - 2) / 8.0f;
            float p[4] = {u, v, 1.0f - 0.5f * u * v, 0.25f + 0.5f * u};
            if (lab) p[0] = 100.0f * u, p[1] = 160.0f * v - 80.0f, p[2] = 120.0f * u - 60.0f;
            if (format == Image::kFormat_Float) {
                if (!lab && x == 31) p[0] = 1.25f, p[1] = -0.125f;
                for (int c = 0; c < 4; ++c) test::setComponent(*image, x, y, c, p[c]);
            } else {
                std::uint8_t const b[4] = {std::uint8_t(p[2] * 255), std::uint8_t(p[1] * 255), std::uint8_t(p[0] * 255),
                                           std::uint8_t(p[3] * 255)};
                for (int c = 0; c < 4; ++c) test::setComponent(*image, x, y, c, b[c]);
            }
        }
    return image;
}

ImagePtr floatImage(Box const& dod) {
    return ImagePtr(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dod, Image::ALPHA_STRAIGHT)));
}

// The device's pow, under relaxed math, is good to a few units in the last place: results agree
// within 1e-5 of their magnitude (1e-4 for the cube roots of L*a*b*).
TEST(ColorConvertOcl, DeviceAgreesWithTheHost) {
    OclEngine& ocl = test::oclEngine();
    Box const box(-3, 3, 40, 10);  // partly outside the picture
    for (Image::Format format : {Image::kFormat_Float, Image::kFormat_UInt8}) {
        for (ColorConversion mode : test::kConversions) {
            SCOPED_TRACE(::testing::Message() << test::nameOf(mode) << " format " << format);
            ImagePtr const source = picture(mode, format);
            ImagePtr const want = floatImage(Box(-3, 3, 32, 10));
            convertColor(nullptr, source, want, box, mode);
            ImagePtr const device = test::toDevice(floatImage(Box(-3, 3, 32, 10)));
            convertColor(&ocl, test::toDevice(source), device, box, mode);
            ImagePtr const got = test::toHost(device);
            bool const lab = mode == ColorConversion::RGB2LAB || mode == ColorConversion::LAB2RGB;
            for (int y = 3; y < 10; ++y)
                for (int x = -3; x < 32; ++x)
                    for (int c = 0; c < 4; ++c) {
                        float const w = test::component<float>(*want, x, y, c);
                        ASSERT_NEAR(test::component<float>(*got, x, y, c), w, (lab ? 1e-4 : 1e-5) * (1 + std::fabs(w)))
                            << x << "," << y << " component " << c;
                    }
        }
    }
}

TEST(ColorConvertOcl, OnlyTheBoxIsWritten) {
    OclEngine& ocl = test::oclEngine();
    ImagePtr const source = test::toDevice(picture(ColorConversion::RGB2YUV, Image::kFormat_Float));
    ImagePtr host = floatImage(Box(-5, 2, 32, 11));
    test::fillPattern(*host, 4);
    ImagePtr const destination = test::toDevice(host);
    convertColor(&ocl, source, destination, Box(0, 5, 100, 7), ColorConversion::RGB2YCbCr);
    ImagePtr const back = test::toHost(destination);
    for (int y = 2; y < 11; ++y)
        for (int x = -5; x < 32; ++x) {
            if (x >= 0 && y >= 5 && y < 7) continue;
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(test::component<float>(*back, x, y, c), test::component<float>(*host, x, y, c)) << x << "," << y;
        }
}

}  // namespace
}  // namespace fxx::ColorConvert_ocl_test
