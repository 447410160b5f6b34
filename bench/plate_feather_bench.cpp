// The recursive Gaussian of a plate's feather alone: a one-channel float matte (an ellipse of 1
// in the middle, 0 around it) of 2850 x 1038, its rows filtered into a work plane and the columns
// of the middle 2784 x 972 stored into an output, at sigma 2.7 (a blur of size 5.4). Every
// iteration filters the source again into the work plane, whose previous contents it overwrites.
// Argument 0: the rows, the columns passed through; 1: both passes.
//
//   build/bench/plate_feather_bench [--threads=N] [--benchmark_filter=...]
#include "imaging/RecursiveGaussian.h"
#include "imaging/Threads.h"

#include "core/Parallel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using namespace fxx::imaging;

constexpr int kBoxWidth = 2850, kBoxHeight = 1038, kMargin = 33;
int threads = 1;

// Planes on 64 bytes, as the engine allocates its images.
struct Floats {
    float* data;
    explicit Floats(std::size_t n) : data(static_cast<float*>(std::aligned_alloc(64, (n * 4 + 63) / 64 * 64))) {
        std::fill(data, data + n, 0.0f);
    }
    ~Floats() { std::free(data); }
    Floats(Floats const&) = delete;
    Floats& operator=(Floats const&) = delete;
    float& operator[](std::size_t i) { return data[i]; }
};

struct Feather {
    Floats src, work, dst;
    Feather()
        : src(std::size_t(kBoxWidth) * kBoxHeight),
          work(std::size_t(kBoxWidth) * kBoxHeight),
          dst(std::size_t(kBoxWidth - 2 * kMargin) * (kBoxHeight - 2 * kMargin)) {
        double const cx = 0.5 * kBoxWidth, cy = 0.5 * kBoxHeight, rx = 0.4 * kBoxWidth, ry = 0.4 * kBoxHeight;
        for (int y = 0; y < kBoxHeight; ++y)
            for (int x = 0; x < kBoxWidth; ++x) {
                double const u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
                src[std::size_t(y) * kBoxWidth + x] = u * u + v * v <= 1.0 ? 1.0f : 0.0f;
            }
    }
};

void BM_PlateFeather(benchmark::State& state) {
    static Feather f;
    ScopedThreadLimit limit(threads);
    Rect const box{0, 0, kBoxWidth, kBoxHeight};
    Rect const keep{kMargin, kMargin, kBoxWidth - kMargin, kBoxHeight - kMargin};
    int const keptWidth = keep.width();
    Plane const src = floatPlane(f.src.data, kBoxWidth * 4, 1, box);
    Plane const work = floatPlane(f.work.data, kBoxWidth * 4, 1, box);
    Plane const dst = floatPlane(f.dst.data, keptWidth * 4, 1, keep);
    float const sy = state.range(0) == 0 ? 0.0f : 2.7f;
    for (auto _ : state) {
        recursiveGaussianKept(src, work, dst, box, keep, 2.7f, sy);
        benchmark::DoNotOptimize(f.dst.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBoxWidth * kBoxHeight * 4);
}
BENCHMARK(BM_PlateFeather)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    threads = fxx::Parallel::hardwareThreads();
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0)
            threads = std::max(1, std::atoi(argv[i] + 10));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
