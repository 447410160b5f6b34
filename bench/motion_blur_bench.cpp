// The motion blur's CPU warp on one 3840 x 2160 float RGBA frame at 24 samples, beside OpenCV
// doing the same sampling: for each sample its two coordinate maps, cv::remap (bilinear,
// BORDER_REFLECT) and cv::accumulate, then the division by the sample count. The warp should be
// no slower than the OpenCV road. Beside it the warp one pixel at a time, the path it replaced on
// processors with AVX2. Measured (load 12 to 13, release, medians of five): the warp 148 ms (1184 ms
// of processor time; 333 ms and 2264 ms in rows with gathered neighbours, in the same window), one
// pixel at a time 318 (2543), the OpenCV road 855 (median of three).
//
//   build/bench/motion_blur_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "core/Parallel.h"
#include "effects/blur/motion/FlowRender.h"
#include "image/Image.h"

namespace {

using fxx::Image;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kSamples = 24;
constexpr float kShutter = 0.5f;
constexpr float kPhase = -0.25f;

struct Frames {
    Image::Descriptor d{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                        Image::ALPHA_PREMULT, fxx::Box(0, 0, kWidth, kHeight)};
    Image input{d}, flow{d}, output{d};

    Frames() {
        std::mt19937 rng(5);
        for (int y = 0; y < kHeight; ++y) {
            float* p = reinterpret_cast<float*>(input.pixel(0, y));
            float* m = reinterpret_cast<float*>(flow.pixel(0, y));
            for (int x = 0; x < kWidth; ++x, p += 4, m += 4) {
                for (int c = 0; c < 4; ++c) p[c] = float(rng() % 1000) / 1000.0f;
                // A smooth swirl of up to 40 pixels.
                m[0] = 40.0f * std::sin(float(y) / 300.0f);
                m[1] = 30.0f * std::cos(float(x) / 500.0f);
                m[2] = 0, m[3] = 1;
            }
        }
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

template <void (*Warp)(Image const&, Image const&, Image&, fxx::motionblur::WarpSettings const&)>
void warpWith(benchmark::State& state) {
    Frames& f = frames();
    fxx::motionblur::WarpSettings s;
    s.samples = kSamples, s.shutter = kShutter, s.phase = kPhase, s.sign = -1;
    s.edgeMode = fxx::EdgeMode::Reflect;
    for (auto _ : state) {
        Warp(f.input, f.flow, f.output, s);
        benchmark::DoNotOptimize(f.output.data);
    }
}
void BM_Warp(benchmark::State& state) { warpWith<fxx::motionblur::warp>(state); }
BENCHMARK(BM_Warp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
// One pixel at a time (what processors without AVX2 run): the same bits.
void BM_WarpOnePixelAtATime(benchmark::State& state) { warpWith<fxx::motionblur::warpOnePixelAtATime>(state); }
BENCHMARK(BM_WarpOnePixelAtATime)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

void BM_OpenCvRemapAccumulate(benchmark::State& state) {
    Frames& f = frames();
    cv::Mat const in(kHeight, kWidth, CV_32FC4, f.input.data, std::size_t(f.input.rowBytes));
    cv::Mat const flow(kHeight, kWidth, CV_32FC4, f.flow.data, std::size_t(f.flow.rowBytes));
    cv::Mat mapX(kHeight, kWidth, CV_32F), mapY(kHeight, kWidth, CV_32F), sampled, sum(kHeight, kWidth, CV_32FC4);
    for (auto _ : state) {
        sum.setTo(cv::Scalar::all(0));
        for (int i = 0; i < kSamples; ++i) {
            float const t = kPhase + kShutter * float(i) / float(kSamples - 1);
            fxx::Parallel::forEachRow(0, kHeight, [&](int y) {
                cv::Vec4f const* m = flow.ptr<cv::Vec4f>(y);
                float* mx = mapX.ptr<float>(y);
                float* my = mapY.ptr<float>(y);
                for (int x = 0; x < kWidth; ++x) {
                    mx[x] = float(x) - m[x][0] * t;
                    my[x] = float(y) - m[x][1] * t;
                }
            });
            cv::remap(in, sampled, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT);
            cv::accumulate(sampled, sum);
        }
        sum *= 1.0 / kSamples;
        benchmark::DoNotOptimize(sum.data);
    }
}
BENCHMARK(BM_OpenCvRemapAccumulate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
