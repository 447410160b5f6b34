// The keyer engine's three 16-bit per-pixel keys over a 3840x2160 green-screen plate on one
// thread (the engine's frame routines split a frame into shares; this measures one share's
// work), beside OpenCV's cv::transform with a 4x4 matrix over the same 16-bit four-channel plate
// on one thread in the same run. Target: each key within 4x the transform.
//
// Then, on all threads: the float frame key `doCorvProc_Float` beside its per-pixel key alone
// (target: within 1.25x), the float colour defocus at radius 30 beside cv::GaussianBlur at
// sigma 10, and the 16-bit box blur of grain removal (fraction 0.03) beside cv::blur with the
// same window and clamp-to-edge border (targets: no slower than the peer).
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

#include <opencv2/imgproc.hpp>

#include "core/Mutex.h"
#include "core/Parallel.h"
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

// ---- All threads: frame key, defocus and box blur --------------------------------------------

// The plate as float pixels, the frame key's output, and the plate's packed 16-bit RGB.
struct FloatPlate {
    std::vector<pixelf> in = std::vector<pixelf>(kPixels);
    std::vector<pixelf> out = std::vector<pixelf>(kPixels);
    std::vector<pixelf> work = std::vector<pixelf>(kPixels);
    cv::Mat mat = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat matOut = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat rgb16 = cv::Mat(kHeight, kWidth, CV_16UC3);
    cv::Mat rgb16Out = cv::Mat(kHeight, kWidth, CV_16UC3);
    FloatPlate() {
        Plate& p = plate();
        for (int i = 0; i < kPixels; ++i) {
            in[size_t(i)] = {float(p.fg[size_t(i)].r), float(p.fg[size_t(i)].g), float(p.fg[size_t(i)].b), 65535.0f};
            auto* c = rgb16.ptr<uint16_t>(0) + size_t(i) * 3;
            c[0] = p.fg[size_t(i)].r, c[1] = p.fg[size_t(i)].g, c[2] = p.fg[size_t(i)].b;
        }
        std::memcpy(mat.data, in.data(), sizeof(pixelf) * kPixels);
        std::memcpy(work.data(), in.data(), sizeof(pixelf) * kPixels);
        out.assign(kPixels, pixelf{0, 0, 0, 0});
        matOut.setTo(0);
        rgb16Out.setTo(0);
    }
};

FloatPlate& floatPlate() {
    static FloatPlate p;
    return p;
}

// Every thread for the engine and OpenCV while one of these runs.
struct AllThreads {
    AllThreads() {
        setCorvaleRenderThreads(peerbench::threads);
        cv::setNumThreads(peerbench::threads);
    }
    ~AllThreads() {
        setCorvaleRenderThreads(1);
        cv::setNumThreads(1);
    }
};

void setFloatBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 16); }

void BM_FrameKeyFloat_fxx(benchmark::State& state) {
    FloatPlate& p = floatPlate();
    AllThreads all;
    fixcoef k = record(CF_NOBG | CF_CHANLIMIT);
    corvcoef_begin(&k);
    for (auto _ : state) {
        doCorvProc_Float(p.in.data(), p.out.data(), nullptr, nullptr, kWidth, kHeight, 65535.0f, &k, nullptr);
        benchmark::DoNotOptimize(p.out.data());
    }
    corvcoef_finish(&k);
    setFloatBytes(state);
}
BENCHMARK(BM_FrameKeyFloat_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same pixels keyed by the per-pixel key alone, split over the same threads.
void BM_PixelKeyFloat_fxx(benchmark::State& state) {
    FloatPlate& p = floatPlate();
    AllThreads all;
    fixcoef k = record(CF_NOBG | CF_CHANLIMIT);
    corvcoef_begin(&k);
    int const T = peerbench::threads;
    for (auto _ : state) {
        fxx::Parallel::forEachTask(T, [&](int i) {
            int const b = int(int64_t(kPixels) * i / T), e = int(int64_t(kPixels) * (i + 1) / T);
            super_corvproc(p.in.data() + b, nullptr, p.in.data() + b, nullptr, nullptr, p.out.data() + b, e - b, &k);
        });
        benchmark::DoNotOptimize(p.out.data());
    }
    corvcoef_finish(&k);
    setFloatBytes(state);
}
BENCHMARK(BM_PixelKeyFloat_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_DefocusFloat30_fxx(benchmark::State& state) {
    FloatPlate& p = floatPlate();
    AllThreads all;
    for (auto _ : state) {
        doDefocus_float(p.work.data(), kWidth, kHeight, 30);
        benchmark::DoNotOptimize(p.work.data());
    }
    setFloatBytes(state);
}
BENCHMARK(BM_DefocusFloat30_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_GaussianBlurSigma10_opencv(benchmark::State& state) {
    FloatPlate& p = floatPlate();
    AllThreads all;
    for (auto _ : state) {
        cv::GaussianBlur(p.mat, p.matOut, cv::Size(0, 0), 10.0, 10.0, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(p.matOut.data);
    }
    setFloatBytes(state);
}
BENCHMARK(BM_GaussianBlurSigma10_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_BoxBlurRGB16_fxx(benchmark::State& state) {
    FloatPlate& p = floatPlate();
    AllThreads all;
    for (auto _ : state) {
        boxBlurRGB16(0.03f, p.rgb16.ptr<uint16_t>(0), p.rgb16Out.ptr<uint16_t>(0), kWidth, kHeight);
        benchmark::DoNotOptimize(p.rgb16Out.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 6);
}
BENCHMARK(BM_BoxBlurRGB16_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_BoxBlurRGB16_opencv(benchmark::State& state) {
    FloatPlate& p = floatPlate();
    AllThreads all;
    // The grain removal's window at fraction 0.03: radii 57 and 32 on 3840x2160.
    int const rh = int(float((kWidth >> 1) - 1) * 0.03f), rv = int(float((kHeight >> 1) - 1) * 0.03f);
    for (auto _ : state) {
        cv::blur(p.rgb16, p.rgb16Out, cv::Size(2 * rh + 1, 2 * rv + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(p.rgb16Out.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 6);
}
BENCHMARK(BM_BoxBlurRGB16_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    cv::setNumThreads(1);  // the keys run on one thread here: so does the peer
    std::printf("keys and cv::transform on one thread each; frame key, defocus and box blur on all threads\n");
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary (3840x2160 16-bit RGBA, one thread):\n");
    peerbench::printLimit(reporter, "corvproc_1_0_0 vs cv::transform 4x4", "BM_Classic_1_0_0_fxx", "BM_Transform4x4_opencv", 4.0);
    peerbench::printLimit(reporter, "corvproc_rt vs cv::transform 4x4", "BM_RT_fxx", "BM_Transform4x4_opencv", 4.0);
    peerbench::printLimit(reporter, "corvproc_rtplus vs cv::transform 4x4", "BM_RTPlus_fxx", "BM_Transform4x4_opencv", 4.0);
    std::printf("\nSummary (3840x2160, all %d threads):\n", peerbench::threads);
    peerbench::printLimit(reporter, "doCorvProc_Float vs its per-pixel key", "BM_FrameKeyFloat_fxx", "BM_PixelKeyFloat_fxx", 1.25);
    peerbench::printLimit(reporter, "doDefocus_float r30 vs GaussianBlur s10", "BM_DefocusFloat30_fxx", "BM_GaussianBlurSigma10_opencv", 1.0);
    peerbench::printLimit(reporter, "boxBlurRGB16 0.03 vs cv::blur", "BM_BoxBlurRGB16_fxx", "BM_BoxBlurRGB16_opencv", 1.0);
    peerbench::finish();
    return 0;
}
