// Chromatic Aberration, Radial Exposure and DeFringe on a float RGBA frame of 3840 x 2160, one run
// per iteration on a CPU engine that recycles its images between runs (as the host's does), beside
// the Lens Distortion and a plain frame copy in the same run. The chromatic aberration (red and
// blue bent, as it is mostly used, and all three) must stay within 1.25 times the lens and 5 times
// the copy; the exposure and the defringe within 5 times the copy. Textures, on a hit of the texture
// cache (the default texture of the shipped library), within 1.25 times its placement by
// "textureDve" (its "texture" output) plus the copy.
//
//   build-*/bench/lens_tones_bench [--threads=N] [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/PeerBench.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "image/Image.h"
#include "image/ImageCache.h"
#include "image/ResourceManager.h"
#include "imaging/Threads.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;
using peerbench::threads;

constexpr int kWidth = 3840, kHeight = 2160;

struct Frame {
    cv::Mat mat;
    ImagePtr image;
    Frame() : mat(kHeight, kWidth, CV_32FC4) {
        cv::randu(mat, 0.0f, 1.0f);
        image = new Image(kWidth, kHeight, Image::kFormat_Float, Image::kChannelMask_RGBA, mat.ptr<std::uint8_t>(), int(mat.step));
        image->alphaType = Image::ALPHA_STRAIGHT;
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

// The package's resources: the texture library.
fxx::ResourceManager const& resources() {
    static fxx::FileResourceProvider provider;
    static fxx::ResourceManager manager(provider, fxx::String(FXX_SOURCE_ROOT "/resources"));
    return manager;
}

using Settings = std::vector<std::pair<char const*, fxx::Value>>;

fxx::Operator::EvalContext frameContext() {
    fxx::Operator::EvalContext ctx;
    ctx.output.size = fxx::Size{kWidth, kHeight};
    ctx.output.dod = ctx.output.roi = fxx::Box(0, 0, kWidth, kHeight);
    ctx.output.engine = recycling().engine.get();
    ctx.output.resources = &resources();
    return ctx;
}

// One render per iteration; with `warm`, one render first, untimed (a texture synthesised once).
void run(benchmark::State& state, char const* effect, Settings const& settings, char const* output = "output",
         bool warm = false) {
    fxx::imaging::ScopedThreadLimit limit(threads);
    fxx::OpAdapter adapter;
    adapter.init(fxx::ID(effect), static_cast<fxx::Host const*>(nullptr));
    auto render = [&] {
        fxx::OpAdapter::ExecContext ec(adapter);
        ec.setInput(fxx::ID("input"), uhd().image);
        for (auto const& [id, value] : settings) ec.setParam(fxx::ID(id), value);
        fxx::Operator::EvalContext ctx = frameContext();
        ec.evalOp(fxx::ID(output), ctx);
        benchmark::DoNotOptimize(ctx.image.get());
    };
    if (warm) render();
    for (auto _ : state) render();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 16);
}

void BM_Lens(benchmark::State& s) { run(s, "lensDistortion", {{"amount", fxx::Value(-0.2f)}}); }
void BM_ChromaticRedBlue(benchmark::State& s) {
    run(s, "chromaticAberration", {{"red.amount", fxx::Value(100.0f)}, {"blue.amount", fxx::Value(-100.0f)}});
}
void BM_ChromaticAll(benchmark::State& s) {
    run(s, "chromaticAberration",
        {{"red.amount", fxx::Value(100.0f)}, {"green.amount", fxx::Value(30.0f)}, {"blue.amount", fxx::Value(-100.0f)}});
}
void BM_RadialExposure(benchmark::State& s) {
    run(s, "radialExposure", {{"edges", fxx::Value(-2.0f)}, {"center", fxx::Value(1.0f)}});
}
void BM_Defringe(benchmark::State& s) {
    run(s, "defringe", {{"red.amount", fxx::Value(100.0f)}, {"blue.amount", fxx::Value(60.0f)}, {"magenta.amount", fxx::Value(80.0f)}});
}

// The texture is synthesised before the timing: what every later frame costs.
void BM_Textures(benchmark::State& s) { run(s, "texture", {{"amount", fxx::Value(60.0f)}}, "output", true); }
void BM_TexturePlacement(benchmark::State& s) { run(s, "texture", {{"amount", fxx::Value(60.0f)}}, "texture", true); }

void BM_FrameCopy(benchmark::State& state) {
    cv::setNumThreads(threads);
    cv::Mat out(kHeight, kWidth, CV_32FC4);
    for (auto _ : state) {
        uhd().mat.copyTo(out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 16);
}

#define TONES_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
TONES_BENCH(BM_Lens);
TONES_BENCH(BM_ChromaticRedBlue);
TONES_BENCH(BM_ChromaticAll);
TONES_BENCH(BM_RadialExposure);
TONES_BENCH(BM_Defringe);
TONES_BENCH(BM_Textures);
TONES_BENCH(BM_TexturePlacement);
TONES_BENCH(BM_FrameCopy);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    uhd();  // the random frame is made before the first timing, not inside it
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (float RGBA 3840x2160, %d threads):\n", threads);
    peerbench::printLimit(reporter, "chromaticAberration (red, blue) vs lensDistortion", "BM_ChromaticRedBlue", "BM_Lens", 1.25);
    peerbench::printLimit(reporter, "chromaticAberration (all) vs lensDistortion", "BM_ChromaticAll", "BM_Lens", 1.25);
    peerbench::printLimit(reporter, "chromaticAberration (red, blue) vs a frame copy", "BM_ChromaticRedBlue", "BM_FrameCopy", 5.0);
    peerbench::printLimit(reporter, "radialExposure vs a frame copy", "BM_RadialExposure", "BM_FrameCopy", 5.0);
    peerbench::printLimit(reporter, "defringe vs a frame copy", "BM_Defringe", "BM_FrameCopy", 5.0);
    std::string const suffix = "/process_time/real_time";
    peerbench::printBudget("texture vs its placement plus a frame copy", reporter.time("BM_Textures", suffix),
                           reporter.time("BM_TexturePlacement", suffix) + reporter.time("BM_FrameCopy", suffix), 1.25);
    peerbench::finish();
    return 0;
}
