// FFTWUtil as the audio users run it (a 1-D real FFT of 4096 samples: Forward with its unitary
// scaling, plan and buffers reused) beside raw FFTW executing the same estimated plan on the same
// kind of buffers without any scaling. The helper should stay within 1.1x of raw FFTW.
//
//   build/bench/fft_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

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

}  // namespace

BENCHMARK(BM_FFTWUtilForward4096);
BENCHMARK(BM_RawFFTWForward4096);
BENCHMARK_MAIN();
