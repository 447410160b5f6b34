// The Dissolve, the Linear Wipe and the Swish Pan on one 3840 x 2160 frame on the host's road on the CPU: two
// 8-bit source tiles (the outgoing clip and the "background" layer) in, the transition at the
// middle of its duration, an 8-bit tile out. Beside them, in the same run, the parts each is made
// of, run by hand on the same pictures:
//   Dissolve:    the three conversions (two 8-bit sources to float, the float result to 8-bit),
//                the premultiplication of both clips (the engine's: the host's pictures are
//                premultiplied already), "mix" at 50 and "colorCorrect" at its peak;
//   Linear Wipe: the three conversions, its matte (a triangle drawn into an 8-bit matte over the
//                frame grown by the softness blur's reach, converted to float, blurred by the
//                Gaussian at the default softness of 20, cut to the frame), "invert" on the matte
//                and "lerp" of the clips through it.
//   Swish Pan:   the three conversions and its children at the middle (BM_SwishPanChildrenByHand).
// Each transition should take no more than its parts plus 25 %. "mix" at 50 against OpenCV's
// addWeighted of the same float frames (CV_32FC4): no slower.
//
//   build-*/bench/transitions_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <stdlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/HostRoad.h"
#include "bench/TwoClips.h"
#include "bench/RecyclingAllocator.h"
#include "framework/OpAdapter.h"
#include "host/Effect.h"
#include "image/CpuEngine.h"
#include "imaging/Blur.h"
#include "ops/filter/BlurSupport.h"
#include "outside/headless/HeadlessHost.h"
#include "ui/ShapeGenerator.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

// The clips, and a float result.
struct Frames : benchsupport::TwoClips {
    ImagePtr mixed;
    Frames() : TwoClips(5) {
        Image::Descriptor d = floats[0]->descriptor();
        mixed = new Image(d);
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

// ---- the host road ----

void BM_DissolveHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("dissolveTransition", {frames().bytes[0].get(), frames().bytes[1].get()},
                                       {"background"}, 25);
    road.run(state);
}

void BM_LinearWipeHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("linearWipe", {frames().bytes[0].get(), frames().bytes[1].get()},
                                       {"background"}, 25);
    road.run(state);
}

// ---- the parts ----

void BM_Uint8ToFloat(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.engine.convert(*f.bytes[0], *f.floats[0]);
        benchmark::ClobberMemory();
    }
}

void BM_FloatToUint8(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.engine.convert(*f.floats[0], *f.out);
        benchmark::ClobberMemory();
    }
}

void BM_PremultiplyBoth(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        ImagePtr a = f.engine.premultiply(f.floats[0]), b = f.engine.premultiply(f.floats[1]);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}

// A child operator by identifier on the float frames.
void runChild(benchmark::State& state, char const* id, std::vector<std::pair<char const*, fxx::Value>> const& params,
              std::vector<std::pair<char const*, ImagePtr>> const& inputs) {
    Frames& f = frames();
    fxx::OpAdapter child;
    if (!child.init(fxx::ID(id), static_cast<fxx::Host const*>(nullptr))) {
        state.SkipWithError((std::string(id) + " is not registered").c_str());
        return;
    }
    for (auto _ : state) {
        fxx::OpAdapter::ExecContext ec(child);
        for (auto const& [name, value] : params) ec.setParam(fxx::ID(name), value);
        for (auto const& [name, image] : inputs) ec.setInput(fxx::ID(name), image);
        fxx::Operator::EvalContext ctx = frameContext(f.engine);
        ec.evalOp(fxx::ID("output"), ctx);
        benchmark::DoNotOptimize(ctx.image);
    }
}

void BM_Mix(benchmark::State& state) {
    Frames& f = frames();
    runChild(state, "mix", {{"amount", fxx::Value(50.0f)}}, {{"foreground", f.floats[0]}, {"background", f.floats[1]}});
}

void BM_ColorCorrect(benchmark::State& state) {
    Frames& f = frames();
    runChild(state, "colorCorrect", {}, {{"input", f.floats[0]}});
}

void BM_OpenCVAddWeighted(benchmark::State& state) {
    Frames& f = frames();
    cv::Mat const a(kHeight, kWidth, CV_32FC4, f.floats[0]->data, std::size_t(f.floats[0]->rowBytes));
    cv::Mat const b(kHeight, kWidth, CV_32FC4, f.floats[1]->data, std::size_t(f.floats[1]->rowBytes));
    cv::Mat out(kHeight, kWidth, CV_32FC4, f.mixed->data, std::size_t(f.mixed->rowBytes));
    for (auto _ : state) {
        cv::addWeighted(a, 0.5, b, 0.5, 0.0, out);
        benchmark::ClobberMemory();
    }
}

// The wipe's matte at the middle: the region right of the centre, on a canvas over the frame
// grown by what the Gaussian of the default softness reads, blurred and cut to the frame.
class HalfFrame : public fxx::ShapeGenerator {
public:
    void generate() override {
        Path path;
        path.moveTo(transform(fxx::Point2D{0, -1}));
        path.lineTo(transform(fxx::Point2D{2, 0}));
        path.lineTo(transform(fxx::Point2D{0, 1}));
        path.close();
        render(path, fxx::Pixel{1, 1, 1, 1});
    }
};

ImagePtr matteByHand(fxx::Engine& engine) {
    float const size = 20.0f / 1000 * kHeight;  // "blur" 20 at "blurX" / "blurY" 100 %: 20 per mille of the height
    int const reach = fxx::blursize::gaussianReach(size);
    fxx::Box const canvasBox = kFrame.grown(reach, reach);
    Image::Descriptor const d{fxx::Size{kWidth, kHeight}, Image::kFormat_UInt8, Image::kChannelMask_A,
                              Image::ALPHA_OPAQUE, canvasBox};
    ImagePtr canvas = engine.create(d, Image::kType_Host);
    engine.clear(*canvas);
    HalfFrame shape;
    shape.setSize(fxx::Size{kWidth, kHeight});
    shape.render(*canvas, canvas->dod, fxx::ShapeGenerator::kBufferMask);
    ImagePtr const src = engine.convert(canvas, Image::kFormat_Float, Image::ChannelMask(0));
    ImagePtr const blurred = engine.create(src->descriptor(), Image::kType_Host);
    fxx::Blur(size, size).blur(*src, *blurred);
    Image::Descriptor c = src->descriptor();
    c.dod = kFrame;
    ImagePtr const cropped = engine.create(c, Image::kType_Host);
    fxx::copy(*blurred, *cropped, kFrame, Image::kChannelMask_A);
    return cropped;
}

void BM_WipeMatte(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) benchmark::DoNotOptimize(matteByHand(f.engine));
}

void BM_InvertMatte(benchmark::State& state) {
    static ImagePtr const matte = matteByHand(frames().engine);
    runChild(state, "invert", {}, {{"input", matte}});
}

void BM_Lerp(benchmark::State& state) {
    Frames& f = frames();
    static ImagePtr const matte = matteByHand(f.engine);
    runChild(state, "lerp", {{"amount", fxx::Value(100.0f)}},
             {{"foreground", f.floats[0]}, {"background", f.floats[1]}, {"matte", matte}});
}

// ---- the swish pan ----

void BM_SwishPanHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("swishPan", {frames().bytes[0].get(), frames().bytes[1].get()}, {"background"},
                                       25);
    road.run(state);
}

// The swish pan's children at the middle (Left, speed 1, no gap, the default blur 210 at peak 1)
// run by hand, one after the other as the pan runs them: both clips premultiplied, each placed by
// "dve" on the canvas two frames wide, laid under the canvas so far by "alphaComposite", the
// canvas blurred by "directionalBlur" where the frame reads it, shifted back onto the frame by
// "dve", and "colorCorrect" at its peak.
void BM_SwishPanChildrenByHand(benchmark::State& state) {
    Frames& f = frames();
    fxx::Box const canvasBox(0, 0, 2 * kWidth, kHeight);
    fxx::OpAdapter dve, over, blur, cc;
    if (!dve.init(fxx::ID("dve"), static_cast<fxx::Host const*>(nullptr)) ||
        !over.init(fxx::ID("alphaComposite"), static_cast<fxx::Host const*>(nullptr)) ||
        !blur.init(fxx::ID("directionalBlur"), static_cast<fxx::Host const*>(nullptr)) ||
        !cc.init(fxx::ID("colorCorrect"), static_cast<fxx::Host const*>(nullptr))) {
        state.SkipWithError("a child is not registered");
        return;
    }
    auto onCanvas = [&](fxx::Box roi) {
        fxx::Operator::EvalContext ctx = frameContext(f.engine);
        ctx.output.roi = roi;
        ctx.output.dod = canvasBox;
        return ctx;
    };
    for (auto _ : state) {
        ImagePtr const a = f.engine.premultiply(f.floats[0]), b = f.engine.premultiply(f.floats[1]);
        Image::Descriptor d = a->descriptor();
        d.size = fxx::Size{2 * kWidth, kHeight};
        d.dod = canvasBox;
        ImagePtr canvas = f.engine.create(d, Image::kType_Engine);
        f.engine.clear(*canvas);
        for (auto const& [clip, x] : {std::pair{a, 0.0f}, std::pair{b, 1.0f}}) {
            fxx::Operator::EvalContext ctx = onCanvas(canvasBox);
            fxx::OpAdapter::ExecContext(dve).setInput(fxx::ID("input"), clip).setParam(fxx::ID("position"), fxx::Value(fxx::Point2D{x, 0})).evalOp(fxx::ID("output"), ctx);
            ImagePtr const placed = ctx.image;
            fxx::OpAdapter::ExecContext(over)
                .setInput(fxx::ID("foreground"), canvas)
                .setInput(fxx::ID("background"), placed)
                .setParam(fxx::ID("mode"), fxx::Value(std::int32_t(1)))
                .evalOp(fxx::ID("output"), ctx);
            canvas = ctx.image;
        }
        fxx::Operator::EvalContext ctx = onCanvas(fxx::Box(kWidth / 2 - 2, 0, kWidth + kWidth / 2 + 2, kHeight));
        fxx::OpAdapter::ExecContext(blur)
            .setInput(fxx::ID("input"), canvas)
            .setParam(fxx::ID("angle"), fxx::Value(90.0f))
            .setParam(fxx::ID("blur"), fxx::Value(210.0f))
            .setParam(fxx::ID("scaleX"), fxx::Value(210.0f))
            .setParam(fxx::ID("scaleY"), fxx::Value(0.0f))
            .evalOp(fxx::ID("output"), ctx);
        ImagePtr blurred = ctx.image;
        d = blurred->descriptor();
        d.size = fxx::Size{2 * kWidth, kHeight};
        blurred->setDescriptor(d);
        fxx::Operator::EvalContext out = frameContext(f.engine);
        fxx::OpAdapter::ExecContext(dve).setInput(fxx::ID("input"), blurred).setParam(fxx::ID("position"), fxx::Value(fxx::Point2D{0, 0})).evalOp(fxx::ID("output"), out);
        fxx::OpAdapter::ExecContext(cc).setInput(fxx::ID("input"), out.image).evalOp(fxx::ID("output"), out);
        benchmark::DoNotOptimize(out.image);
    }
}

}  // namespace

BENCHMARK(BM_SwishPanHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwishPanChildrenByHand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DissolveHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinearWipeHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Uint8ToFloat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatToUint8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PremultiplyBoth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorCorrect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVAddWeighted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WipeMatte)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InvertMatte)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lerp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
