// "fft" on a 3840 x 2160 float RGBA frame by a 101 x 101 kernel on the CPU engine, all four
// channels convolved, driven as a parent drives it (an OpAdapter child), beside OpenCV's filter2D
// of the same frame by the same normalised weights with the edge replicated (no slower is the
// target), both on the same number of threads.
//
//   build/bench/fft_convolution_bench [--threads=N] [--benchmark_filter=...]
#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "imaging/Threads.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <random>

namespace {

using namespace fxx;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kSide = 101;
Box const kFrame(0, 0, kWidth, kHeight);

struct Frame {
    cv::Mat src = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat dst = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat weights = cv::Mat(kSide, kSide, CV_32F);
    boost::intrusive_ptr<Image> in, kernel;
    opbench::Rig rig;
    OpAdapter fft;

    Frame() {
        cv::randu(src, 0.0f, 1.0f);
        in = opbench::Rig::wrap(src);
        // A disc of random byte weights, as an aperture would be.
        kernel.reset(new Image(Image::Descriptor{Size{kSide, kSide}, Image::kFormat_UInt8, Image::kChannelMask_A,
                                                 Image::ALPHA_OPAQUE, Box(0, 0, kSide, kSide)}));
        std::mt19937 rng(7);
        double sum = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                int const dx = x - kSide / 2, dy = y - kSide / 2;
                std::uint8_t const v = dx * dx + dy * dy <= 50 * 50 ? std::uint8_t(128 + rng() % 128) : 0;
                *kernel->pixel(x, y) = v;
                sum += v / 255.0;
            }
        // filter2D correlates: the kernel flipped, normalised by the same sum.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                weights.at<float>(kSide - 1 - y, kSide - 1 - x) = float(*kernel->pixel(x, y) / 255.0 / sum);
        fft.init(ID("fft"), static_cast<Host const*>(nullptr));
    }

    void convolve() {
        rig.render(fft, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), in).setInput(ID("kernel"), kernel).setParam(ID("channelMask"), Value(std::int32_t(15)));
        });
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16); }

void BM_FFTConvolution_fxx(benchmark::State& state) {
    imaging::ScopedThreadLimit limit(peerbench::threads);
    Frame& f = frame();
    for (auto _ : state) f.convolve();
    setBytes(state);
}
BENCHMARK(BM_FFTConvolution_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Filter2D_opencv(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) cv::filter2D(f.src, f.dst, CV_32F, f.weights, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    setBytes(state);
}
BENCHMARK(BM_Filter2D_opencv)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (3840x2160 float RGBA, 101 x 101 kernel):\n");
    peerbench::printRatio(reporter, "fft convolution vs filter2D", "BM_FFTConvolution_fxx", "BM_Filter2D_opencv", 1);
    peerbench::finish();
    return 0;
}
