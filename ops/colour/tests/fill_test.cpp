#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "image/Image.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// 8-bit components round as v x 255 + 0.5 truncated, clamped to 0..255.
std::uint8_t byteOf(float v) {
    float t = v * 255.0f + 0.5f;
    return t <= 0 ? 0 : t >= 255 ? 255 : std::uint8_t(t);
}

struct FillCase {
    char const* name;
    Image::Format format;
    Image::ChannelMask imageMask;
    std::uint32_t fillMask;
};
void PrintTo(FillCase const& c, std::ostream* os) { *os << c.name; }

class FillChannels : public ::testing::TestWithParam<FillCase> {};

// Fills a box inside a patterned image; pixels outside the box and components outside the mask
// must keep their bytes, the others take the colour in the image's format.
TEST_P(FillChannels, WritesTheMaskedComponentsInsideTheBoxOnly) {
    FillCase const& c = GetParam();
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("fill"), static_cast<Host const*>(nullptr)));
    test::GuardedImage image(test::descriptor(c.format, c.imageMask, Box(-2, 1, 9, 7), Image::ALPHA_PREMULT));
    test::fillPattern(*image, 11);
    std::vector<std::uint8_t> before = test::snapshot(*image);

    Pixel const color{0.25f, 0.5f, 0.75f, 0.6f};
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    Operator::EvalContext ctx;
    ctx.output.engine = engine.get();
    ctx.output.roi = Box(0, 2, 5, 20);  // reaches below the image: clipped
    OpAdapter::ExecContext ec(adapter);
    ec.setInput(ID("input"), image.image).setParam(ID("color"), Value(color)).setParam(ID("channelMask"), Value(std::int32_t(c.fillMask)));
    ASSERT_TRUE(ec.evalOp(ID("output"), ctx));
    ASSERT_EQ(ctx.image.get(), image.image.get());
    EXPECT_TRUE(image.guardsIntact());

    int const channels = Image::channelCount(c.imageMask);
    int const size = Image::componentSize(c.format);
    float const rgba[4] = {color.r, color.g, color.b, color.a};
    std::size_t offset = 0;
    for (int y = 1; y < 7; ++y) {
        for (int x = -2; x < 9; ++x) {
            for (int k = 0; k < channels; ++k, offset += std::size_t(size)) {
                // Which colour channel component k holds, and its mask bit.
                int channel = channels == 1 ? 3 : (c.format == Image::kFormat_UInt8 ? (k == 3 ? 3 : 2 - k) : k);
                std::uint32_t bit = channels == 1 ? std::uint32_t(c.imageMask)
                                                  : (channel == 3 ? 1u : 2u << channel);
                bool filled = x >= 0 && x < 5 && y >= 2 && (c.fillMask & bit) != 0;
                SCOPED_TRACE(::testing::Message() << "x " << x << " y " << y << " k " << k);
                if (!filled) {
                    EXPECT_EQ(0, std::memcmp(image->pixel(x, y) + k * size, before.data() + offset, std::size_t(size)));
                } else if (c.format == Image::kFormat_Float) {
                    EXPECT_EQ(test::component<float>(*image, x, y, k), rgba[channel]);
                } else {
                    EXPECT_EQ(test::component<std::uint8_t>(*image, x, y, k), byteOf(rgba[channel]));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillChannels,
    ::testing::Values(FillCase{"floatAll", Image::kFormat_Float, Image::kChannelMask_RGBA, 15},
                      FillCase{"floatColourOnly", Image::kFormat_Float, Image::kChannelMask_RGBA, 14},
                      FillCase{"floatAlphaOnly", Image::kFormat_Float, Image::kChannelMask_RGBA, 1},
                      FillCase{"floatRedBlue", Image::kFormat_Float, Image::kChannelMask_RGBA, 2 | 8},
                      FillCase{"bytesAll", Image::kFormat_UInt8, Image::kChannelMask_RGBA, 15},
                      FillCase{"bytesGreenAlpha", Image::kFormat_UInt8, Image::kChannelMask_RGBA, 4 | 1},
                      FillCase{"alphaImage", Image::kFormat_Float, Image::kChannelMask_A, 15},
                      FillCase{"alphaImageColourMask", Image::kFormat_UInt8, Image::kChannelMask_A, 14}));

TEST(Fill, DeclaresItsPortsAndDefaults) {
    test::RecordingInitContext ctx;
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("fill"), ctx));
    ASSERT_EQ(adapter.inputs().count(ID("input")), 1u);
    ASSERT_EQ(adapter.outputs().count(ID("output")), 1u);
    EXPECT_EQ(adapter.getParam(ID("color")).toPixel(), (Pixel{0, 0, 0, 1}));
    EXPECT_EQ(adapter.getParam(ID("channelMask")).toInt(), 15);
}

TEST(Fill, NoInputImageMeansNoOutput) {
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("fill"), static_cast<Host const*>(nullptr)));
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    Operator::EvalContext ctx;
    ctx.output.engine = engine.get();
    ctx.output.roi = Box(0, 0, 4, 4);
    OpAdapter::ExecContext ec(adapter);
    EXPECT_FALSE(ec.evalOp(ID("output"), ctx));
    EXPECT_EQ(ctx.image, nullptr);
}

}  // namespace
}  // namespace fxx
