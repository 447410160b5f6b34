// The Blur effect through the host's render road on a CPU engine that recycles its images: every
// quality, whole frames and tiles, edge modes and compare views give the pixels of the same
// renders on fresh, zeroed memory. The recycling engine's new images start as NaN and its idle
// images are turned into NaN before every render, so a pixel read before it is written shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/Effect.h"
#include "host/tests/GarbageEngine.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/HostRoad.h"

namespace fxx::multiBlur_recycled_test {

namespace {

using fxx::ID;
using fxx::headless::HostImage;
using fxx::test::usePrivateFolders;

// The service's preferences and log in a folder of this process, set before the first instance
// builds the plug-in context.

// Premultiplied, with alpha from half to whole.
HostImage picture(int w, int h) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            p[3] = float(128 + (x * 29 + y * 17) % 128) / 255.0f;
            for (int c = 0; c < 3; ++c) p[c] = p[3] * float((x * 11 + y * 5 + c * 40) % 97) / 96.0f;
        }
    return image;
}

TEST(MultiBlurRecycled, EveryQualityOnRecycledGarbageEqualsZeroedMemory) {
    struct Case {
        std::int32_t quality;   // box, pyramid, smoother, Gaussian
        std::int32_t edgeMode;  // transparent, repeat, reflect
        int tile;               // 0: the whole frame in one tile
        std::int32_t compare;   // 0 off, 1 side by side, 2 compare, 3 against the layer below
    } const cases[] = {
        {0, 1, 0, 0}, {0, 0, 17, 0}, {1, 2, 17, 0}, {1, 0, 0, 2},
        {2, 1, 0, 0}, {2, 2, 17, 3}, {3, 0, 0, 0},  {3, 0, 17, 1},
    };
    usePrivateFolders();
    // The engines outlive the instance, which keeps the last render's input.
    hosttest::GarbageEngine recycling(0xFF, std::uint64_t(1) << 28);
    hosttest::GarbageEngine zeroed(0x00, 0);
    fxx::headless::Host host;
    auto instance = host.createInstance("SLX_multiBlur");
    ASSERT_TRUE(instance->valid());
    ASSERT_TRUE(instance->addParameters());
    instance->timeline().setFrameRate(25, 1);
    instance->setClip(fxx::headless::Clip::still(picture(61, 43), 100));
    FxxPlug4::Driver const* driver = dynamic_cast<SLX_FxxEffect*>(instance->object().get())->driver();
    auto hostId = [&](char const* id) { return std::uint32_t(driver->findParam(ID(id))->hostId); };
    fxx::headless::ParameterStore& parameters = instance->parameters();
    parameters.setConstant(6, std::int32_t(3));  // GPU rendering off: the CPU engine
    parameters.setConstant(hostId("blur"), 120.0);
    parameters.setConstant(hostId("_cm.screen.wipe"), 40.0);

    PluginContext& context = *PluginContext::instance();
    for (Case const& c : cases) {
        SCOPED_TRACE("quality " + std::to_string(c.quality) + ", edge mode " + std::to_string(c.edgeMode) + ", tile " +
                     std::to_string(c.tile) + ", compare " + std::to_string(c.compare));
        parameters.setConstant(hostId("quality"), c.quality);
        parameters.setConstant(hostId("edgeMode"), c.edgeMode);
        parameters.setConstant(hostId("_cm.mode"), c.compare);
        fxx::headless::RenderRequest request;
        request.tileWidth = request.tileHeight = c.tile;
        hosttest::expectRecycledRendersMatch(*instance, request, context, zeroed, recycling);
    }
    EXPECT_GT(recycling.cache.storedSize(), 0u);
    EXPECT_LT(recycling.allocator.made(), zeroed.allocator.made());
}

}  // namespace

}  // namespace fxx::multiBlur_recycled_test
