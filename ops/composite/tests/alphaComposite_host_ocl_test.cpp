// The Alpha Composite effect through the host's render road: the clip under the effect is the
// foreground, the "background" layer parameter names the background. On the CPU engine and with
// OpenCL, whole frames and tiles, in float and 8-bit tiles: tiles equal whole frames on each
// engine, the engines agree, and the Normal mode gives the premultiplied over of the two pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "framework/Layers.h"
#include "host/Effect.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/HostRoad.h"

namespace fxx::alphaComposite_host_ocl_test {

namespace {

using fxx::ID;
using fxx::headless::Clip;
using fxx::headless::HostImage;
using fxx::test::usePrivateFolders;
using fxx::test::maxDifference;
using fxx::test::kGpuRendering;
using fxx::test::hostPicture;

// The service's preferences and log in a folder of this process, set before the first instance
// builds the plug-in context; the machine's OpenCL device is a CPU device.

TEST(AlphaCompositeEffect, RendersBothLayersOnBothEnginesWholeAndInTiles) {
    usePrivateFolders();
    fxx::headless::Host host;
    auto instance = host.createInstance("SLX_alphaComposite");
    ASSERT_TRUE(instance->valid());
    ASSERT_TRUE(instance->addParameters());
    instance->timeline().setFrameRate(25, 1);
    HostImage const fg = hostPicture(53, 37, 1), bg = hostPicture(53, 37, 7);
    instance->setClip(Clip::still(fg, 100));
    FxxPlug4::Driver const* driver = dynamic_cast<SLX_FxxEffect*>(instance->object().get())->driver();
    auto hostId = [&](char const* id) { return std::uint32_t(driver->findParam(ID(id))->hostId); };
    instance->bindImageParameter(hostId("background"), Clip::still(bg, 100));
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

    // Normal: the premultiplied over.
    HostImage const over = render(false, kCVPixelFormatType_128RGBAFloat, 0);
    ASSERT_EQ(over.width, 53);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 53; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(over.at(x, y)[c], fg.at(x, y)[c] + bg.at(x, y)[c] * (1 - fg.at(x, y)[3]), 2e-6) << x << "," << y;

    for (char const* mode : {"Normal", "Overlay", "Hue", "Stencil"}) {
        SCOPED_TRACE(mode);
        std::int32_t index = 0;
        while (fxx::kit::blendModeItems()[std::size_t(index)] != mode) ++index;
        parameters.setConstant(hostId("mode"), index);
        parameters.setConstant(hostId("opacity"), 80.0);
        // On the OpenCL road the host hands the layer parameter's picture over in half floats (its
        // default precision): 2e-3 of full scale, plus a step of 8-bit tiles.
        for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA}) {
            double const engines = 2e-3 + (format == kCVPixelFormatType_32BGRA ? 1.0 / 255 : 0.0);
            HostImage const whole = render(false, format, 0);
            EXPECT_LE(maxDifference(render(false, format, 16), whole), 1e-6);
            HostImage const onDevice = render(true, format, 0);
            EXPECT_LE(maxDifference(onDevice, whole), engines);
            EXPECT_LE(maxDifference(render(true, format, 16), onDevice), 1e-6);
        }
    }
}

}  // namespace

}  // namespace fxx::alphaComposite_host_ocl_test
