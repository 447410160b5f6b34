// The guided filter, the domain transform and the image DCT beside OpenCV (ximgproc and core)
// doing the same job, every library on the same number of threads (--threads=N, default every
// hardware thread). A summary with the targets is printed after the runs:
//   - 1920 x 1080 RGBA guided by its RGB (radius 16, reduction up to 4) at least 4x faster than
//     ximgproc's guidedFilter at full resolution;
//   - the domain transform (three iterations, normalised convolution) no slower than dtFilter;
//   - a 512 x 512 fxx::dct no slower than cv::dct.
//
//   build-*/bench/edge_filter_bench [--threads=N] [--benchmark_filter=...]
#include "image/Image.h"
#include "imaging/DCT.h"
#include "imaging/DomainTransform.h"
#include "imaging/GuidedFilter.h"
#include "imaging/Threads.h"

#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include <memory>

namespace {

using peerbench::threads;
using ImagePtr = boost::intrusive_ptr<fxx::Image>;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A smooth picture with edges, as float RGBA; the OpenCV matrices share its memory.
struct Frame {
    ImagePtr rgba, dst;
    cv::Mat src, guide;
    Frame() {
        rgba = ImagePtr(new fxx::Image(kWidth, kHeight, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA));
        dst = ImagePtr(new fxx::Image(kWidth, kHeight, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA));
        src = cv::Mat(kHeight, kWidth, CV_32FC4, rgba->data, std::size_t(rgba->rowBytes));
        cv::Mat noise(kHeight, kWidth, CV_32FC4);
        cv::randu(noise, -0.05f, 0.05f);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float const edge = ((x / 240 + y / 180) % 2) ? 0.6f : 0.2f;
                src.at<cv::Vec4f>(y, x) = cv::Vec4f(edge, 0.5f * edge + 0.2f, 0.8f - edge, 1.0f) + noise.at<cv::Vec4f>(y, x);
            }
        cv::Mat planes[4];
        cv::split(src, planes);
        cv::merge(planes, 3, guide);
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16); }

void BM_GuidedFilter_fxx(benchmark::State& state) {
    fxx::imaging::ScopedThreadLimit limit(threads);
    Frame& f = frame();
    for (auto _ : state)
        fxx::guidedFilter(*f.rgba, *f.dst, *f.rgba, f.rgba->dod, fxx::Point2D{16, 16}, 0.01f, fxx::EdgeMode::Reflect, 4,
                          fxx::GuideQuality::Smoother);
    setBytes(state);
}

void BM_GuidedFilter_opencv(benchmark::State& state) {
    Frame& f = frame();
    cv::Mat out;
    for (auto _ : state) cv::ximgproc::guidedFilter(f.guide, f.src, out, 16, 0.01);
    setBytes(state);
}

void BM_DomainTransform_fxx(benchmark::State& state) {
    fxx::imaging::ScopedThreadLimit limit(threads);
    Frame& f = frame();
    fxx::DomainTransfer dt;
    fxx::Image::Descriptor d{fxx::Size{kWidth, kHeight}, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_A,
                             fxx::Image::ALPHA_OPAQUE, f.rgba->dod};
    ImagePtr h(new fxx::Image(d)), v(new fxx::Image(d));
    for (auto _ : state) {
        fxx::DomainTransfer::Kernels kernels;
        benchmark::DoNotOptimize(dt.apply(nullptr, kernels, f.rgba, h, v, 3, 20.0f, 0.4f, f.rgba->dod));
    }
    setBytes(state);
}

void BM_DomainTransform_opencv(benchmark::State& state) {
    Frame& f = frame();
    cv::Mat out;
    for (auto _ : state) cv::ximgproc::dtFilter(f.guide, f.src, out, 20.0, 0.4, cv::ximgproc::DTF_NC, 3);
    setBytes(state);
}

struct Plane512 {
    cv::Mat m = cv::Mat(512, 512, CV_32FC1);
    fxx::Image image{512, 512, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_A, m.ptr<std::uint8_t>(), 2048};
    Plane512() { cv::randu(m, -1.0f, 1.0f); }
};

void BM_DCT512_fxx(benchmark::State& state) {
    Plane512 p;
    for (auto _ : state) {
        fxx::dct(p.image);
        fxx::idct(p.image);
    }
}

void BM_DCT512_opencv(benchmark::State& state) {
    Plane512 p;
    for (auto _ : state) {
        cv::dct(p.m, p.m);
        cv::idct(p.m, p.m);
    }
}

#define PEER_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
PEER_BENCH(BM_GuidedFilter_fxx);
PEER_BENCH(BM_GuidedFilter_opencv);
PEER_BENCH(BM_DomainTransform_fxx);
PEER_BENCH(BM_DomainTransform_opencv);
PEER_BENCH(BM_DCT512_fxx);
PEER_BENCH(BM_DCT512_opencv);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (%d threads):\n", threads);
    peerbench::printRatio(reporter, "guided filter 1080p RGBA, RGB guide r16", "BM_GuidedFilter_fxx",
                          "BM_GuidedFilter_opencv", 4.0);
    peerbench::printRatio(reporter, "domain transform 1080p RGBA, 3 iterations", "BM_DomainTransform_fxx",
                          "BM_DomainTransform_opencv", 1.0);
    peerbench::printRatio(reporter, "dct + idct 512 x 512", "BM_DCT512_fxx", "BM_DCT512_opencv", 1.0);
    peerbench::finish();
    return 0;
}
