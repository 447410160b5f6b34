// "despeckle" and "sobel" on a 3840x2160 float RGBA frame, driven as a parent drives them (an
// OpAdapter child on a CPU engine that recycles its images, as the host's does), beside OpenCV
// doing the same job in the same run, on the same number of threads:
//   "despeckle" (3 x 3 median of every channel)  vs  cv::medianBlur 3 on the CV_32FC4 frame;
//   "sobel" (one-channel edge strength)          vs  cv::cvtColor to grey, two cv::Sobel 3 x 3
//                                                     and cv::magnitude.
// Targets: neither slower than its peer.
//
//   build/bench/filter_blocks_bench [--threads=N] [--benchmark_filter=...]
#include "bench/OpBench.h"
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace {

using namespace fxx;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
Box const kFrame(0, 0, kWidth, kHeight);

struct Frame {
    cv::Mat src = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat median = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat grey = cv::Mat(kHeight, kWidth, CV_32FC1);
    cv::Mat dx = cv::Mat(kHeight, kWidth, CV_32FC1), dy = cv::Mat(kHeight, kWidth, CV_32FC1);
    cv::Mat magnitude = cv::Mat(kHeight, kWidth, CV_32FC1);
    boost::intrusive_ptr<Image> in;
    opbench::Rig rig;
    OpAdapter despeckle, sobel;

    Frame() {
        cv::randu(src, 0.0f, 1.0f);
        in = opbench::Rig::wrap(src);
        in->alphaType = Image::ALPHA_STRAIGHT;  // the edge strength is the work, not a division by alpha
        despeckle.init(ID("despeckle"), static_cast<Host const*>(nullptr));
        sobel.init(ID("sobel"), static_cast<Host const*>(nullptr));
    }
    void run(OpAdapter& op, std::uint32_t mask) {
        rig.render(op, kFrame, mask, [&](OpAdapter::ExecContext& ec) { ec.setInput(ID("input"), in); });
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16); }

void BM_Despeckle_fxx(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) f.run(f.despeckle, Image::kChannelMask_RGBA);
    setBytes(state);
}
BENCHMARK(BM_Despeckle_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_MedianBlur_opencv(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) cv::medianBlur(f.src, f.median, 3);
    setBytes(state);
}
BENCHMARK(BM_MedianBlur_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Sobel_fxx(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) f.run(f.sobel, Image::kChannelMask_A);
    setBytes(state);
}
BENCHMARK(BM_Sobel_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Sobel_opencv(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) {
        cv::cvtColor(f.src, f.grey, cv::COLOR_RGBA2GRAY);
        cv::Sobel(f.grey, f.dx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::Sobel(f.grey, f.dy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::magnitude(f.dx, f.dy, f.magnitude);
    }
    setBytes(state);
}
BENCHMARK(BM_Sobel_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (3840x2160 float RGBA, %d threads):\n", peerbench::threads);
    peerbench::printRatio(reporter, "despeckle vs medianBlur 3", "BM_Despeckle_fxx", "BM_MedianBlur_opencv", 1);
    peerbench::printRatio(reporter, "sobel vs grey, 2 Sobel, magnitude", "BM_Sobel_fxx", "BM_Sobel_opencv", 1);
    peerbench::finish();
    return 0;
}
