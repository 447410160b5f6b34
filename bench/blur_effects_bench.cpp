// The heavier blur effects on one 3840 x 2160 float RGBA frame on the CPU, each beside what it
// should cost:
//   - Smear Blur at its defaults (automatic smoothing: the sample count its path measures) against
//     its parts, fxx::cpuSmear at that count plus the "alphaComposite" that lays the smear over the
//     frame. The effect should take at most the parts plus 25 %.
//   - SLT Blur ("Box", a matte of 1 everywhere) at "radius" 5 and 200 (10.8 and 432 pixels):
//     about the same time at both (within 25 %: running sums cost the same at every width), and at
//     most twice OpenCV's boxFilter of the same float frame at the same widths.
//
// Working images are recycled between frames as a host recycles them.
//
// Measured on the shared 8-core machine at a load of 32 to 45 (default build, -O2): Smear Blur
// 19.7 s against 17.7 s for its parts (201 samples; 1.11 times); SLT Blur 1.06 to 1.29 s at radius
// 5 and 1.06 to 1.34 s at 200 (the same within the noise); OpenCV's boxFilter 0.3 to 0.6 s on one
// core. The SLT passes take about 0.9 s of CPU over eight bands against OpenCV's 0.3 s: each pass
// reads its picture and writes it transposed (twice the memory traffic of one 2-D filter), so the
// goal of at most twice OpenCV is not met yet on this machine.
//
//   build/bench/blur_effects_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "bench/RecyclingAllocator.h"
#include "effects/blur/SmearBlurCommon.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "imaging/Smear.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    benchsupport::RecyclingAllocator allocator;
    fxx::CpuEngine engine{&allocator};
    ImagePtr frame;  // premultiplied float RGBA
    ImagePtr matte;  // one float channel, 1 everywhere
    ImagePtr smeared;

    Frames() {
        Image::Descriptor d{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                            Image::ALPHA_PREMULT, kFrame};
        frame = new Image(d);
        smeared = new Image(d);
        std::mt19937 rng(7);
        for (int y = 0; y < kHeight; ++y) {
            float* p = reinterpret_cast<float*>(frame->pixel(0, y));
            for (int x = 0; x < kWidth; ++x, p += 4) {
                float const a = 0.5f + 0.5f * float((x + y) % 256) / 255.0f;
                for (int c = 0; c < 3; ++c) p[c] = a * float(rng() % 1000) / 1000.0f;
                p[3] = a;
            }
        }
        Image::Descriptor m{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_A,
                            Image::ALPHA_OPAQUE, kFrame};
        matte = new Image(m);
        for (int y = 0; y < kHeight; ++y) {
            float* p = reinterpret_cast<float*>(matte->pixel(0, y));
            for (int x = 0; x < kWidth; ++x) p[x] = 1.0f;
        }
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

fxx::Operator::EvalContext frameContext(fxx::Engine& engine) {
    fxx::Operator::EvalContext ctx;
    ctx.output.size = fxx::Size{kWidth, kHeight};
    ctx.output.dod = kFrame;
    ctx.output.roi = kFrame;
    ctx.output.engine = &engine;
    return ctx;
}

void BM_SmearBlurEffect(benchmark::State& state) {
    Frames& f = frames();
    fxx::OpAdapter effect;
    effect.init(fxx::ID("smearBlur"), static_cast<fxx::Host const*>(nullptr));
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(effect);
        ec.setInput(fxx::ID("input"), f.frame);
        fxx::Operator::EvalContext ctx = frameContext(f.engine);
        ec.evalOp(fxx::ID("output"), ctx);
        benchmark::ClobberMemory();
    }
}

// The parts at the effect's defaults: the smear at the count its path measures, then the composite.
void BM_SmearBlurParts(benchmark::State& state) {
    Frames& f = frames();
    fxx::smear::Params p;
    p.scaleStart = 102;
    p.scaleEnd = 98;
    p.scaleStartXY = p.scaleEndXY = fxx::Point2D{100, 100};
    fxx::Operator::EvalContext probe = frameContext(f.engine);
    fxx::smear::Path const path = fxx::smear::pathOf(p, probe.output);
    int const n = fxx::smear::numSamples(path, p, 1);
    state.counters["samples"] = n;
    fxx::OpAdapter composite;
    composite.init(fxx::ID("alphaComposite"), static_cast<fxx::Host const*>(nullptr));
    for (auto _ : state) {
        fxx::Operator::EvalContext ctx = frameContext(f.engine);
        fxx::cpuSmear(ctx, *f.frame, *f.smeared, kFrame, n, fxx::SmearEdgeMode::Reflect, false, path,
                      [](float t) { return fxx::smear::weightAt(0, t); }, fxx::PrismParams{});
        fxx::OpAdapter::ExecContext ec(composite);
        ec.setInput(fxx::ID("foreground"), f.smeared)
            .setInput(fxx::ID("background"), f.frame)
            .setParam(fxx::ID("mode"), fxx::Value(0));
        ec.evalOp(fxx::ID("output"), ctx);
        benchmark::ClobberMemory();
    }
}

void BM_SltBlurBox(benchmark::State& state) {
    Frames& f = frames();
    fxx::OpAdapter effect;
    effect.init(fxx::ID("sltBlur"), static_cast<fxx::Host const*>(nullptr));
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(effect);
        ec.setInput(fxx::ID("input"), f.frame)
            .setInput(fxx::ID("matte"), f.matte)
            .setParam(fxx::ID("radius"), fxx::Value(double(state.range(0))));
        fxx::Operator::EvalContext ctx = frameContext(f.engine);
        ec.evalOp(fxx::ID("output"), ctx);
        benchmark::ClobberMemory();
    }
}

// OpenCV's box filter of the same frame, a window of 2 floor(r) + 1 for the effect's radius r.
void BM_OpenCvBoxFilter(benchmark::State& state) {
    Frames& f = frames();
    cv::Mat const src(kHeight, kWidth, CV_32FC4, f.frame->pixel(0, 0));
    cv::Mat dst(kHeight, kWidth, CV_32FC4, f.smeared->pixel(0, 0));
    int const k = 2 * int(std::floor(double(state.range(0)) * kHeight / 1000.0)) + 1;
    for (auto _ : state) {
        cv::boxFilter(src, dst, CV_32F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_SmearBlurEffect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmearBlurParts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SltBlurBox)->Arg(5)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_OpenCvBoxFilter)->Arg(5)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
