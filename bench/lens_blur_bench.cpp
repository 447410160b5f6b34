// The Lens Blur ML effect on one 3840 x 2160 float RGBA frame on the CPU, each beside what it
// should cost:
//   - "output" at its defaults against its parts measured alone: the "fft" convolution of that
//     frame with the effect's iris kernel, both gamma passes (2.2 and 1 / 2.2) and the
//     "alphaComposite" that lays the result over the source. The effect should take at most the
//     parts plus 25 %.
//   - the highlight boost ("Highlight Boost" 100, which also raises to the gamma) against the plain
//     gamma pass: at most the gamma plus 25 %.
//
// Working images are recycled between frames as a host recycles them.
//
// Measured once on the shared 8-core machine under load (default build, -O2): the effect 1.25 s
// against 1.49 s for its parts (the effect's fewer fresh images win back its iris and padding);
// the boost 256 ms against 233 ms for the gamma alone (1.10 times).
//
//   build/bench/lens_blur_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <random>

#include "bench/RecyclingAllocator.h"
#include "effects/blur/lens/LensBlurStages.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;
namespace lb = fxx::lensblur;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    benchsupport::RecyclingAllocator allocator;
    fxx::CpuEngine engine{&allocator};
    ImagePtr frame;  // opaque float RGBA

    Frames() {
        Image::Descriptor d{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                            Image::ALPHA_OPAQUE, kFrame};
        frame = new Image(d);
        std::mt19937 rng(7);
        for (int y = 0; y < kHeight; ++y) {
            float* p = reinterpret_cast<float*>(frame->pixel(0, y));
            for (int x = 0; x < kWidth; ++x, p += 4) {
                for (int c = 0; c < 3; ++c) p[c] = float(rng() % 1000) / 1000.0f;
                p[3] = 1;
            }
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
    ctx.output.format = Image::kFormat_Float;
    return ctx;
}

lb::LensBlurSettings defaults() { return lb::settingsFrom(fxx::ID("output"), lb::LensBlurParams{}); }

void BM_LensBlurEffect(benchmark::State& state) {
    Frames& f = frames();
    fxx::OpAdapter effect;
    effect.init(fxx::ID("lensBlur"), static_cast<fxx::Host const*>(nullptr));
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(effect);
        ec.setInput(fxx::ID("input"), f.frame);
        fxx::Operator::EvalContext ctx = frameContext(f.engine);
        ec.evalOp(fxx::ID("output"), ctx);
        benchmark::DoNotOptimize(ctx.image.get());
        benchmark::ClobberMemory();
    }
}

// The parts alone: the iris kernel is made once outside the timing (it is a few pixels wide).
void BM_LensBlurParts(benchmark::State& state) {
    Frames& f = frames();
    lb::LensBlurSettings const s = defaults();
    fxx::Operator::EvalContext probe = frameContext(f.engine);
    lb::renderIrisKernel(s, probe, 1.0f);
    ImagePtr const kernel = probe.image;
    fxx::OpAdapter fft, composite;
    fft.init(fxx::ID("fft"), static_cast<fxx::Host const*>(nullptr));
    composite.init(fxx::ID("alphaComposite"), static_cast<fxx::Host const*>(nullptr));
    for (auto _ : state) {
        ImagePtr const linear = lb::applyGamma(f.frame, f.engine, s.gamma);
        fxx::Operator::EvalContext ctx = frameContext(f.engine);
        fxx::OpAdapter::ExecContext conv(fft);
        conv.setInput(fxx::ID("input"), linear).setInput(fxx::ID("kernel"), kernel);
        conv.setParam(fxx::ID("channelMask"), fxx::Value(std::int32_t(15)));
        conv.evalOp(fxx::ID("output"), ctx);
        ImagePtr const display = lb::applyGamma(ctx.image, f.engine, 1 / s.gamma);
        fxx::OpAdapter::ExecContext blend(composite);
        blend.setInput(fxx::ID("foreground"), display).setInput(fxx::ID("background"), f.frame);
        blend.setParam(fxx::ID("mode"), fxx::Value(std::int32_t(0)));
        fxx::Operator::EvalContext out = frameContext(f.engine);
        blend.evalOp(fxx::ID("output"), out);
        benchmark::DoNotOptimize(out.image.get());
        benchmark::ClobberMemory();
    }
}

void BM_BoostHighlights(benchmark::State& state) {
    Frames& f = frames();
    lb::LensBlurSettings s = defaults();
    s.highlightBoost = 1;
    for (auto _ : state) {
        ImagePtr const out = lb::boostHighlights(f.frame, s, f.engine);
        benchmark::DoNotOptimize(out.get());
    }
}

void BM_ApplyGamma(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        ImagePtr const out = lb::applyGamma(f.frame, f.engine, 2.2f);
        benchmark::DoNotOptimize(out.get());
    }
}

BENCHMARK(BM_LensBlurEffect)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LensBlurParts)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BoostHighlights)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ApplyGamma)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
