// Edge Composite, Composite, Light Wrap and Pickwell through the host's render road: the clip under
// the effect is the input (Light Wrap's foreground), the "background" layer parameter names Light
// Wrap's background. Every entry of each effect's "View" menu renders on the CPU engine and with
// OpenCL, whole and in tiles, in float and 8-bit tiles, at settings that move every stage: tiles
// equal whole frames on each engine and the engines agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/Effect.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/HostRoad.h"

namespace fxx::compositingEffects_host_ocl_test {

namespace {

using fxx::headless::Clip;
using fxx::headless::HostImage;
using fxx::test::usePrivateFolders;
using fxx::test::maxDifference;
using fxx::test::kGpuRendering;
using fxx::test::kView;
using fxx::test::hostPicture;

struct Effect {
    char const* id;
    bool background;
    int views;
    std::vector<std::pair<char const*, double>> settings;
};

TEST(CompositingEffects, EveryViewRendersOnBothEnginesWholeAndInTiles) {
    usePrivateFolders();
    for (Effect const& e : {Effect{"edgeComposite", false, 3, {{"edgeSize", 12}, {"saturation", 40}, {"edgeOpacity", 50}}},
                            Effect{"csComposite", false, 3, {{"opacity", 80}, {"cc.brightness", 20}, {"edge.edgeOpacity", 40}}},
                            Effect{"lightWrapClassic", true, 6, {{"width", 20}, {"softness", 15}, {"lightness", 30}}},
                            Effect{"pickwellFilter", false, 1, {{"outputMode", 3}}}}) {
        SCOPED_TRACE(e.id);
        fxx::headless::Host host;
        auto instance = host.createInstance(std::string("SLX_") + e.id);
        ASSERT_TRUE(instance->valid());
        ASSERT_TRUE(instance->addParameters());
        instance->timeline().setFrameRate(25, 1);
        HostImage const fg = hostPicture(53, 37, 1, false), bg = hostPicture(53, 37, 7, true);
        instance->setClip(Clip::still(fg, 100));
        FxxPlug4::Driver const* driver = dynamic_cast<SLX_FxxEffect*>(instance->object().get())->driver();
        EXPECT_EQ(int(driver->outputs.size()), e.views);
        if (e.background)
            instance->bindImageParameter(std::uint32_t(driver->findParam(ID("background"))->hostId), Clip::still(bg, 100));
        fxx::headless::ParameterStore& parameters = instance->parameters();
        for (auto const& [id, value] : e.settings) {
            FxxPlug4::Driver::Param const* p = driver->findParam(ID(id));
            ASSERT_TRUE(p) << id;
            if (p->def.type == ParamDef::kType_Enum) parameters.setConstant(std::uint32_t(p->hostId), std::int32_t(value));
            else parameters.setConstant(std::uint32_t(p->hostId), value);
        }
        auto render = [&](bool gpu, OSType format, int tile) {
            parameters.setConstant(kGpuRendering, std::int32_t(gpu ? 0 : 3));
            fxx::headless::RenderRequest r;
            r.format = format;
            r.tileWidth = r.tileHeight = tile;
            fxx::headless::RenderResult result = instance->render(r);
            EXPECT_TRUE(result.ok) << result.failure;
            return result.image;
        };
        for (int view = 0; view < e.views; ++view) {
            SCOPED_TRACE(view);
            if (e.views > 1) parameters.setConstant(kView, std::int32_t(view));
            // On the OpenCL road the host hands pictures over in half floats: 2e-3 of full scale,
            // plus a step of 8-bit tiles.
            for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA}) {
                HostImage const whole = render(false, format, 0);
                ASSERT_EQ(whole.width, 53);
                EXPECT_LE(maxDifference(render(false, format, 16), whole), 1e-6);
                HostImage const onDevice = render(true, format, 0);
                EXPECT_LE(maxDifference(onDevice, whole), 4e-3 + (format == kCVPixelFormatType_32BGRA ? 1.0 / 255 : 0.0));
                EXPECT_LE(maxDifference(render(true, format, 16), onDevice), 1e-6);
            }
        }
    }
}

// At its defaults the Composite's picture is its input straightened and premultiplied again, its
// alpha the input's own or, with a matte layer, the layer's: on the CPU through the host's road,
// whole and in tiles, against that formula (a colour divided by an alpha of at least 0.0001, else
// 0, and multiplied by the alpha it gets) to the bit in float; in 8-bit tiles the input's own
// values come back, the layer's alpha within one step; with OpenCL within the host's half floats.
TEST(CompositingEffects, TheCompositeAtRestIsItsInputWithItsMattesAlpha) {
    usePrivateFolders();
    HostImage const fg = hostPicture(53, 37, 1, false), layer = hostPicture(53, 37, 7, false);
    for (bool withLayer : {false, true}) {
        SCOPED_TRACE(withLayer);
        fxx::headless::Host host;
        auto instance = host.createInstance("SLX_csComposite");
        ASSERT_TRUE(instance->valid());
        ASSERT_TRUE(instance->addParameters());
        instance->timeline().setFrameRate(25, 1);
        instance->setClip(Clip::still(fg, 100));
        FxxPlug4::Driver const* driver = dynamic_cast<SLX_FxxEffect*>(instance->object().get())->driver();
        if (withLayer) {
            FxxPlug4::Driver::Param const* matte = driver->findParam(ID("matte.input"));
            ASSERT_TRUE(matte);
            instance->bindImageParameter(std::uint32_t(matte->hostId), Clip::still(layer, 100));
        }
        instance->parameters().setConstant(kGpuRendering, std::int32_t(3));
        HostImage want(53, 37);
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 53; ++x) {
                float const* p = fg.at(x, y);
                float const a = withLayer ? layer.at(x, y)[3] : p[3];
                float* w = want.at(x, y);
                w[3] = a >= 0.0001f ? a : 0.0f;
                for (int c = 0; c < 3; ++c) w[c] = p[3] >= 0.0001f && w[3] != 0.0f ? p[c] / p[3] * w[3] : 0.0f;
            }
        for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA})
            for (int tile : {0, 16}) {
                SCOPED_TRACE(tile);
                fxx::headless::RenderRequest r;
                r.format = format;
                r.tileWidth = r.tileHeight = tile;
                fxx::headless::RenderResult const result = instance->render(r);
                ASSERT_TRUE(result.ok) << result.failure;
                if (format == kCVPixelFormatType_128RGBAFloat)
                    EXPECT_EQ(result.image.pixels, want.pixels);
                else
                    EXPECT_LE(maxDifference(result.image, withLayer ? want : fg), withLayer ? 1.0 / 255 + 1e-6 : 1e-6);
            }
        // With OpenCL as the other test's views do: the host's half floats, 2e-3 of full scale.
        instance->parameters().setConstant(kGpuRendering, std::int32_t(0));
        fxx::headless::RenderRequest r;
        r.format = kCVPixelFormatType_128RGBAFloat;
        fxx::headless::RenderResult const onDevice = instance->render(r);
        ASSERT_TRUE(onDevice.ok) << onDevice.failure;
        EXPECT_LE(maxDifference(onDevice.image, want), 4e-3);
    }
}

}  // namespace

}  // namespace fxx::compositingEffects_host_ocl_test
