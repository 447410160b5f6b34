// "extract" on a 3840x2160 float RGBA frame, driven as a parent drives it (an OpAdapter child on a
// CPU engine that recycles its images, as the host's does): the Hue matte beside OpenCV's cvtColor
// RGB2HSV on the same float frame (no slower is the target), the Luminance matte beside one memcpy
// of the frame (within 1.5x). The frame comes premultiplied, so the matte is all the work.
//
//   build/bench/matte_bench [--threads=N] [--benchmark_filter=...]
#include "bench/OpBench.h"
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using namespace fxx;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
Box const kFrame(0, 0, kWidth, kHeight);

struct Frame {
    cv::Mat src = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat copy = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat hsv = cv::Mat(kHeight, kWidth, CV_32FC3);
    boost::intrusive_ptr<Image> in;
    opbench::Rig rig;
    OpAdapter extract;

    Frame() {
        cv::randu(src, 0.0f, 1.0f);
        copy.setTo(0);
        in = opbench::Rig::wrap(src);
        extract.init(ID("extract"), static_cast<Host const*>(nullptr));
    }

    // One matte of the frame.
    void matte(Value const& selection) {
        rig.render(extract, kFrame, Image::kChannelMask_A,
                   [&](OpAdapter::ExecContext& ec) { ec.setInput(ID("input"), in).setParam(ID("selection"), selection); });
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16); }

void BM_ExtractHue_fxx(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) f.matte(Value(std::int32_t(1)));
    setBytes(state);
}
BENCHMARK(BM_ExtractHue_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ExtractLuminance_fxx(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) f.matte(Value(std::int32_t(0)));
    setBytes(state);
}
BENCHMARK(BM_ExtractLuminance_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_RGB2HSV_opencv(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) cv::cvtColor(f.src, f.hsv, cv::COLOR_RGB2HSV);
    setBytes(state);
}
BENCHMARK(BM_RGB2HSV_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_FrameMemcpy(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) {
        std::memcpy(f.copy.data, f.src.data, std::size_t(kWidth) * kHeight * 16);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary (3840x2160 float RGBA):\n");
    peerbench::printRatio(reporter, "extract Hue vs cvtColor RGB2HSV", "BM_ExtractHue_fxx", "BM_RGB2HSV_opencv", 1);
    std::string const suffix = "/process_time/real_time";
    auto luma = reporter.times.find("BM_ExtractLuminance_fxx" + suffix), copy = reporter.times.find("BM_FrameMemcpy" + suffix);
    if (luma != reporter.times.end() && copy != reporter.times.end()) {
        double const times = luma->second / copy->second;
        std::printf("  %-40s fxx %7.2f ms  memcpy %7.2f ms  fxx/memcpy %5.2fx  target <= 1.5x: %s\n",
                    "extract Luminance vs frame memcpy", luma->second, copy->second, times, times <= 1.5 ? "met" : "NOT MET");
    }
    peerbench::finish();
    return 0;
}
