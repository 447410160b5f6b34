// The geometry building blocks on float RGBA frames of 3840 x 2160, one operator run per iteration
// on a CPU engine that recycles its images between runs (as the host's does), side by side with
// OpenCV doing the same job: "rotate" (17 degrees, bilinear, edge pixels repeated) against
// warpAffine INTER_LINEAR, "scale" from 1920 x 1080 against resize INTER_LINEAR, "textureDve"
// with Catmull-Rom (rotated, scaled, transparent outside) against warpPerspective INTER_CUBIC,
// "flop" against flip. "vignette" at its defaults (a rounded ellipse of 90 % of the frame, softness
// 100: a Gaussian of sigma 108 pixels) races the recursive blur of its own float matte, which it
// may exceed by at most 25 %, and OpenCV drawing the same 200-point outline with fillPoly LINE_AA
// and blurring it with GaussianBlur at the same sigma. Every library runs on the same number of
// threads (--threads=N, default: every hardware thread).
//
//   build-*/bench/geometry_bench [--threads=N] [--benchmark_filter=...]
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
#include "imaging/Blur.h"
#include "imaging/Threads.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;
using peerbench::threads;

constexpr int kWidth = 3840, kHeight = 2160;
constexpr float kDegrees = 17.0f;

// A premultiplied float RGBA frame held by OpenCV, seen as an image over the same memory.
struct Frame {
    cv::Mat mat;
    ImagePtr image;
    Frame(int width, int height) : mat(height, width, CV_32FC4) {
        cv::randu(mat, 0.0f, 1.0f);
        image = new Image(width, height, Image::kFormat_Float, Image::kChannelMask_RGBA, mat.ptr<std::uint8_t>(), int(mat.step));
        image->alphaType = Image::ALPHA_PREMULT;
    }
};

Frame& uhd() {
    static Frame f(kWidth, kHeight);
    return f;
}
Frame& hd() {
    static Frame f(1920, 1080);
    return f;
}
Frame& uhdOut() {
    static Frame f(kWidth, kHeight);
    return f;
}

// The CPU engine of the runs, recycling its images through a cache as the host's engine does.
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

// One run of the operator on `input`, its parameters set, the whole frame asked for.
void run(benchmark::State& state, char const* op, ImagePtr const& input,
         std::vector<std::pair<char const*, fxx::Value>> const& params) {
    fxx::imaging::ScopedThreadLimit limit(threads);
    fxx::OpAdapter adapter;
    adapter.init(fxx::ID(op), static_cast<fxx::Host const*>(nullptr));
    fxx::Engine& engine = *recycling().engine;
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(adapter);
        ec.setInput(fxx::ID("input"), input);
        for (auto const& [id, v] : params) ec.setParam(fxx::ID(id), v);
        fxx::Operator::EvalContext ctx;
        ctx.output.size = fxx::Size{kWidth, kHeight};
        ctx.output.dod = ctx.output.roi = fxx::Box(0, 0, kWidth, kHeight);
        ctx.output.engine = &engine;
        ec.evalOp(fxx::ID("output"), ctx);
        benchmark::DoNotOptimize(ctx.image.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 16);
}

void BM_Rotate_fxx(benchmark::State& state) {
    run(state, "rotate", uhd().image, {{"angle", fxx::Value(kDegrees)}, {"edgeMode", fxx::Value(1)}, {"clip", fxx::Value(true)}});
}
void BM_Rotate_opencv(benchmark::State& state) {
    cv::Mat const m = cv::getRotationMatrix2D(cv::Point2f(kWidth / 2.0f, kHeight / 2.0f), kDegrees, 1.0);
    for (auto _ : state)
        cv::warpAffine(uhd().mat, uhdOut().mat, m, uhdOut().mat.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 16);
}

void BM_Scale_fxx(benchmark::State& state) { run(state, "scale", hd().image, {{"mode", fxx::Value(0)}}); }
void BM_Scale_opencv(benchmark::State& state) {
    for (auto _ : state) cv::resize(hd().mat, uhdOut().mat, uhdOut().mat.size(), 0, 0, cv::INTER_LINEAR);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 16);
}

void BM_TextureDve_fxx(benchmark::State& state) {
    run(state, "textureDve", uhd().image,
        {{"filter", fxx::Value(4)}, {"rotate", fxx::Value(kDegrees)}, {"scale", fxx::Value(fxx::Point2D{90, 90})}});
}
void BM_TextureDve_opencv(benchmark::State& state) {
    // The same map: a rotation by 17 degrees and a scale of 0.9 about the centre.
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kWidth / 2.0f, kHeight / 2.0f), -kDegrees, 0.9);
    cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
    m.copyTo(h(cv::Rect(0, 0, 3, 2)));
    for (auto _ : state)
        cv::warpPerspective(uhd().mat, uhdOut().mat, h, uhdOut().mat.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 16);
}

void BM_Flop_fxx(benchmark::State& state) { run(state, "flop", uhd().image, {}); }
void BM_Flop_opencv(benchmark::State& state) {
    for (auto _ : state) cv::flip(uhd().mat, uhdOut().mat, 1);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 16);
}

// ---- vignette ----

// The vignette's softness at its default, 100 thousandths of the frame height, as a blur size
// (a diameter: sigma is half of it), and the region the matte is drawn over: the frame grown by it.
constexpr float kSoftness = 100.0f * kHeight / 1000.0f;

// The vignette's outline at its defaults, in frame pixels: 200 points around the ellipse of 90 %
// of the frame (roundness 100 makes the outline the circle of the shape space exactly).
std::vector<cv::Point2f> vignetteOutline() {
    std::vector<cv::Point2f> points;
    for (int i = 0; i < 200; ++i) {
        double const theta = (i * 360.0 / 200.0 - 45.0) * M_PI / 180.0;
        points.emplace_back(float(kWidth / 2.0 + 0.9 * kWidth * 0.5 * std::sin(theta)),
                            float(kHeight / 2.0 - 0.9 * kHeight * 0.5 * std::cos(theta)));
    }
    return points;
}

void BM_Vignette_fxx(benchmark::State& state) {
    run(state, "vignette", nullptr, {});
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 4);
}

// The recursive blur of the float matte the vignette blurs: the same region, the same sizes.
void BM_VignetteBlur_fxx(benchmark::State& state) {
    fxx::imaging::ScopedThreadLimit limit(threads);
    fxx::Blur blur(kSoftness, kSoftness);
    fxx::Box const region = blur.computeROI(fxx::Box(0, 0, kWidth, kHeight));
    fxx::Image::Descriptor const d{fxx::Size{region.width(), region.height()}, Image::kFormat_Float, Image::kChannelMask_A,
                                   Image::ALPHA_OPAQUE, region};
    ImagePtr const matte(new Image(d)), blurred(new Image(d));
    cv::Mat view(region.height(), region.width(), CV_32F, matte->data, std::size_t(matte->rowBytes));
    view = 0.0f;
    std::vector<cv::Point> outline;
    for (cv::Point2f const& p : vignetteOutline()) outline.emplace_back(int(p.x) - region.x0, int(p.y) - region.y0);
    cv::fillPoly(view, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(1.0));
    for (auto _ : state) blur.blur(*matte, *blurred);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 4);
}

// OpenCV: the outline filled anti-aliased (eight bits of subpixel position) into an 8-bit matte
// over the same region, made float and blurred at the same sigma, cut to the frame.
void BM_Vignette_opencv(benchmark::State& state) {
    int const grow = int(std::ceil(kSoftness));
    cv::Mat matte(kHeight + 2 * grow, kWidth + 2 * grow, CV_8U), values, blurred;
    std::vector<cv::Point> outline;
    for (cv::Point2f const& p : vignetteOutline())
        outline.emplace_back(int(std::lround((p.x + grow) * 256)), int(std::lround((p.y + grow) * 256)));
    std::vector<std::vector<cv::Point>> const polygons{outline};
    cv::Mat frame(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        matte = 0;
        cv::fillPoly(matte, polygons, cv::Scalar(255), cv::LINE_AA, 8);
        matte.convertTo(values, CV_32F, 1.0 / 255.0);
        cv::GaussianBlur(values, blurred, cv::Size(0, 0), kSoftness / 2.0);
        blurred(cv::Rect(grow, grow, kWidth, kHeight)).copyTo(frame);
        benchmark::DoNotOptimize(frame.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 4);
}

#define GEOMETRY_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
GEOMETRY_BENCH(BM_Rotate_fxx);
GEOMETRY_BENCH(BM_Rotate_opencv);
GEOMETRY_BENCH(BM_Scale_fxx);
GEOMETRY_BENCH(BM_Scale_opencv);
GEOMETRY_BENCH(BM_TextureDve_fxx);
GEOMETRY_BENCH(BM_TextureDve_opencv);
GEOMETRY_BENCH(BM_Flop_fxx);
GEOMETRY_BENCH(BM_Flop_opencv);
GEOMETRY_BENCH(BM_Vignette_fxx);
GEOMETRY_BENCH(BM_VignetteBlur_fxx);
GEOMETRY_BENCH(BM_Vignette_opencv);

// Our time against OpenCV's, and whether it is within `slack` times OpenCV's.
void verdict(peerbench::SummaryReporter const& r, char const* what, char const* name, double slack) {
    std::string const suffix = "/process_time/real_time";
    auto ours = r.times.find(std::string("BM_") + name + "_fxx" + suffix);
    auto peer = r.times.find(std::string("BM_") + name + "_opencv" + suffix);
    if (ours == r.times.end() || peer == r.times.end()) return;
    double const ratio = ours->second / peer->second;
    std::printf("  %-44s fxx %7.2f ms  OpenCV %7.2f ms  fxx/OpenCV %5.2f  (at most %.1f: %s)\n", what, ours->second,
                peer->second, ratio, slack, ratio <= slack ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (float RGBA 3840x2160, %d threads):\n", threads);
    verdict(reporter, "rotate vs warpAffine INTER_LINEAR", "Rotate", 1.0);
    verdict(reporter, "scale from 1920x1080 vs resize INTER_LINEAR", "Scale", 1.0);
    verdict(reporter, "textureDve Catmull-Rom vs warpPerspective CUBIC", "TextureDve", 2.0);
    verdict(reporter, "flop vs flip", "Flop", 1.5);
    verdict(reporter, "vignette vs fillPoly AA + GaussianBlur (float)", "Vignette", 1.0);
    // Against the blur of its own matte: drawing, float conversion and the cut to the frame may
    // add at most a quarter.
    std::string const suffix = "/process_time/real_time";
    auto ours = reporter.times.find("BM_Vignette_fxx" + suffix), blur = reporter.times.find("BM_VignetteBlur_fxx" + suffix);
    if (ours != reporter.times.end() && blur != reporter.times.end()) {
        double const ratio = ours->second / blur->second;
        std::printf("  %-44s fxx %7.2f ms  blur   %7.2f ms  fxx/blur   %5.2f  (at most 1.25: %s)\n",
                    "vignette vs the recursive blur of its matte", ours->second, blur->second, ratio,
                    ratio <= 1.25 ? "met" : "NOT MET");
    }
    peerbench::finish();
    return 0;
}
