// The LCH keyer and the colour match on a 3840x2160 float RGBA frame, run as a parent runs them
// (created by identifier, evaluated through an execution context on the recycling CPU engine of
// bench/OpBench.h), beside OpenCV in the same run.
// Targets: "lchKeyer" (its matte) within 3x cv::cvtColor LRGB2Lab of the frame; "match" in "Every
// Frame" within 2x OpenCV's two L*a*b* conversions (input and reference) plus a cv::meanStdDev of
// each. Our rows run on every hardware thread; OpenCV is allowed the same (--threads=N limits
// OpenCV only).
//
//   build/bench/key_match_bench [--benchmark_filter=...]
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "bench/OpBench.h"

namespace {

using namespace fxx;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    cv::Mat input = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat reference = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat lab = cv::Mat(kHeight, kWidth, CV_32FC3);
    cv::Mat lab2 = cv::Mat(kHeight, kWidth, CV_32FC3);
    ImagePtr in, ref;
    opbench::Rig rig;

    Frames() {
        cv::randu(input, 0.0f, 1.0f);
        cv::randu(reference, 0.1f, 0.8f);
        // Straight colour, as OpenCV converts it: the blocks take it without straightening.
        in = opbench::Rig::wrap(input);
        ref = opbench::Rig::wrap(reference);
        in->alphaType = ref->alphaType = Image::ALPHA_STRAIGHT;
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16); }

// One block over the whole frame, its output released before the next frame (and recycled).
void runBlock(benchmark::State& state, char const* id, std::map<std::string, ImagePtr> const& inputs,
              std::map<std::string, Value> const& values, char const* output = "output") {
    Frames& f = frames();
    OpAdapter block;
    block.init(ID(id), static_cast<Host const*>(nullptr));
    std::uint32_t const mask = std::string(output) == "matte" ? Image::kChannelMask_A : Image::kChannelMask_RGBA;
    for (auto _ : state)
        f.rig.render(block, kFrame, mask, [&](OpAdapter::ExecContext& ec) {
            for (auto const& [name, image] : inputs) ec.setInput(ID(name.c_str()), image);
            for (auto const& [name, value] : values) ec.setParam(ID(name.c_str()), value);
        }, output);
    setBytes(state);
}

void BM_LchKeyerMatte_fxx(benchmark::State& state) {
    Frames& f = frames();
    runBlock(state, "lchKeyer", {{"foreground", f.in}, {"background", f.in}}, {}, "matte");
}
BENCHMARK(BM_LchKeyerMatte_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_LchKeyerMix_fxx(benchmark::State& state) {
    Frames& f = frames();
    runBlock(state, "lchKeyer", {{"foreground", f.in}, {"background", f.ref}}, {});
}
BENCHMARK(BM_LchKeyerMix_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_CvtColorLab_opencv(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) cv::cvtColor(f.input, f.lab, cv::COLOR_LRGB2Lab);
    setBytes(state);
}
BENCHMARK(BM_CvtColorLab_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_MatchEveryFrame_fxx(benchmark::State& state) {
    Frames& f = frames();
    runBlock(state, "match", {{"input", f.in}, {"source", f.ref}}, {{"mode", Value(std::int32_t(2))}});
}
BENCHMARK(BM_MatchEveryFrame_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_LabStatistics_opencv(benchmark::State& state) {
    Frames& f = frames();
    cv::Scalar mean, deviation;
    for (auto _ : state) {
        cv::cvtColor(f.input, f.lab, cv::COLOR_LRGB2Lab);
        cv::cvtColor(f.reference, f.lab2, cv::COLOR_LRGB2Lab);
        cv::meanStdDev(f.lab, mean, deviation);
        cv::meanStdDev(f.lab2, mean, deviation);
        benchmark::DoNotOptimize(mean);
    }
    setBytes(state);
}
BENCHMARK(BM_LabStatistics_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary (3840x2160 float RGBA):\n");
    peerbench::printLimit(reporter, "lchKeyer matte vs cvtColor LRGB2Lab", "BM_LchKeyerMatte_fxx", "BM_CvtColorLab_opencv", 3.0);
    peerbench::printLimit(reporter, "match Every Frame vs 2 Lab + 2 meanStdDev", "BM_MatchEveryFrame_fxx", "BM_LabStatistics_opencv", 2.0);
    peerbench::finish();
    return 0;
}
