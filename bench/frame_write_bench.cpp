// Writing one 3840 x 2160 frame as fxservice writes its outputs (through a temporary file renamed
// when complete): EXR half samples under each compression, PNG 8-bit at several zlib levels. The
// counters give the file's size (MB) and the rate (frames per second), from which the service's
// defaults are chosen (README, fxservice section). The frame is photograph-like for a compressor:
// smooth shapes of several scales (value noise in five octaves) under a fine grain of one to two
// code values, opaque; a frame of flat colour would flatter every codec.
//
//   build/bench/frame_write_bench [--benchmark_filter=Exr]
#include <benchmark/benchmark.h>

#include <OpenEXR/ImfThreading.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameWrite.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// Value noise: a lattice of random values every `cell` pixels, blended smoothly.
struct Lattice {
    int cell, columns;
    std::vector<float> values;
    Lattice(int c, std::mt19937& rng) : cell(c), columns(kWidth / c + 2) {
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        values.resize(std::size_t(columns) * std::size_t(kHeight / c + 2));
        for (float& v : values) v = u(rng);
    }
    float at(int x, int y) const {
        float const fx = float(x) / float(cell), fy = float(y) / float(cell);
        int const ix = int(fx), iy = int(fy);
        float const tx = fx - float(ix), ty = fy - float(iy);
        float const sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        auto v = [&](int i, int j) { return values[std::size_t(j) * std::size_t(columns) + std::size_t(i)]; };
        float const top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * sx;
        float const bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * sx;
        return top + (bottom - top) * sy;
    }
};

IOSurfaceRef photoLike(OSType format) {
    std::mt19937 rng(11);
    std::vector<Lattice> octaves;
    for (int cell : {512, 256, 96, 32, 12}) octaves.emplace_back(cell, rng);
    std::normal_distribution<float> grain(0.0f, 1.5f / 255.0f);
    IOSurfaceRef surface = IOSurfaceCreate({std::size_t(kWidth), std::size_t(kHeight), format});
    fxservice::FrameRows const rows(surface, true);
    std::vector<float> row(std::size_t(kWidth) * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            float n = 0, weight = 0.5f;
            for (Lattice const& o : octaves) n += weight * o.at(x, y), weight *= 0.55f;
            static float const shade[3] = {1.0f, 0.8f, 0.6f};  // warm
            for (int c = 0; c < 3; ++c)
                row[std::size_t(x) * 4 + std::size_t(c)] = std::clamp(n * shade[c] + 0.1f * float(c) + grain(rng), 0.0f, 1.0f);
            row[std::size_t(x) * 4 + 3] = 1.0f;
        }
        rows.setPremultipliedFloat(y, row.data());
    }
    return surface;
}

void write(benchmark::State& state, OSType format, char const* extension, fxservice::OutputFormat const& f) {
    static IOSurfaceRef const half = photoLike(kCVPixelFormatType_64RGBAHalf);
    static IOSurfaceRef const bytes = photoLike(kCVPixelFormatType_32BGRA);
    IOSurfaceRef const& frame = format == kCVPixelFormatType_32BGRA ? bytes : half;
    std::string const path = std::string("/tmp/frame_write_bench.") + std::to_string(::getpid()) + extension;
    std::string error;
    for (auto _ : state)
        if (!fxservice::writeFrame(frame, path, f, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    struct stat st = {};
    ::stat(path.c_str(), &st);
    state.counters["MB"] = double(st.st_size) / 1e6;
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ::unlink(path.c_str());
}

void BM_Exr(benchmark::State& state, fxservice::ExrCompression compression) {
    fxservice::OutputFormat f;
    f.kind = fxservice::FileKind::kExr;
    f.exrCompression = compression;
    write(state, kCVPixelFormatType_64RGBAHalf, ".exr", f);
}

void BM_Png(benchmark::State& state) {
    fxservice::OutputFormat f;
    f.kind = fxservice::FileKind::kPng;
    f.pngLevel = int(state.range(0));
    write(state, kCVPixelFormatType_32BGRA, ".png", f);
}

BENCHMARK_CAPTURE(BM_Exr, none, fxservice::ExrCompression::kNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Exr, zip, fxservice::ExrCompression::kZip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Exr, piz, fxservice::ExrCompression::kPiz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Exr, dwaa, fxservice::ExrCompression::kDwaa)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Png)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // As the service program runs OpenEXR: one thread per core.
    Imf::setGlobalThreadCount(int(std::thread::hardware_concurrency()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
