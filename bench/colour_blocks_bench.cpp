// The per-pixel colour building blocks on a 3840x2160 float RGBA frame, run as a parent runs them
// (created by identifier, evaluated through an execution context on the CPU engine, whose working
// images are recycled through an image cache as the host's are), beside two peers in the same run:
// a memcpy of the frame and OpenCV's cv::multiply by (s, s, s, 1). Targets: "brightness" and
// "levels" with gamma 1 within 1.5x the memcpy, and no slower than cv::multiply. The blocks' rows
// run on every hardware thread; OpenCV is allowed the same (--threads=N limits OpenCV only).
//
//   build/bench/colour_blocks_bench [--benchmark_filter=...]
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "image/ImageCache.h"

namespace {

using namespace fxx;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
Box const kFrame(0, 0, kWidth, kHeight);

struct Frame {
    cv::Mat src = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat dst = cv::Mat(kHeight, kWidth, CV_32FC4);
    ImagePtr in;
    ImageCache cache{std::uint64_t(1) << 30};
    CpuEngine engine;

    Frame() {
        cv::randu(src, 0.0f, 1.0f);
        dst.setTo(0);
        Image::Descriptor const d{Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                  Image::ALPHA_STRAIGHT, kFrame};
        in.reset(new Image(d, src.ptr<std::uint8_t>(), int(src.step)));
        engine.setCache(&cache);
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16); }

// One block over the whole frame, its output released before the next frame (and recycled).
void runBlock(benchmark::State& state, char const* id, std::map<std::string, Value> const& values) {
    Frame& f = frame();
    OpAdapter block;
    block.init(ID(id), static_cast<Host const*>(nullptr));
    for (auto _ : state) {
        OpAdapter::ExecContext ec(block);
        ec.setInput(ID("input"), f.in);
        for (auto const& [name, value] : values) ec.setParam(ID(name.c_str()), value);
        Operator::EvalContext ctx;
        ctx.output.size = Size{kWidth, kHeight};
        ctx.output.dod = ctx.output.roi = kFrame;
        ctx.output.format = Image::kFormat_Float;
        ctx.output.engine = &f.engine;
        ec.evalOp(ID("output"), ctx);
        benchmark::DoNotOptimize(ctx.image->data);
    }
    setBytes(state);
}

void BM_Brightness_fxx(benchmark::State& state) { runBlock(state, "brightness", {{"brightness", Value(1.7)}}); }
BENCHMARK(BM_Brightness_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Levels_fxx(benchmark::State& state) {
    runBlock(state, "levels", {{"input.black", Value(5.0)}, {"input.white", Value(90.0)}, {"output.black", Value(2.0)}});
}
BENCHMARK(BM_Levels_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// For reference, no target: the power per channel, the gel with both extra steps, two tint modes.
void BM_LevelsGamma_fxx(benchmark::State& state) { runBlock(state, "levels", {{"input.gamma", Value(2.2)}}); }
BENCHMARK(BM_LevelsGamma_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Gel_fxx(benchmark::State& state) { runBlock(state, "gel", {{"exposure", Value(50.0)}}); }
BENCHMARK(BM_Gel_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TintNormal_fxx(benchmark::State& state) { runBlock(state, "tint", {}); }
BENCHMARK(BM_TintNormal_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TintHue_fxx(benchmark::State& state) { runBlock(state, "tint", {{"mode", Value(std::int32_t(2))}}); }
BENCHMARK(BM_TintHue_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Memcpy(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) {
        std::memcpy(f.dst.ptr(), f.src.ptr(), std::size_t(kWidth) * kHeight * 16);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Multiply_opencv(benchmark::State& state) {
    Frame& f = frame();
    cv::Scalar const gain(1.7, 1.7, 1.7, 1.0);
    for (auto _ : state) cv::multiply(f.src, gain, f.dst);
    setBytes(state);
}
BENCHMARK(BM_Multiply_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary (3840x2160 float RGBA):\n");
    peerbench::printLimit(reporter, "brightness vs memcpy", "BM_Brightness_fxx", "BM_Memcpy", 1.5);
    peerbench::printLimit(reporter, "brightness vs cv::multiply", "BM_Brightness_fxx", "BM_Multiply_opencv", 1.0);
    peerbench::printLimit(reporter, "levels (gamma 1) vs memcpy", "BM_Levels_fxx", "BM_Memcpy", 1.5);
    peerbench::printLimit(reporter, "levels (gamma 1) vs cv::multiply", "BM_Levels_fxx", "BM_Multiply_opencv", 1.0);
    peerbench::finish();
    return 0;
}
