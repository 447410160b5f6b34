// The Lens Distortion ("lensDistortion") on a float RGBA frame of 3840 x 2160, one run per
// iteration on a CPU engine that recycles its images between runs (as the host's does), beside
// OpenCV doing the same job in the same run: building the same map (the lens model per pixel, in
// parallel) and running remap with INTER_LINEAR and the mirrored border that "Reflect" is. Our run
// must be no slower. Every library runs on the same number of threads (--threads=N, default: every
// hardware thread).
//
//   build-*/bench/lens_bench [--threads=N] [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "bench/PeerBench.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "image/Image.h"
#include "image/ImageCache.h"
#include "imaging/Threads.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;
using peerbench::threads;

constexpr int kWidth = 3840, kHeight = 2160;
constexpr float kAmount = 5.0f;  // k = 0.5: the picture pulled in from well beyond its edges
constexpr int kReflect = 2;

struct Frame {
    cv::Mat mat;
    ImagePtr image;
    Frame() : mat(kHeight, kWidth, CV_32FC4) {
        cv::randu(mat, 0.0f, 1.0f);
        image = new Image(kWidth, kHeight, Image::kFormat_Float, Image::kChannelMask_RGBA, mat.ptr<std::uint8_t>(), int(mat.step));
        image->alphaType = Image::ALPHA_PREMULT;
    }
};

Frame& uhd() {
    static Frame f;
    return f;
}

struct Recycling {
    fxx::ImageCache cache{std::uint64_t(4) << 30};
    boost::intrusive_ptr<fxx::CpuEngine> engine{new fxx::CpuEngine};
    Recycling() {
        engine->setCache(&cache);
        cache.addConsumer();
    }
};
Recycling& recycling() {
    static Recycling r;
    return r;
}

void BM_LensDistortion_fxx(benchmark::State& state) {
    fxx::imaging::ScopedThreadLimit limit(threads);
    fxx::OpAdapter adapter;
    adapter.init(fxx::ID("lensDistortion"), static_cast<fxx::Host const*>(nullptr));
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(adapter);
        ec.setInput(fxx::ID("input"), uhd().image)
            .setParam(fxx::ID("amount"), fxx::Value(kAmount))
            .setParam(fxx::ID("edgeMode"), fxx::Value(kReflect));
        fxx::Operator::EvalContext ctx;
        ctx.output.size = fxx::Size{kWidth, kHeight};
        ctx.output.dod = ctx.output.roi = fxx::Box(0, 0, kWidth, kHeight);
        ctx.output.engine = recycling().engine.get();
        ec.evalOp(fxx::ID("output"), ctx);
        benchmark::DoNotOptimize(ctx.image.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 16);
}

// The same lens: centre of the frame, half the diagonal as the unit, k on both axes.
void BM_LensDistortion_opencv(benchmark::State& state) {
    cv::Mat mapX(kHeight, kWidth, CV_32F), mapY(kHeight, kWidth, CV_32F), out(kHeight, kWidth, CV_32FC4);
    float const k = kAmount / 10.0f, ox = kWidth * 0.5f, oy = kHeight * 0.5f;
    float const r = 0.5f * std::hypot(float(kWidth), float(kHeight));
    for (auto _ : state) {
        cv::parallel_for_(cv::Range(0, kHeight), [&](cv::Range const& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                float* mx = mapX.ptr<float>(y);
                float* my = mapY.ptr<float>(y);
                float const v = (float(y) - oy) / r;
                for (int x = 0; x < kWidth; ++x) {
                    float const u = (float(x) - ox) / r;
                    float const s = 1.0f + k * u * u + k * v * v;
                    mx[x] = u * s * r + ox;
                    my[x] = v * s * r + oy;
                }
            }
        });
        cv::remap(uhd().mat, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 16);
}

#define LENS_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
LENS_BENCH(BM_LensDistortion_fxx);
LENS_BENCH(BM_LensDistortion_opencv);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (float RGBA 3840x2160, %d threads):\n", threads);
    peerbench::printLimit(reporter, "lensDistortion vs map + remap LINEAR", "BM_LensDistortion_fxx",
                          "BM_LensDistortion_opencv", 1.0);
    peerbench::finish();
    return 0;
}
