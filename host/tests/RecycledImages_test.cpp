// Renders on a CPU engine that recycles its images give the pixels of renders on fresh, zeroed
// memory: the render road (tiles in and out, resized second inputs, the compare view) writes
// every pixel it reads. The recycling engine's new images start as NaN and its idle images are
// turned into NaN before every render.
#include <gtest/gtest.h>

#include <cstring>

#include "host/Effect.h"
#include "host/tests/GarbageEngine.h"
#include "outside/headless/HeadlessHost.h"

namespace fxx::RecycledImages_test {

using fxx::ID;
using fxx::headless::Clip;
using fxx::headless::HostImage;
using fxx::headless::RenderRequest;
using fxx::headless::RenderResult;

namespace {

HostImage picture(int w, int h, int seed) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            p[3] = float(96 + (x * 37 + y * 11 + seed) % 160) / 256.0f;
            for (int c = 0; c < 3; ++c) p[c] = p[3] * float((x * 7 + y * 13 + c * 29 + seed) % 64) / 64.0f;
        }
    return image;
}

struct Case {
    char const* what;
    char const* effect;
    std::int32_t compareMode;  // 0 off, 1 side by side, 3 against the layer below, 4 against a layer
    int tile;                  // 0: the whole frame in one tile
};

TEST(RecycledImages, RendersOnRecycledGarbageEqualRendersOnZeroedMemory) {
    Case const cases[] = {
        {"red, whole", "SLX_scanlineTexture", 0, 0},
        {"red beside its source, tiles", "SLX_scanlineTexture", 1, 13},
        {"red against the layer below", "SLX_scanlineTexture", 3, 0},
        {"other frame against a smaller layer, tiles", "SLX_splitField", 4, 11},
        {"other frame beside its source", "SLX_splitField", 1, 0},
    };
    std::vector<HostImage> frames;
    for (int n = 0; n < 4; ++n) frames.push_back(picture(37, 23, n * 5));

    // The engines outlive every instance (an instance keeps its last render's input).
    hosttest::GarbageEngine recycling(0xFF, std::uint64_t(1) << 28);
    hosttest::GarbageEngine zeroed(0x00, 0);
    fxx::headless::Host host;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto instance = host.createInstance(c.effect);
        ASSERT_TRUE(instance->valid());
        ASSERT_TRUE(instance->addParameters());
        instance->timeline().setFrameRate(25, 1);
        instance->setClip(Clip::sequence(frames));
        auto* effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        if (FxxPlug4::Driver::Param const* source = effect->driver()->findParam(ID("source")))
            instance->bindImageParameter(std::uint32_t(source->hostId), Clip::still(picture(9, 5, 3), 100));
        instance->bindImageParameter(4008, Clip::still(picture(17, 9, 7), 100));
        instance->parameters().setConstant(6, std::int32_t(3));  // GPU rendering off: the CPU engine
        instance->parameters().setConstant(4002, c.compareMode);
        instance->parameters().setConstant(4003, 40.0);
        RenderRequest request;
        request.time = CMTimeMake(2, 25);
        request.tileWidth = request.tileHeight = c.tile;

        PluginContext& context = *PluginContext::instance();
        hosttest::expectRecycledRendersMatch(*instance, request, context, zeroed, recycling);
    }
    // The renders did recycle: far fewer images were made than asked for.
    EXPECT_GT(recycling.cache.storedSize(), 0u);
    EXPECT_LT(recycling.allocator.made(), zeroed.allocator.made());
}

}  // namespace

}  // namespace fxx::RecycledImages_test
