// The Blur effect ("multiBlur", Gaussian quality) on one 3840 x 2160 frame on the CPU: an 8-bit
// frame in, the effect at a size of 20 and of 200, an 8-bit frame out. Beside it, in the same run,
// the parts it is made of (the recursive Gaussian on float pixels and the two conversions) and
// OpenCV's GaussianBlur of the 8-bit frame at the same sigma.
//
// The effect should take no more than the Gaussian plus both conversions, plus 25 %, and less
// than OpenCV at both sizes (the recursion costs the same at every size; OpenCV's kernel grows
// with sigma). On an 8-core machine shared with other work (load about 1): the effect 18-22 ms at
// both sizes, the Gaussian 14.5-17.5 ms, the conversions 1.4-2 ms each, OpenCV 62-75 ms at 20 and
// 9-10 s at 200.
//
// BM_BlurEffect drives the operator as the host does, with its working images (the float input,
// the result) recycled between frames as a host recycles them; BM_BlurEffectFreshMemory gives
// them fresh memory instead (about 190 ms here, nearly all of it the first touch of 260 MB).
// BM_BlurEffectHostRoad renders through the service's effect class from an 8-bit source tile into
// an 8-bit destination tile on the process's CPU engine, which recycles its images through the
// context's CPU image cache: 22-24 ms at both sizes, 1.1-1.2 times the Gaussian and both
// conversions of the same run (without the cache it took about 400 ms). What it adds to the
// operator is the tiles' import and export and the headless host's check that the source tile
// was not written under its read-only lock (one checksum of the 33 MB surface per render,
// about 1.2 ms).
//
//   build-*/bench/blur_effect_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <stdlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/HostRoad.h"
#include "bench/RecyclingAllocator.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "imaging/Blur.h"
#include "outside/headless/HeadlessHost.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

// The Gaussian's sigma in pixels for the effect's "blur" value: the child's size is 0.65 of it,
// in thousandths of the frame height x 1.25, and sigma is half the size.
double sigmaFor(float blur) {
    return double(blur * 0.65f / 1000.0f * float(kHeight) * 1.25f / 2.0f);
}

struct Frames {
    benchsupport::RecyclingAllocator allocator;
    fxx::CpuEngine engine{&allocator};
    ImagePtr bytes;     // the 8-bit frame the host hands over (premultiplied B, G, R, A)
    ImagePtr floats;    // the same as the effect computes on
    ImagePtr blurred;   // float result of the Gaussian primitive
    ImagePtr out;       // the 8-bit frame the host gets back

    Frames() {
        Image::Descriptor d{fxx::Size{kWidth, kHeight}, Image::kFormat_UInt8, Image::kChannelMask_RGBA,
                            Image::ALPHA_PREMULT, kFrame};
        bytes = new Image(d);
        out = new Image(d);
        std::mt19937 rng(5);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* p = bytes->row<std::uint8_t>(y);
            for (int x = 0; x < kWidth; ++x, p += 4) {
                std::uint8_t const a = std::uint8_t(128 + (x + y) % 128);
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(rng() % (a + 1u));
                p[3] = a;
            }
        }
        d.format = Image::kFormat_Float;
        floats = new Image(d);
        blurred = new Image(d);
        engine.convert(*bytes, *floats);
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

// The effect as the host drives it: 8-bit frame in, eval, 8-bit frame out.
void runEffect(benchmark::State& state, fxx::Engine& engine) {
    Frames& f = frames();
    fxx::OpAdapter effect;
    effect.init(fxx::ID("multiBlur"), static_cast<fxx::Host const*>(nullptr));
    float const blur = float(state.range(0));
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(effect);
        ec.setInput(fxx::ID("input"), f.bytes)
            .setParam(fxx::ID("quality"), fxx::Value(3))
            .setParam(fxx::ID("blur"), fxx::Value(blur));
        fxx::Operator::EvalContext ctx;
        ctx.output.size = fxx::Size{kWidth, kHeight};
        ctx.output.dod = kFrame;
        ctx.output.roi = kFrame;
        ctx.output.engine = &engine;
        ec.evalOp(fxx::ID("output"), ctx);
        engine.convert(*ctx.image, *f.out);
        benchmark::ClobberMemory();
    }
}

// With the working images recycled between frames.
void BM_BlurEffect(benchmark::State& state) { runEffect(state, frames().engine); }

// With fresh memory for every working image (a CPU engine without recycling): the difference is
// the cost of first touching two float frames.
void BM_BlurEffectFreshMemory(benchmark::State& state) {
    fxx::CpuEngine engine;
    runEffect(state, engine);
}

// The host road itself: the service's effect class renders one destination tile from one source
// tile, both 8-bit surfaces made once (what the host hands over and takes back), on the CPU.
void BM_BlurEffectHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("multiBlur", {frames().bytes.get()});
    road.instance->parameters().setConstant(101, std::int32_t(3));  // quality: Gaussian
    road.instance->parameters().setConstant(102, double(state.range(0)));  // blur
    road.run(state);
}

// The parts: the recursive Gaussian at the effect's sigma on float pixels, and both conversions.
void BM_GaussianPrimitive(benchmark::State& state) {
    Frames& f = frames();
    float const size = float(2.0 * sigmaFor(float(state.range(0))));
    fxx::Blur blur(size, size);
    for (auto _ : state) {
        blur.blur(*f.floats, *f.blurred, kFrame);
        benchmark::ClobberMemory();
    }
}

void BM_Uint8ToFloat(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.engine.convert(*f.bytes, *f.blurred);
        benchmark::ClobberMemory();
    }
}

void BM_FloatToUint8(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.engine.convert(*f.floats, *f.out);
        benchmark::ClobberMemory();
    }
}

// The peer: OpenCV's Gaussian of the 8-bit frame at the same sigma (kernel size chosen by OpenCV).
void BM_OpenCVGaussianBlur(benchmark::State& state) {
    Frames& f = frames();
    double const sigma = sigmaFor(float(state.range(0)));
    cv::Mat const src(kHeight, kWidth, CV_8UC4, f.bytes->data, std::size_t(f.bytes->rowBytes));
    cv::Mat dst(kHeight, kWidth, CV_8UC4, f.out->data, std::size_t(f.out->rowBytes));
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_BlurEffect)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurEffectHostRoad)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurEffectFreshMemory)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaussianPrimitive)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Uint8ToFloat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatToUint8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVGaussianBlur)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
