// The Lens Blur ML effect through the host's render road, in process (the service program does not
// carry it yet): a clip, a depth layer bound to "zmap.zmap", every declared output through the
// host's "View" menu, on the CPU engine and with OpenCL, whole frames and tiles. Tiles equal the
// whole frame on each engine and the engines agree within the FFT convolution's float error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/Effect.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/HostRoad.h"

namespace fxx::lensBlur_host_ocl_test {

namespace {

using fxx::ID;
using fxx::headless::Clip;
using fxx::headless::HostImage;
using fxx::test::usePrivateFolders;
using fxx::test::maxDifference;
using fxx::test::kGpuRendering;
using fxx::test::kView;

HostImage picture(int w, int h, int seed) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            p[3] = 1;
            for (int c = 0; c < 3; ++c)
                p[c] = 0.5f + 0.4f * std::sin(float(x * (c + 2) + y * 3 + seed) * 0.13f);
        }
    return image;
}

TEST(LensBlurEffect, RendersEveryViewOnBothEnginesWholeAndInTiles) {
    usePrivateFolders();
    fxx::headless::Host host;
    auto instance = host.createInstance("SLX_lensBlur");
    ASSERT_TRUE(instance->valid());
    ASSERT_TRUE(instance->addParameters());
    instance->timeline().setFrameRate(25, 1);
    instance->setClip(Clip::still(picture(64, 40, 1), 100));
    FxxPlug4::Driver const* driver = dynamic_cast<SLX_FxxEffect*>(instance->object().get())->driver();
    auto hostId = [&](char const* id) { return std::uint32_t(driver->findParam(ID(id))->hostId); };
    fxx::headless::ParameterStore& parameters = instance->parameters();
    instance->bindImageParameter(hostId("zmap.zmap"), Clip::still(picture(64, 40, 9), 100));
    parameters.setConstant(hostId("irisScale"), 60.0);

    auto render = [&](bool gpu, int tile) {
        parameters.setConstant(kGpuRendering, std::int32_t(gpu ? 0 : 3));
        fxx::headless::RenderRequest r;
        r.format = kCVPixelFormatType_128RGBAFloat;
        r.tileWidth = r.tileHeight = tile;
        fxx::headless::RenderResult result = instance->render(r);
        EXPECT_TRUE(result.ok) << result.failure;
        return result.image;
    };

    for (std::int32_t type : {0, 2}) {
        parameters.setConstant(hostId("zmap.type"), type);
        std::vector<HostImage> views;
        for (std::int32_t view = 0; view < 6; ++view) {
            SCOPED_TRACE(::testing::Message() << "map type " << type << " view " << view);
            parameters.setConstant(kView, view);
            HostImage const whole = render(false, 0);
            ASSERT_EQ(whole.width, 64);
            EXPECT_LE(maxDifference(render(false, 16), whole), 1e-5);
            HostImage const onDevice = render(true, 0);
            EXPECT_LE(maxDifference(onDevice, whole), 2e-3);
            EXPECT_LE(maxDifference(render(true, 16), onDevice), 1e-5);
            views.push_back(whole);
        }
        // The menu chooses the output: the iris, the noise and the noisy iris are pictures of
        // their own; with a depth layer so are the depth and focus maps.
        for (std::size_t v : {1u, 4u, 5u}) EXPECT_GT(maxDifference(views[v], views[0]), 0.1) << v;
        if (type == 2) {
            for (std::size_t v : {2u, 3u}) EXPECT_GT(maxDifference(views[v], views[0]), 0.1) << v;
        }
    }
}

}  // namespace

}  // namespace fxx::lensBlur_host_ocl_test
