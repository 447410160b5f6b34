// The layer effects through the host's render road: the clip under the effect is the foreground
// (or the input), the "background" layer parameter names the background. Every entry of each
// effect's "View" menu renders on the CPU engine and with OpenCL, whole and in tiles, in float and
// 8-bit tiles: tiles equal whole frames on each engine and the engines agree. Math Composite's
// defaults give the straight sum over the foreground's alpha, its other views the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "host/Effect.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/HostRoad.h"

namespace fxx::layerEffects_host_ocl_test {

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
    bool opaque;  // the engines' alpha rules differ over transparent pictures (Non-Additive Mix)
};

TEST(LayerEffects, EveryViewRendersOnBothEnginesWholeAndInTiles) {
    usePrivateFolders();
    for (Effect const e : {Effect{"mathComposite", true, 3, false}, Effect{"holdoutComposite", true, 5, false},
                           Effect{"nonAdditiveMix", true, 3, true}, Effect{"colorPaste", false, 1, false},
                           Effect{"opticalDissolve", false, 1, false}}) {
        SCOPED_TRACE(e.id);
        fxx::headless::Host host;
        auto instance = host.createInstance(std::string("SLX_") + e.id);
        ASSERT_TRUE(instance->valid());
        ASSERT_TRUE(instance->addParameters());
        instance->timeline().setFrameRate(25, 1);
        HostImage const fg = hostPicture(53, 37, 1, e.opaque), bg = hostPicture(53, 37, 7, e.opaque);
        instance->setClip(Clip::still(fg, 100));
        FxxPlug4::Driver const* driver = dynamic_cast<SLX_FxxEffect*>(instance->object().get())->driver();
        EXPECT_EQ(int(driver->outputs.size()), e.views);
        if (e.background)
            instance->bindImageParameter(std::uint32_t(driver->findParam(ID("background"))->hostId), Clip::still(bg, 100));
        fxx::headless::ParameterStore& parameters = instance->parameters();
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
            // On the OpenCL road the host hands the layer's picture over in half floats: 2e-3 of
            // full scale, plus a step of 8-bit tiles.
            for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA}) {
                HostImage const whole = render(false, format, 0);
                ASSERT_EQ(whole.width, 53);
                EXPECT_LE(maxDifference(render(false, format, 16), whole), 1e-6);
                HostImage const onDevice = render(true, format, 0);
                EXPECT_LE(maxDifference(onDevice, whole), 2e-3 + (format == kCVPixelFormatType_32BGRA ? 1.0 / 255 : 0.0));
                EXPECT_LE(maxDifference(render(true, format, 16), onDevice), 1e-6);
            }
        }
        if (std::string(e.id) == "mathComposite") {
            // "Add" on "RGB": the straight colours summed, the foreground's alpha; the road hands the
            // result back premultiplied.
            parameters.setConstant(kView, std::int32_t(0));
            HostImage const sum = render(false, kCVPixelFormatType_128RGBAFloat, 0);
            for (int y = 0; y < 37; ++y)
                for (int x = 0; x < 53; ++x) {
                    float const fa = fg.at(x, y)[3], ba = bg.at(x, y)[3];
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(sum.at(x, y)[c], (fg.at(x, y)[c] / fa + bg.at(x, y)[c] / ba) * fa, 2e-6) << x << "," << y;
                    ASSERT_NEAR(sum.at(x, y)[3], fa, 1e-6);
                }
            // The views "Foreground" and "Background": the pictures themselves.
            parameters.setConstant(kView, std::int32_t(1));
            EXPECT_LE(maxDifference(render(false, kCVPixelFormatType_128RGBAFloat, 0), fg), 1e-6);
            parameters.setConstant(kView, std::int32_t(2));
            EXPECT_LE(maxDifference(render(false, kCVPixelFormatType_128RGBAFloat, 0), bg), 1e-6);
        }
    }
}

}  // namespace

}  // namespace fxx::layerEffects_host_ocl_test
