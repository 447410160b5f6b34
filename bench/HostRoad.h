#pragma once
// The host road for effect benchmarks: the service's effect class renders one destination tile
// from 8-bit source tiles into an 8-bit destination tile on the CPU, the surfaces made once (what
// the host hands over and takes back). The first picture is the effect's clip; the others are
// bound to the image parameters named for them (a transition's "background").
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Effect.h"
#include "image/Image.h"
#include "outside/headless/HeadlessHost.h"
#include "platform/iosurface/IOSurface.h"

namespace benchsupport {

// The roads' user folders, removed when the program ends: most benches keep their roads for the
// whole run (made once, never destroyed), and their folders would otherwise pile up in /tmp.
struct RoadFolders {
    std::vector<std::string> paths;
    ~RoadFolders() {
        for (std::string const& path : paths) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};
inline RoadFolders& roadFolders() {
    static RoadFolders folders;
    return folders;
}

struct HostRoad {
    std::string folder;
    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    std::vector<FxImageTile> sources;
    FxImageTile destination;
    CMTime time = kCMTimeZero;

    // `frames` are premultiplied 8-bit B, G, R, A pictures of one size; `layers` names the image
    // parameters that take the second picture on. With `duration` frames the effect renders its
    // middle frame. The tiles hold `format` pixels (8-bit B, G, R, A unless asked otherwise).
    HostRoad(char const* effect, std::vector<fxx::Image const*> const& frames, std::vector<char const*> const& layers = {},
             int duration = 0, OSType format = kCVPixelFormatType_32BGRA) {
        std::vector<fxx::headless::HostImage> pictures;
        for (fxx::Image const* frame : frames) {
            int const width = frame->size.width, height = frame->size.height;
            fxx::headless::HostImage picture(width, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    std::uint8_t const* p = frame->pixel(x, y);
                    float* q = picture.at(x, y);
                    q[0] = p[2] / 255.0f, q[1] = p[1] / 255.0f, q[2] = p[0] / 255.0f, q[3] = p[3] / 255.0f;
                }
            pictures.push_back(std::move(picture));
        }
        setUp(effect, pictures, layers, duration, format);
    }
    // The same from one float RGBA picture as it is (values beyond 0..1 kept), in float tiles.
    HostRoad(char const* effect, fxx::headless::HostImage const& picture) {
        setUp(effect, {picture}, {}, 0, kCVPixelFormatType_128RGBAFloat);
    }
    // Float pictures as they are, the first the clip, the others bound to the layers, in float tiles.
    HostRoad(char const* effect, std::vector<fxx::headless::HostImage> const& pictures, std::vector<char const*> const& layers) {
        setUp(effect, pictures, layers, 0, kCVPixelFormatType_128RGBAFloat);
    }

    // The instance goes before its user folders.
    ~HostRoad() {
        instance.reset();
        std::error_code ignored;
        if (folder != "/tmp") std::filesystem::remove_all(folder, ignored);
    }
    HostRoad(HostRoad const&) = delete;
    HostRoad& operator=(HostRoad const&) = delete;

    // The host's identifier of the effect's parameter.
    std::uint32_t hostId(char const* parameter) {
        auto* effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        return std::uint32_t(effect->driver()->findParam(fxx::ID(parameter))->hostId);
    }

    // Renders the destination tile on every iteration. The road's first render is not timed: it
    // touches the fresh surfaces' pages and sets up what later renders reuse (over a second for
    // some effects), which a run's one-iteration first batch would otherwise report. With `fresh`,
    // one byte of every source tile changes before each render (outside the timing), so that
    // nothing an effect keeps by its sources' content is found from an earlier render.
    void run(benchmark::State& state, bool fresh = false) {
        std::optional<fxx::platform::Bytes> const pluginState = instance->pluginState(time);
        FxTileableEffect* effect = instance->effect();
        std::vector<FxImageTileRequest> requests;
        FxRect rect;
        if (!pluginState || !effect->scheduleInputs(&requests, *pluginState, time, nullptr) ||
            !effect->destinationImageRect(&rect, sources, destination, *pluginState, time, nullptr)) {
            state.SkipWithError("the effect did not set up its render");
            return;
        }
        if (!warmed) {
            warmed = true;
            effect->renderDestinationImage(destination, sources, *pluginState, time, nullptr);
        }
        for (auto _ : state) {
            if (fresh) {
                state.PauseTiming();
                for (FxImageTile const& tile : sources) static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(tile.ioSurface()))[0] ^= 1;
                state.ResumeTiming();
            }
            if (!effect->renderDestinationImage(destination, sources, *pluginState, time, nullptr)) {
                state.SkipWithError("render failed");
                return;
            }
            benchmark::ClobberMemory();
        }
    }

private:
    bool warmed = false;
    void setUp(char const* effect, std::vector<fxx::headless::HostImage> const& pictures,
               std::vector<char const*> const& layers, int duration, OSType format) {
        // Private user folders for the service's preferences and log.
        char name[] = "/tmp/fxx-bench-XXXXXX";
        folder = mkdtemp(name) ? name : "/tmp";
        if (folder != "/tmp") roadFolders().paths.push_back(folder);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        IOSurfaceSetContentChecks(false);  // as the service program runs
        instance = host.createInstance(std::string("SLX_") + effect);
        instance->addParameters();
        instance->timeline().setFrameRate(25, 1);
        if (duration > 0) {
            instance->timeline().effectDuration = CMTimeMake(duration, 25);
            time = instance->timeline().frameTime(duration / 2);
        }
        int const width = pictures.front().width, height = pictures.front().height;
        FxRect const rect{0, 0, width, height};
        std::optional<FxMatrix44> const identity = FxMatrix44::scale(1.0, 1.0);
        auto bounds = [&](FxImageTile& tile) {
            tile.setImagePixelBounds(rect);
            tile.setTilePixelBounds(rect);
            tile.setPixelTransform(identity);
        };
        for (fxx::headless::HostImage const& picture : pictures) {
            FxImageTile tile;
            bounds(tile);
            tile.setIOSurface(fxx::headless::makeTileSurface(picture, rect, format));
            sources.push_back(tile);
        }
        bounds(destination);
        destination.setIOSurface(IOSurfaceCreate({std::size_t(width), std::size_t(height), format}));
        instance->setClip(fxx::headless::Clip::still(pictures[0], 100));
        for (std::size_t i = 0; i < layers.size() && i + 1 < pictures.size(); ++i)
            instance->bindImageParameter(hostId(layers[i]), fxx::headless::Clip::still(pictures[i + 1], 100));
        instance->parameters().setConstant(6, std::int32_t(3));  // GPU rendering off: the CPU
    }
};

}  // namespace benchsupport
