// The keyer engine's three 16-bit per-pixel keys over a 3840x2160 green-screen plate on one
// thread (the engine's frame routines split a frame into shares; this measures one share's
// work), beside OpenCV's cv::transform with a 4x4 matrix over the same 16-bit four-channel plate
// on one thread in the same run. Target: each key within 4x the transform.
//
//   build/bench/keyer_engine_bench [--benchmark_filter=...]
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/Mutex.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace {

using namespace fxx::corvale;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kPixels = kWidth * kHeight;

// A green backing with grain, a grey-and-skin subject in the middle and a soft edge between.
struct Plate {
    std::vector<pixeli> fg = std::vector<pixeli>(kPixels);
    std::vector<pixeli> bg = std::vector<pixeli>(kPixels);
    std::vector<pixeli> out = std::vector<pixeli>(kPixels);
    cv::Mat mat = cv::Mat(kHeight, kWidth, CV_16UC4);
    cv::Mat matOut = cv::Mat(kHeight, kWidth, CV_16UC4);

    Plate() {
        std::mt19937 rng(1);
        std::normal_distribution<float> grain(0, std::getenv("GRAIN") ? std::atof(std::getenv("GRAIN")) : 700);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                double dx = (x - kWidth / 2) / 900.0, dy = (y - kHeight / 2) / 800.0;
                double cover = std::clamp((1.0 - std::sqrt(dx * dx + dy * dy)) * 8.0, 0.0, 1.0);
                float subject[3] = {x % 200 < 100 ? 42000.f : 30000.f, x % 200 < 100 ? 30000.f : 30000.f, 26000.f};
                float backing[3] = {4000, 48000, 6000};
                uint16_t c[3];
                for (int i = 0; i < 3; ++i)
                    c[i] = uint16_t(std::clamp(float(backing[i] + cover * (subject[i] - backing[i])) + grain(rng), 0.f, 65535.f));
                fg[size_t(y) * kWidth + x] = {c[0], c[1], c[2], 65535};
                bg[size_t(y) * kWidth + x] = {uint16_t(x * 17), uint16_t(y * 29), 20000, 65535};
            }
        }
        std::memcpy(mat.data, fg.data(), sizeof(pixeli) * kPixels);
        matOut.setTo(0);  // its pages touched before the first measured run, as `out`'s are
    }
};

Plate& plate() {
    static Plate p;
    return p;
}

fixcoef record(uint32_t flags) {
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 4000;
    k.center[1] = 48000;
    k.center[2] = 6000;
    k.flags = flags;
    for (int a = 0; a < kAxisCount; ++a) {
        k.shape_in[a] = 6000;
        k.shape_mid[a] = 18000;
        k.shape_out[a] = 30000;
    }
    fxx::Mutex::ScopedLock lock(corvaleLock());
    g_corvRt()->initialize(&k);
    g_corvRtPlus()->initialize(&k);
    return k;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 8); }

void runKey(benchmark::State& state, uint32_t flags) {
    Plate& p = plate();
    fixcoef k = record(flags);
    // An RT record's render holds the engine's lock from its begin to the end of its key.
    fxx::Mutex::ScopedLock lock(corvaleLock());
    corvcoef_begin(&k);
    for (auto _ : state) {
        k.proc16(p.fg.data(), p.fg.data(), p.bg.data(), nullptr, p.out.data(), kPixels, &k);
        benchmark::DoNotOptimize(p.out.data());
    }
    corvcoef_finish(&k);
    setBytes(state);
}

void BM_Classic_1_0_0_fxx(benchmark::State& state) { runKey(state, CF_CLASSIC1); }
BENCHMARK(BM_Classic_1_0_0_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_RT_fxx(benchmark::State& state) { runKey(state, CF_RT); }
BENCHMARK(BM_RT_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_RTPlus_fxx(benchmark::State& state) { runKey(state, CF_RTPLUS); }
BENCHMARK(BM_RTPlus_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Transform4x4_opencv(benchmark::State& state) {
    Plate& p = plate();
    cv::Matx44f m(0.9f, 0.05f, 0.05f, 0, 0.1f, 0.8f, 0.1f, 0, 0.05f, 0.05f, 0.9f, 0, 0, 0, 0, 1);
    for (auto _ : state) {
        cv::transform(p.mat, p.matOut, m);
        benchmark::DoNotOptimize(p.matOut.data);
    }
    setBytes(state);
}
BENCHMARK(BM_Transform4x4_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    cv::setNumThreads(1);  // the keys run on one thread here: so does the peer
    std::printf("keys and cv::transform on one thread each\n");
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary (3840x2160 16-bit RGBA, one thread):\n");
    peerbench::printLimit(reporter, "corvproc_1_0_0 vs cv::transform 4x4", "BM_Classic_1_0_0_fxx", "BM_Transform4x4_opencv", 4.0);
    peerbench::printLimit(reporter, "corvproc_rt vs cv::transform 4x4", "BM_RT_fxx", "BM_Transform4x4_opencv", 4.0);
    peerbench::printLimit(reporter, "corvproc_rtplus vs cv::transform 4x4", "BM_RTPlus_fxx", "BM_Transform4x4_opencv", 4.0);
    peerbench::finish();
    return 0;
}
