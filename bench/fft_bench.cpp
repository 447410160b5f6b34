// FFTWUtil as the audio users run it (a 1-D real FFT of 4096 samples: Forward with its unitary
// scaling, plan and buffers reused) beside raw FFTW executing the same estimated plan on the same
// kind of buffers without any scaling. The helper should stay within 1.1x of raw FFTW.
//
// Beside them, the transforms the gradient-domain solver ("deband", "deblock") cannot do without,
// as a plain loop of OpenCV's two-dimensional DCT (cv::dct, flags 0 and DCT_INVERSE on a 512 x 512
// float plane, the one call imaging/DCT.cpp makes for a plane that size): one forward and one
// inverse per tile and channel, the 60 tiles of a 3840 x 2160 frame (kept boxes of 384 on the
// frame's grid: 10 x 6) times three channels, tiles taken by the threads one after another as the
// solver takes them, each thread on its own plane. BM_Dct512Pair is one pair on one thread.
//
//   build/bench/fft_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "imaging/FFTW.h"

namespace {

constexpr int kSize = 4096;

// The samples, made once; each run copies them in (the plans may destroy their input).
float const* samples() {
    static float const* data = [] {
        static float s[kSize];
        for (int i = 0; i < kSize; ++i) s[i] = std::sin(0.01f * float(i)) + 0.25f * std::cos(0.37f * float(i));
        return s;
    }();
    return data;
}
void fill(float* data) { std::memcpy(data, samples(), sizeof(float) * kSize); }

void BM_FFTWUtilForward4096(benchmark::State& state) {
    fxx::FFTW::get().init(nullptr);
    FFTWUtil fft;
    fft.Initialize(kSize, 1, 0, 0);
    for (auto _ : state) {
        fill(fft.SpaceBuf());
        fft.Forward();
        benchmark::DoNotOptimize(fft.FreqBuf()[1][0]);
    }
}

void BM_RawFFTWForward4096(benchmark::State& state) {
    float* in = fftwf_alloc_real(kSize);
    fftwf_complex* out = fftwf_alloc_complex(kSize / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_2d(1, kSize, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    for (auto _ : state) {
        fill(in);
        fftwf_execute_dft_r2c(plan, in, out);
        benchmark::DoNotOptimize(out[1][0]);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

constexpr int kBlock = 512;
constexpr int kTiles = 10 * 6;
constexpr int kChannels = 3;

// A plane of smooth values with some grain, the same for every run.
cv::Mat plane() {
    cv::Mat m(kBlock, kBlock, CV_32FC1);
    for (int y = 0; y < kBlock; ++y)
        for (int x = 0; x < kBlock; ++x) m.at<float>(y, x) = 0.001f * float(x + 2 * y) + 0.01f * float((x * 7 + y * 13) % 5);
    return m;
}

void BM_Dct512Pair(benchmark::State& state) {
    cv::Mat const source = plane();
    cv::Mat m = source.clone();
    for (auto _ : state) {
        cv::dct(m, m, 0);
        cv::dct(m, m, cv::DCT_INVERSE);
        benchmark::DoNotOptimize(m.ptr<float>(0)[1]);
    }
}

void BM_Dct512FrameTiles(benchmark::State& state) {
    int const threads = std::max(1, std::min(kTiles, fxx::Parallel::hardwareThreads()));
    cv::Mat const source = plane();
    std::vector<cv::Mat> planes;
    for (int i = 0; i < threads; ++i) planes.push_back(source.clone());
    for (auto _ : state) {
        std::atomic<int> next{0};
        fxx::Parallel::forEachTask(threads, [&](int worker) {
            cv::Mat& m = planes[std::size_t(worker)];
            for (int tile = next++; tile < kTiles; tile = next++) {
                for (int ch = 0; ch < kChannels; ++ch) {
                    cv::dct(m, m, 0);
                    cv::dct(m, m, cv::DCT_INVERSE);
                }
            }
        });
        benchmark::DoNotOptimize(planes[0].ptr<float>(0)[1]);
    }
    state.counters["threads"] = threads;
    state.counters["transforms"] = 2 * kTiles * kChannels;
}

}  // namespace

BENCHMARK(BM_FFTWUtilForward4096);
BENCHMARK(BM_RawFFTWForward4096);
BENCHMARK(BM_Dct512Pair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dct512FrameTiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
