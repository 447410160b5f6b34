// Pixel-format conversion of a 3840x2160 frame on the CPU engine (row bands on every hardware
// thread), beside a plain memcpy of the same float frame as the yardstick. The conversions are on
// every render's path; they should take at most three times the memcpy.
//
//   build-*/bench/convert_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "image/CpuEngine.h"

namespace {

using fxx::Image;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

struct Frames {
    Image bytes{kWidth, kHeight, Image::kFormat_UInt8, Image::kChannelMask_RGBA};
    Image floats{kWidth, kHeight, Image::kFormat_Float, Image::kChannelMask_RGBA};
    Image copy{kWidth, kHeight, Image::kFormat_Float, Image::kChannelMask_RGBA};
    fxx::CpuEngine engine;

    Frames() {
        std::mt19937 rng(1);
        std::size_t n = std::size_t(bytes.rowBytes) * kHeight;
        for (std::size_t i = 0; i < n; ++i) bytes.data[i] = std::uint8_t(rng());
        engine.convert(bytes, floats);
        std::memset(copy.data, 0, std::size_t(copy.rowBytes) * kHeight);
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

void bytesPerFrame(benchmark::State& state, std::size_t read, std::size_t written) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(read + written));
}

std::size_t const kFloatFrame = std::size_t(kWidth) * kHeight * 16;
std::size_t const kByteFrame = std::size_t(kWidth) * kHeight * 4;

void BM_Uint8BGRAToFloatRGBA(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.engine.convert(f.bytes, f.floats);
        benchmark::ClobberMemory();
    }
    bytesPerFrame(state, kByteFrame, kFloatFrame);
}

void BM_FloatRGBAToUint8BGRA(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.engine.convert(f.floats, f.bytes);
        benchmark::ClobberMemory();
    }
    bytesPerFrame(state, kFloatFrame, kByteFrame);
}

void BM_MemcpyFloatFrame(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        std::memcpy(f.copy.data, f.floats.data, kFloatFrame);
        benchmark::ClobberMemory();
    }
    bytesPerFrame(state, kFloatFrame, kFloatFrame);
}

BENCHMARK(BM_MemcpyFloatFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Uint8BGRAToFloatRGBA)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatRGBAToUint8BGRA)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
