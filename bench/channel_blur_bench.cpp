// The per-channel blur building blocks on one 3840 x 2160 float RGBA frame on the CPU engine,
// driven through their identifiers as a parent drives them, beside OpenCV doing the same job in the
// same run:
//   "channelBoxBlur", box quality, four equal radii of 10 pixels  vs  cv::boxFilter 21 x 21;
//   "channelBlur", four equal sizes at sigma 10                   vs  cv::GaussianBlur sigma 10.
// Targets: neither slower than its peer. Every library runs on the same number of threads
// (--threads=N, default every hardware thread). The engine recycles its working images through an
// image cache, as the host's CPU engine does, so a frame costs no fresh memory.
//
//   build-*/bench/channel_blur_bench [--threads=N] [--benchmark_filter=...]
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "image/ImageCache.h"
#include "imaging/Threads.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;
using peerbench::threads;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    fxx::ImageCache cache{std::uint64_t(4) << 30};
    fxx::CpuEngine engine;
    ImagePtr input;  // random straight RGBA floats
    cv::Mat src;     // the same pixels for the peers
    cv::Mat dst;

    Frames() {
        engine.setCache(&cache);
        input = new Image(Image::Descriptor{fxx::Size{kWidth, kHeight}, Image::kFormat_Float,
                                            Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, kFrame});
        src = cv::Mat(kHeight, kWidth, CV_32FC4, input->data, std::size_t(input->rowBytes));
        cv::randu(src, 0.0f, 1.0f);
        dst = cv::Mat(kHeight, kWidth, CV_32FC4, cv::Scalar::all(0));
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 16);
}

// The operator over the whole frame, its four channel parameters set to `lane`.
void runOperator(benchmark::State& state, char const* id, fxx::Value const& lane,
                 std::initializer_list<std::pair<char const*, fxx::Value>> more) {
    Frames& f = frames();
    fxx::imaging::ScopedThreadLimit limit(threads);
    fxx::OpAdapter op;
    op.init(fxx::ID(id), static_cast<fxx::Host const*>(nullptr));
    auto render = [&] {
        fxx::OpAdapter::ExecContext ec(op);
        ec.setInput(fxx::ID("input"), f.input);
        for (char const* channel : {"red", "green", "blue", "alpha"}) ec.setParam(fxx::ID(channel), lane);
        for (auto const& [param, value] : more) ec.setParam(fxx::ID(param), value);
        fxx::Operator::EvalContext ctx;
        ctx.output.size = fxx::Size{kWidth, kHeight};
        ctx.output.dod = kFrame;
        ctx.output.roi = kFrame;
        ctx.output.engine = &f.engine;
        bool const ok = ec.evalOp(fxx::ID("output"), ctx) && ctx.image;
        if (ok) benchmark::DoNotOptimize(ctx.image->data);
        return ok;
    };
    // A first frame fills the image cache and the scratch memory (the peers' destinations are made
    // before they run, too).
    if (!render()) {
        state.SkipWithError("no output");
        return;
    }
    for (auto _ : state) render();
    setBytes(state);
}

void BM_ChannelBoxBlur(benchmark::State& state) {
    runOperator(state, "channelBoxBlur", fxx::Value(fxx::Point2D{10, 10}),
                {{"autoScale", fxx::Value(false)}, {"quality", fxx::Value(0)}});
}
BENCHMARK(BM_ChannelBoxBlur)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_BoxFilter_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) cv::boxFilter(f.src, f.dst, -1, cv::Size(21, 21), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    setBytes(state);
}
BENCHMARK(BM_BoxFilter_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// sigma = size / 1000 x 2160 / 2: 10 pixels at a size of 9.259.
void BM_ChannelBlur(benchmark::State& state) {
    runOperator(state, "channelBlur", fxx::Value(fxx::Point2D{20000.0f / kHeight, 20000.0f / kHeight}), {});
}
BENCHMARK(BM_ChannelBlur)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_GaussianBlur_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) cv::GaussianBlur(f.src, f.dst, cv::Size(0, 0), 10.0, 10.0, cv::BORDER_REPLICATE);
    setBytes(state);
}
BENCHMARK(BM_GaussianBlur_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (3840x2160 float RGBA, %d threads):\n", threads);
    peerbench::printRatio(reporter, "channelBoxBlur radius 10 vs boxFilter", "BM_ChannelBoxBlur", "BM_BoxFilter_opencv", 1);
    peerbench::printRatio(reporter, "channelBlur sigma 10 vs GaussianBlur", "BM_ChannelBlur", "BM_GaussianBlur_opencv", 1);
    peerbench::finish();
    return 0;
}
