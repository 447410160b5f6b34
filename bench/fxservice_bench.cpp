// The Blur effect ("multiBlur", Gaussian quality, blur 20) rendered through the headless host as
// fxservice renders each frame of a sequence, on a 3840 x 2160 frame already in memory: the frame
// as a surface of the tile format the host hands the service (float tiles, as for EXR files; 8-bit
// tiles, as for JPEG files), the destination memory reused from frame to frame. bench/fxservice-speed
// sets 24 of these renders beside fxservice rendering 24 EXR files into EXR files.
//
//   build-release/bench/fxservice_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>

#include "host/fxservice/Effects.h"
#include "host/fxservice/TestCard.h"
#include "outside/headless/HeadlessHost.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

struct Road {
    fxx::headless::Host host;
    std::optional<fxservice::EffectSession> session;

    Road() {
        // Private user folders for the service's preferences and log.
        char name[] = "/tmp/fxservice-bench-XXXXXX";
        std::string const folder = mkdtemp(name) ? name : "/tmp";
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        std::string error;
        session = fxservice::openEffect(host, "multiBlur", &error);
        if (!session) return;
        fxservice::setParameter(*session, "blur=20", &error);
        fxservice::setParameter(*session, "quality=Gaussian", &error);
        session->instance->parameters().setConstant(6, std::int32_t(3));  // --engine cpu
        fxservice::renderOnTheCpu();
        session->instance->timeline().setFrameRate(25, 1);
    }
};

void render(benchmark::State& state, OSType format) {
    static Road road;
    if (!road.session) {
        state.SkipWithError("the Blur effect cannot be opened");
        return;
    }
    IOSurfaceRef const frame = fxservice::testCard(format, kWidth, kHeight);
    road.session->instance->setClip(fxx::headless::Clip::surfaces([frame](std::int64_t) { return frame; }, 1 << 20));
    fxx::headless::RenderRequest request;
    request.format = format;
    request.keepSurface = true;
    for (auto _ : state) {
        fxx::headless::RenderResult result = road.session->instance->render(request);
        if (!result.ok) {
            state.SkipWithError("render failed");
            return;
        }
        request.reuse = result.surface;  // as the pipeline's output memory comes back
        benchmark::ClobberMemory();
    }
}

void BM_BlurOnFloatTilesInMemory(benchmark::State& state) { render(state, kCVPixelFormatType_128RGBAFloat); }
void BM_BlurOn8BitTilesInMemory(benchmark::State& state) { render(state, kCVPixelFormatType_32BGRA); }

BENCHMARK(BM_BlurOnFloatTilesInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BlurOn8BitTilesInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
