// Philox white noise over a 3840x2160 one-channel float frame (PhiloxRandFloat of a per-pixel
// seed), beside Random123's Philox4x32-10 filling the same buffer with the same counters, keys
// and float conversion, on the same row bands. Our fill should be no slower than the peer's.
// Arguments: 0 for one thread, 1 for every hardware thread.
//
//   build/bench/random_bench [--benchmark_filter=...]
#include "imaging/Philox.h"

#include <benchmark/benchmark.h>

#include <Random123/philox.h>
#undef philox4x32

#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/Threads.h"

namespace {

using fxx::Image;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr std::uint32_t kSeed = 1234567u;
fxx::Point const kCentre{kWidth / 2, kHeight / 2};

Image& frame() {
    static Image image(kWidth, kHeight, Image::kFormat_Float, Image::kChannelMask_A);
    return image;
}

int threads(benchmark::State const& state) { return state.range(0) ? fxx::Parallel::hardwareThreads() : 1; }

void BM_PhiloxWhiteNoise(benchmark::State& state) {
    Image& image = frame();
    fxx::Box const box(0, 0, kWidth, kHeight);
    fxx::imaging::ScopedThreadLimit limit(threads(state));
    for (auto _ : state) {
        fxx::philoxWhiteNoise(image, box, kSeed, kCentre);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_Random123WhiteNoise(benchmark::State& state) {
    Image& image = frame();
    r123::Philox4x32 rng;
    auto rows = [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* out = reinterpret_cast<float*>(image.pixel(0, y));
            std::uint32_t s = kSeed + std::uint32_t(y - kCentre.y) * 16384u - std::uint32_t(kCentre.x);
            for (int x = 0; x < kWidth; ++x, ++s) {
                r123::Philox4x32::ctr_type c = {{s, s + 0x10000000u, s + 0x20000000u, s + 0x30000000u}};
                r123::Philox4x32::key_type k = {{s + 0xDEADBEEFu, s + 0x12345678u}};
                out[x] = float(rng(c, k)[0]) * kPhiloxFloatScale;
            }
        }
    };
    fxx::imaging::ScopedThreadLimit limit(threads(state));
    for (auto _ : state) {
        fxx::Parallel::forEachBand(0, kHeight, rows, fxx::imaging::parallelWorkers());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BM_PhiloxWhiteNoise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Random123WhiteNoise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
