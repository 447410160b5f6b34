// "convert" on the OpenCL engine against the CPU path, mode by mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "framework/OpAdapter.h"
#include "ops/colour/ConvertOperator.h"
#include "image/CpuEngine.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"
#include "tests/support/TempDir.h"

namespace fxx {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using Mode = ConvertOperator::Mode;

// The settings store of this program lives in a private folder.
bool const privateFolders = test::privateUserFolders();

constexpr Mode kModes[] = {ConvertOperator::kRGB2YUV,   ConvertOperator::kYUV2RGB, ConvertOperator::kRGB2YCbCr,
                           ConvertOperator::kYCbCr2RGB, ConvertOperator::kRGB2LAB, ConvertOperator::kLAB2RGB};

// A 37 x 9 image over (-5, 2)..: colours in 0..1 with some outside, or L*a*b* values.
ImagePtr picture(Mode mode, Image::Format format) {
    ImagePtr image(new Image(test::descriptor(format, Image::kChannelMask_RGBA, Box(-5, 2, 32, 11), Image::ALPHA_STRAIGHT)));
    for (int y = 2; y < 11; ++y)
        for (int x = -5; x < 32; ++x) {
            float const u = float(x + 5) / 36.0f, v = float(y - 2) / 8.0f;
            float p[4] = {u, v, 1.0f - 0.5f * u * v, 0.25f + 0.5f * u};
            if (mode == ConvertOperator::kLAB2RGB) p[0] = 100.0f * u, p[1] = 160.0f * v - 80.0f, p[2] = 120.0f * u - 60.0f;
            if (format == Image::kFormat_Float) {
                if (mode != ConvertOperator::kLAB2RGB && x == 31) p[0] = 1.25f, p[1] = -0.125f;
                for (int c = 0; c < 4; ++c) test::setComponent(*image, x, y, c, p[c]);
            } else {
                std::uint8_t const b[4] = {std::uint8_t(p[2] * 255), std::uint8_t(p[1] * 255), std::uint8_t(p[0] * 255),
                                           std::uint8_t(p[3] * 255)};
                for (int c = 0; c < 4; ++c) test::setComponent(*image, x, y, c, b[c]);
            }
        }
    return image;
}

ImagePtr evaluate(Engine& engine, ImagePtr const& input, Mode mode, Box const& roi) {
    OpAdapter adapter;
    EXPECT_TRUE(adapter.init(ID("convert"), static_cast<Host const*>(nullptr)));
    Operator::EvalContext ctx;
    ctx.output.engine = &engine;
    ctx.output.format = Image::kFormat_Float;
    ctx.output.roi = roi;
    OpAdapter::ExecContext ec(adapter);
    ec.setInput(ID("input"), input).setParam(ID("mode"), Value(std::int32_t(mode)));
    EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
    return ctx.image;
}

// The device's pow, under relaxed math, is good to a few units in the last place: results agree
// within 1e-5 of their magnitude (1e-4 for the cube roots of L*a*b*).
TEST(ConvertOperatorOcl, DeviceAgreesWithTheCpu) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    OclEngine& ocl = test::oclEngine();
    Box const roi(-3, 3, 40, 10);  // partly outside the picture
    for (Image::Format format : {Image::kFormat_Float, Image::kFormat_UInt8}) {
        for (Mode mode : kModes) {
            SCOPED_TRACE(::testing::Message() << ConvertOperator::mode_items[mode] << " format " << format);
            ImagePtr const source = picture(mode, format);
            ImagePtr const want = evaluate(*cpu, source, mode, roi);
            ImagePtr const device = evaluate(ocl, test::toDevice(source), mode, roi);
            ASSERT_TRUE(want && device);
            EXPECT_EQ(device->type, Image::kType_Device);
            ImagePtr const got = test::toHost(device);
            ASSERT_EQ(got->dod, Box(-3, 3, 32, 10));
            ASSERT_EQ(want->dod, got->dod);
            double const tolerance = mode == ConvertOperator::kRGB2LAB || mode == ConvertOperator::kLAB2RGB ? 1e-4 : 1e-5;
            for (int y = 3; y < 10; ++y)
                for (int x = -3; x < 32; ++x)
                    for (int c = 0; c < 4; ++c) {
                        float const w = test::component<float>(*want, x, y, c);
                        ASSERT_NEAR(test::component<float>(*got, x, y, c), w, tolerance * (1 + std::fabs(w)))
                            << x << "," << y << " component " << c;
                    }
        }
    }
}

TEST(ConvertOperatorOcl, OnlyTheBoxIsWritten) {
    OclEngine& ocl = test::oclEngine();
    ImagePtr const source = test::toDevice(picture(ConvertOperator::kRGB2YUV, Image::kFormat_Float));
    ImagePtr host(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(-5, 2, 32, 11))));
    test::fillPattern(*host, 4);
    ImagePtr const destination = test::toDevice(host);
    ConvertOperator::convert(&ocl, source, destination, Box(0, 5, 100, 7), ConvertOperator::kRGB2YCbCr);
    ImagePtr const back = test::toHost(destination);
    for (int y = 2; y < 11; ++y)
        for (int x = -5; x < 32; ++x) {
            bool const inside = x >= 0 && y >= 5 && y < 7;
            if (!inside) {
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(test::component<float>(*back, x, y, c), test::component<float>(*host, x, y, c)) << x << "," << y;
            }
        }
}

TEST(ConvertOperatorOcl, ARequestOutsideTheInputConvertsNothing) {
    ImagePtr const source = test::toDevice(picture(ConvertOperator::kRGB2LAB, Image::kFormat_Float));
    ImagePtr const out = evaluate(test::oclEngine(), source, ConvertOperator::kRGB2LAB, Box(100, 100, 110, 110));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->dod.isEmpty());
}

}  // namespace
}  // namespace fxx
