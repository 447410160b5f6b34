// Blur and morphology primitives on a 3840x2160 frame, side by side with OpenCV and libvips doing
// the same job. Every library runs on the same number of threads (--threads=N, default: every
// hardware thread): OpenCV through cv::setNumThreads, libvips through vips_concurrency_set, ours
// through the imaging thread limit. A summary of the ratios is printed after the runs.
//
//   build-*/bench/imaging_bench [--threads=N] [--benchmark_filter=...]
#include "imaging/MorphologyKernels.h"
#include "imaging/RecursiveGaussian.h"
#include "imaging/SeparableBlur.h"
#include "imaging/Threads.h"

#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace fxx::imaging;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
using peerbench::threads;

// A frame of random floats with `channels` per pixel, made once per channel count.
struct Frame {
    cv::Mat src;
    cv::Mat dst;
    explicit Frame(int channels) : src(kHeight, kWidth, CV_32FC(channels)), dst(kHeight, kWidth, CV_32FC(channels)) {
        cv::randu(src, 0.0f, 1.0f);
        dst.setTo(0);
    }
    Plane plane(cv::Mat& m) const {
        return floatPlane(m.ptr<float>(), std::ptrdiff_t(m.step), m.channels(), {0, 0, kWidth, kHeight});
    }
};

Frame& rgba() {
    static Frame f(4);
    return f;
}
Frame& matte() {
    static Frame f(1);
    return f;
}

Rect const kFrame{0, 0, kWidth, kHeight};

void setBytes(benchmark::State& state, int channels) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * channels * 4);
}

// The yardstick: a copy of the float frame (one memcpy into a buffer of its own), as the effects
// bench's frame copy is.
void BM_FrameCopy(benchmark::State& state) {
    Frame& f = rgba();
    std::size_t const bytes = std::size_t(kWidth) * kHeight * 16;
    for (auto _ : state) {
        std::memcpy(f.dst.ptr<float>(), f.src.ptr<float>(), bytes);
        benchmark::DoNotOptimize(f.dst.ptr<float>());
        benchmark::ClobberMemory();
    }
    setBytes(state, 4);
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Recursive Gaussian over sizes (diameters) 2 to 512: the time should not depend on the size.
void BM_Gaussian_fxx(benchmark::State& state) {
    Frame& f = rgba();
    ScopedThreadLimit limit(threads);
    float size = float(state.range(0));
    for (auto _ : state)
        recursiveGaussian(f.plane(f.src), f.plane(f.dst), kFrame, blurSigma(size, kWidth), blurSigma(size, kHeight));
    setBytes(state, 4);
}
BENCHMARK(BM_Gaussian_fxx)->ArgName("size")->Arg(2)->Arg(8)->Arg(20)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Gaussian_opencv(benchmark::State& state) {
    Frame& f = rgba();
    double sigma = double(state.range(0)) / 2;
    for (auto _ : state) cv::GaussianBlur(f.src, f.dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    setBytes(state, 4);
}
BENCHMARK(BM_Gaussian_opencv)->ArgName("size")->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Gaussian_vips(benchmark::State& state) {
    Frame& f = rgba();
    double sigma = double(state.range(0)) / 2;
    for (auto _ : state) {
        VipsImage* in = vips_image_new_from_memory(f.src.ptr<float>(), std::size_t(kWidth) * kHeight * 16, kWidth,
                                                   kHeight, 4, VIPS_FORMAT_FLOAT);
        VipsImage* out = nullptr;
        if (vips_gaussblur(in, &out, sigma, nullptr) != 0) {
            state.SkipWithError("vips_gaussblur failed");
            g_object_unref(in);
            break;
        }
        std::size_t bytes = 0;
        void* pixels = vips_image_write_to_memory(out, &bytes);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        g_object_unref(out);
        g_object_unref(in);
    }
    setBytes(state, 4);
}
BENCHMARK(BM_Gaussian_vips)->ArgName("size")->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_GaussianBytes_fxx(benchmark::State& state) {
    static std::vector<std::uint8_t> src(std::size_t(kWidth) * kHeight * 4, 100), dst(src.size());
    ScopedThreadLimit limit(threads);
    for (auto _ : state)
        recursiveGaussian(bytePlane(src.data(), kWidth * 4, 4, kFrame), bytePlane(dst.data(), kWidth * 4, 4, kFrame),
                          kFrame, 10, 10);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_GaussianBytes_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A one-channel recursive Gaussian of sigma 2.7 over a 3074 x 1068 box of the frame, as a plate's
// feather takes it: argument 0 the rows alone, 1 the columns alone, 2 both, to set the column
// pass against the row pass on one-channel rows.
void BM_MatteFeather_fxx(benchmark::State& state) {
    Frame& m = matte();
    ScopedThreadLimit limit(threads);
    Rect const box{383, 546, 383 + 3074, 546 + 1068};
    float const sx = state.range(0) == 1 ? 0.0f : 2.7f, sy = state.range(0) == 0 ? 0.0f : 2.7f;
    for (auto _ : state) recursiveGaussian(m.plane(m.src), m.plane(m.dst), box, sx, sy);
    state.SetBytesProcessed(int64_t(state.iterations()) * box.width() * box.height() * 4);
}
BENCHMARK(BM_MatteFeather_fxx)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The matte-driven Gaussian: argument 0 the widest lanes the processor has, 1 four lanes.
void BM_MatteGaussian_fxx(benchmark::State& state) {
    Frame& f = rgba();
    Frame& m = matte();
    ScopedThreadLimit limit(threads);
    MatteLanes const lanes = state.range(0) == 0 ? MatteLanes::Widest : MatteLanes::Four;
    for (auto _ : state) matteGaussian(f.plane(f.src), m.plane(m.src), f.plane(f.dst), kFrame, 10, 10, lanes);
    setBytes(state, 4);
}
BENCHMARK(BM_MatteGaussian_fxx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Box blur, radius 10 (a 21-tap window), rows repeated at the edges.
void BM_Box_fxx(benchmark::State& state) {
    Frame& f = rgba();
    ScopedThreadLimit limit(threads);
    float r = float(state.range(0));
    for (auto _ : state)
        separableBlur(LineKernel::Box, f.plane(f.src), f.plane(f.dst), kFrame, LaneRadii::all(r), LaneRadii::all(r),
                      fxx::EdgeMode::Repeat);
    setBytes(state, 4);
}
BENCHMARK(BM_Box_fxx)->ArgName("radius")->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The guided filter's box means as a 4K enlargement's sharpening takes them: two RGBA planes of
// its 960 x 540 working grid blurred in place together (radius 1.6, rows repeated at the edges).
// Each iteration blurs what the one before left, so every one has a new picture to blur.
void BM_BoxMeansPair_fxx(benchmark::State& state) {
    constexpr int w = kWidth / 4, h = kHeight / 4;
    Frame& f = rgba();
    ScopedThreadLimit limit(threads);
    std::vector<float> a(f.src.ptr<float>(), f.src.ptr<float>() + std::size_t(w) * h * 4);
    std::vector<float> b(f.src.ptr<float>(std::size_t(h)), f.src.ptr<float>(std::size_t(h)) + std::size_t(w) * h * 4);
    Rect const box{0, 0, w, h};
    BlurPair const pairs[2] = {{floatPlane(a.data(), w * 16, 4, box), floatPlane(a.data(), w * 16, 4, box)},
                               {floatPlane(b.data(), w * 16, 4, box), floatPlane(b.data(), w * 16, 4, box)}};
    for (auto _ : state) {
        separableBlurs(LineKernel::Box, pairs, 2, box, LaneRadii::all(1.6f), LaneRadii::all(1.6f), fxx::EdgeMode::Repeat);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4 * 4 * 2);
}
BENCHMARK(BM_BoxMeansPair_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Box_opencv(benchmark::State& state) {
    Frame& f = rgba();
    int k = 2 * int(state.range(0)) + 1;
    for (auto _ : state) cv::boxFilter(f.src, f.dst, -1, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    setBytes(state, 4);
}
BENCHMARK(BM_Box_opencv)->ArgName("radius")->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Pyramid_fxx(benchmark::State& state) {
    Frame& f = rgba();
    ScopedThreadLimit limit(threads);
    float r = float(state.range(0));
    for (auto _ : state)
        separableBlur(LineKernel::Pyramid, f.plane(f.src), f.plane(f.dst), kFrame, LaneRadii::all(r),
                      LaneRadii::all(r), fxx::EdgeMode::Reflect);
    setBytes(state, 4);
}
BENCHMARK(BM_Pyramid_fxx)->ArgName("radius")->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same triangle kernel through OpenCV's bordered separable filtering.
void BM_Pyramid_opencv(benchmark::State& state) {
    Frame& f = rgba();
    int r = int(state.range(0));
    cv::Mat k(2 * r + 1, 1, CV_32F);
    for (int j = -r; j <= r; ++j) k.at<float>(j + r) = float(r + 1 - std::abs(j)) / float((r + 1) * (r + 1));
    for (auto _ : state) cv::sepFilter2D(f.src, f.dst, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
    setBytes(state, 4);
}
BENCHMARK(BM_Pyramid_opencv)->ArgName("radius")->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ChannelBox_fxx(benchmark::State& state) {
    Frame& f = rgba();
    ScopedThreadLimit limit(threads);
    for (auto _ : state)
        separableBlur(LineKernel::Box, f.plane(f.src), f.plane(f.dst), kFrame, {{2, 5, 10, 20}}, {{20, 10, 5, 2}},
                      fxx::EdgeMode::Repeat);
    setBytes(state, 4);
}
BENCHMARK(BM_ChannelBox_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Erode and dilate of a one-channel matte by 25 pixels (a 51 x 51 square).
void BM_Dilate_fxx(benchmark::State& state) {
    Frame& m = matte();
    ScopedThreadLimit limit(threads);
    float r = float(state.range(0));
    for (auto _ : state) dilate(m.plane(m.src), m.plane(m.dst), kFrame, r, r);
    setBytes(state, 1);
}
BENCHMARK(BM_Dilate_fxx)->ArgName("radius")->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Dilate_opencv(benchmark::State& state) {
    Frame& m = matte();
    int k = 2 * int(state.range(0)) + 1;
    cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
    for (auto _ : state) cv::dilate(m.src, m.dst, element);
    setBytes(state, 1);
}
BENCHMARK(BM_Dilate_opencv)->ArgName("radius")->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Erode_fxx(benchmark::State& state) {
    Frame& m = matte();
    ScopedThreadLimit limit(threads);
    float r = float(state.range(0));
    for (auto _ : state) erode(m.plane(m.src), m.plane(m.dst), kFrame, r, r);
    setBytes(state, 1);
}
BENCHMARK(BM_Erode_fxx)->ArgName("radius")->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Erode_opencv(benchmark::State& state) {
    Frame& m = matte();
    int k = 2 * int(state.range(0)) + 1;
    cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
    for (auto _ : state) cv::erode(m.src, m.dst, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    setBytes(state, 1);
}
BENCHMARK(BM_Erode_opencv)->ArgName("radius")->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary (3840x2160, %d threads):\n", threads);
    struct Line {
        char const* what;
        char const* ours;
        char const* peer;
        double target;
    };
    Line const lines[] = {
        {"Gaussian sigma 10 vs libvips", "BM_Gaussian_fxx/size:20", "BM_Gaussian_vips/size:20", 10},
        {"Gaussian sigma 10 vs OpenCV", "BM_Gaussian_fxx/size:20", "BM_Gaussian_opencv/size:20", 15},
        {"box radius 10 vs OpenCV boxFilter", "BM_Box_fxx/radius:10", "BM_Box_opencv/radius:10", 1},
        {"pyramid radius 10 vs OpenCV sepFilter2D", "BM_Pyramid_fxx/radius:10", "BM_Pyramid_opencv/radius:10", 1},
        {"dilate 25 px vs OpenCV dilate", "BM_Dilate_fxx/radius:25", "BM_Dilate_opencv/radius:25", 1},
        {"erode 25 px vs OpenCV erode", "BM_Erode_fxx/radius:25", "BM_Erode_opencv/radius:25", 1},
    };
    for (Line const& l : lines)
        peerbench::printRatio(reporter, l.what, l.ours, l.peer, l.target);
    double const copyMs = reporter.time("BM_FrameCopy", "/process_time/real_time");
    double const blurMs = reporter.time("BM_Gaussian_fxx/size:20", "/process_time/real_time");
    if (copyMs > 0 && blurMs > 0) {
        double const copies = blurMs / copyMs;
        std::printf("  Gaussian sigma 10: %.2f frame copies (target <= 1.5: %s)\n", copies,
                    copies <= 1.5 ? "met" : "NOT MET");
    }
    double lo = 1e300, hi = 0;
    for (auto const& [name, ms] : reporter.times)
        if (name.rfind("BM_Gaussian_fxx/", 0) == 0) {  // every size
            lo = std::min(lo, ms);
            hi = std::max(hi, ms);
        }
    if (hi > 0) {
        double mid = (lo + hi) / 2;
        double spread = (hi - lo) / 2 / mid;
        std::printf("  Gaussian sizes 2..512: %.2f .. %.2f ms, +-%.0f%% around the middle (target +-25%%: %s)\n", lo,
                    hi, spread * 100, spread <= 0.25 ? "met" : "NOT MET");
    }
    peerbench::finish();
    return 0;
}
