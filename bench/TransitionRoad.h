#pragma once
// A transition effect on the host's road for the benchmarks: two 8-bit source tiles (the outgoing
// clip and the "background" layer) in, the effect at the middle of a 25-frame transition on the
// CPU, an 8-bit destination tile out; the surfaces made once. The pictures are the caller's 8-bit
// premultiplied B, G, R, A frames.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/Effect.h"
#include "image/Image.h"
#include "platform/headless/HeadlessHost.h"

namespace benchsupport {

struct TransitionRoad {
    std::string folder;
    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    std::vector<FxImageTile> sources;
    FxImageTile destination;
    CMTime middle;

    // `settings`: host parameter values by the effect's parameter identifier.
    TransitionRoad(char const* effect, fxx::Image const& outgoing, fxx::Image const& incoming,
                   std::vector<std::pair<char const*, fxx::headless::ParameterValue>> const& settings = {}) {
        int const width = outgoing.size.width, height = outgoing.size.height;
        char name[] = "/tmp/transitions-bench-XXXXXX";
        folder = mkdtemp(name) ? name : "/tmp";
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        instance = host.createInstance(std::string("SLX_") + effect);
        instance->addParameters();
        instance->timeline().setFrameRate(25, 1);
        instance->timeline().effectDuration = CMTimeMake(25, 25);
        middle = instance->timeline().frameTime(12);
        FxRect const rect{0, 0, width, height};
        std::optional<FxMatrix44> const identity = FxMatrix44::scale(1.0, 1.0);
        std::vector<fxx::headless::HostImage> pictures;
        for (fxx::Image const* bytes : {&outgoing, &incoming}) {
            fxx::headless::HostImage picture(width, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    std::uint8_t const* p = bytes->pixel(x, y);
                    float* q = picture.at(x, y);
                    q[0] = p[2] / 255.0f, q[1] = p[1] / 255.0f, q[2] = p[0] / 255.0f, q[3] = p[3] / 255.0f;
                }
            FxImageTile tile;
            tile.setImagePixelBounds(rect);
            tile.setTilePixelBounds(rect);
            tile.setPixelTransform(identity);
            tile.setIOSurface(fxx::headless::makeTileSurface(picture, rect, kCVPixelFormatType_32BGRA));
            sources.push_back(tile);
            pictures.push_back(std::move(picture));
        }
        destination.setImagePixelBounds(rect);
        destination.setTilePixelBounds(rect);
        destination.setPixelTransform(identity);
        destination.setIOSurface(IOSurfaceCreate({std::size_t(width), std::size_t(height), kCVPixelFormatType_32BGRA}));
        instance->setClip(fxx::headless::Clip::still(pictures[0], 100));
        instance->bindImageParameter(hostId("background"), fxx::headless::Clip::still(pictures[1], 100));
        for (auto const& [id, value] : settings) instance->parameters().setConstant(hostId(id), value);
        instance->parameters().setConstant(6, std::int32_t(3));  // GPU rendering off: the CPU
    }

    std::uint32_t hostId(char const* id) const {
        auto* effectObject = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        auto const* param = effectObject->driver()->findParam(fxx::ID(id));
        return param ? std::uint32_t(param->hostId) : 0;
    }

    void run(benchmark::State& state) {
        std::optional<fxx::platform::Bytes> const pluginState = instance->pluginState(middle);
        FxTileableEffect* effect = instance->effect();
        std::vector<FxImageTileRequest> requests;
        FxRect rect;
        if (!pluginState || !effect->scheduleInputs(&requests, *pluginState, middle, nullptr) ||
            !effect->destinationImageRect(&rect, sources, destination, *pluginState, middle, nullptr)) {
            state.SkipWithError("the effect did not set up its render");
            return;
        }
        for (auto _ : state) {
            if (!effect->renderDestinationImage(destination, sources, *pluginState, middle, nullptr)) {
                state.SkipWithError("render failed");
                return;
            }
            benchmark::ClobberMemory();
        }
    }
};

}  // namespace benchsupport
