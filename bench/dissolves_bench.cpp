// The Blur Dissolve and the Spin Blur Dissolve on one 3840 x 2160 frame on the host's road on the
// CPU (bench/HostRoad.h: two 8-bit source tiles in, the middle frame, an 8-bit tile out), and
// beside them, in the same run, their children alone on the same pictures as float frames:
//   Blur Dissolve:      "multiBlur" at the middle's amount (300, scale (100, 2)) and "mix" at 50;
//   Spin Blur Dissolve: its two "prismBlurTransition" passes at the middle (720 to 360 and -720 to
//                       -360 degrees about the centre) and "mix" at 50.
//   Channel Blur Dissolve: "channelMultiBlur" at its defaults (blur 300; X 100, Y 2; red 300, green
//                       200, blue 100) on the straightened mix, and "mix" at 50.
//   Orbs Dissolve:      ("Blend", prism on) "orbs" at its defaults, "prismBlur" at full spread on
//                       the premultiplied orbs, and the two mixes.
//   Prism Dissolve:     ("Dissolve") "mix" at 50 and its one "prismBlurTransition" pass on the mix
//                       at the middle (100 % to 140 % about the centre, 203 samples), beside the
//                       same smear at "prismBlur"'s own path (102 % to 98 %), each with its rate per
//                       pixel-sample (items: pixel-samples); and the smear alone (fxx::cpuSmear, no
//                       composite) along both paths, its rate per pixel-sample.
// Each dissolve should take no more than its children plus 25 %. The road's own work (the 8-bit
// conversions, the colour correction at the peak) is measured too, as the Dissolve's benchmark
// does (bench/transitions_bench.cpp), and the Blur Dissolve run off the road (its operator on the
// float frames, Manual at 50 %), to show where the rest goes. The road renders once before it is
// timed: run with --benchmark_min_time of several seconds so that one-off set-up is not counted.
//
//   build-*/bench/dissolves_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "bench/HostRoad.h"
#include "bench/TwoClips.h"
#include "effects/blur/SmearBlurCommon.h"
#include "imaging/Smear.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

benchsupport::TwoClips& frames() { return benchsupport::clipsOf<5>(); }

using Params = benchsupport::ChildParams;
using Inputs = benchsupport::ChildInputs;

// One child by identifier over the whole float frame; its result.
struct Child : benchsupport::ClipChild {
    explicit Child(char const* id) : ClipChild(id) {}
    ImagePtr run(Params const& params, Inputs const& inputs) const { return ClipChild::run(frames().engine, params, inputs); }
};

Params spinPass(float start, float end) {
    return {{"prism.weight", fxx::Value(0.0f)},           {"transform.lockCenter", fxx::Value(true)},
            {"transform.centerStart", fxx::Value(fxx::Point2D{0, 0})},
            {"transform.scaleStart", fxx::Value(100.0f)},  {"transform.scaleEnd", fxx::Value(100.0f)},
            {"transform.angleStart", fxx::Value(start)},   {"transform.angleEnd", fxx::Value(end)}};
}

// ---- the host road ----

void BM_BlurDissolveHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("dissolveBlurTransition", {frames().bytes[0].get(), frames().bytes[1].get()},
                                       {"background"}, 25);
    road.run(state);
}

void BM_SpinBlurDissolveHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("dissolveSpinBlurTransition", {frames().bytes[0].get(), frames().bytes[1].get()},
                                       {"background"}, 25);
    road.run(state);
}

void BM_ChannelBlurDissolveHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("dissolveChannelMultiBlurTransition",
                                       {frames().bytes[0].get(), frames().bytes[1].get()}, {"background"}, 25);
    road.run(state);
}

void BM_OrbsDissolveHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("dissolveOrbs", {frames().bytes[0].get(), frames().bytes[1].get()}, {"background"}, 25);
    static bool const prismOn = (road.instance->parameters().setConstant(road.hostId("prism.enable"), true), true);
    benchmark::DoNotOptimize(prismOn);
    road.run(state);
}

void BM_PrismDissolveHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("dissolvePrismTransition", {frames().bytes[0].get(), frames().bytes[1].get()},
                                       {"background"}, 25);
    road.run(state);
}

// ---- the children ----

void BM_MultiBlur(benchmark::State& state) {
    static Child const blur("multiBlur");
    for (auto _ : state)
        benchmark::DoNotOptimize(blur.run({{"blur", fxx::Value(300.0f)}, {"blurScale", fxx::Value(fxx::Point2D{100, 2})}},
                                          {{"input", frames().floats[0]}}));
}

void BM_Mix(benchmark::State& state) {
    static Child const mix("mix");
    for (auto _ : state)
        benchmark::DoNotOptimize(mix.run({{"amount", fxx::Value(50.0f)}},
                                         {{"foreground", frames().floats[0]}, {"background", frames().floats[1]}}));
}

void BM_SpinPasses(benchmark::State& state) {
    static Child const prism("prismBlurTransition");
    for (auto _ : state) {
        benchmark::DoNotOptimize(prism.run(spinPass(720, 360), {{"input", frames().floats[0]}}));
        benchmark::DoNotOptimize(prism.run(spinPass(-720, -360), {{"input", frames().floats[1]}}));
    }
}

// The Channel Blur Dissolve's child at the middle: its defaults at full strength, on the mix
// straightened (a frame straightened once, outside the loop, as the dissolve's child sees it).
void BM_ChannelMultiBlur(benchmark::State& state) {
    static Child const blur("channelMultiBlur");
    static ImagePtr const straight = frames().engine.straighten(frames().floats[0]);
    for (auto _ : state)
        benchmark::DoNotOptimize(blur.run({{"blur", fxx::Value(300.0f)},
                                           {"scaleX", fxx::Value(100.0f)},
                                           {"scaleY", fxx::Value(2.0f)},
                                           {"scaleR", fxx::Value(300.0f)},
                                           {"scaleG", fxx::Value(200.0f)},
                                           {"scaleB", fxx::Value(100.0f)},
                                           {"scaleA", fxx::Value(100.0f)}},
                                          {{"input", straight}}));
}

// The Orbs Dissolve's children at the middle ("Blend", prism on): "orbs" at its defaults there,
// "prismBlur" at the full spread on the premultiplied orbs, and the two mixes (the dissolve, and the
// dissolve into the orbs by the peak).
void BM_OrbsPrismAndMixes(benchmark::State& state) {
    static Child const orbs("orbs"), prism("prismBlur"), mix("mix");
    benchsupport::TwoClips& f = frames();
    for (auto _ : state) {
        ImagePtr const dissolved =
            mix.run({{"amount", fxx::Value(50.0f)}}, {{"foreground", f.floats[0]}, {"background", f.floats[1]}});
        ImagePtr const orbed = orbs.run({{"numOrbs", fxx::Value(std::int32_t(120))},
                                         {"lightRadius", fxx::Value(110.0)},
                                         {"scale", fxx::Value(100.0)},
                                         {"scaleRandomness", fxx::Value(100.0)},
                                         {"flickerSpeed", fxx::Value(100.0f)}},
                                        {{"input", dissolved}});
        ImagePtr const prismed =
            f.engine.straighten(prism.run({{"transform.xformScale", fxx::Value(100.0f)}}, {{"input", f.engine.premultiply(orbed)}}));
        benchmark::DoNotOptimize(
            mix.run({{"amount", fxx::Value(0.0f)}}, {{"foreground", dissolved}, {"background", f.engine.premultiply(prismed)}}));
    }
}

// The Prism Dissolve's pass at the middle: the path from 100 % to 140 % about the centre (the
// depth delta's -0.4 at the peak), on the mix; and the smear at "prismBlur"'s 102 % to 98 %. Both
// take 203 samples of every pixel.
Params prismPath(float scaleStart, float scaleEnd) {
    return {{"transform.lockCenter", fxx::Value(false)},
            {"transform.centerStart", fxx::Value(fxx::Point2D{0, 0})},
            {"transform.centerEnd", fxx::Value(fxx::Point2D{0, 0})},
            {"transform.scaleStart", fxx::Value(scaleStart)},
            {"transform.scaleEnd", fxx::Value(scaleEnd)}};
}

void prismPass(benchmark::State& state, float scaleStart, float scaleEnd) {
    static Child const prism("prismBlurTransition");
    for (auto _ : state) benchmark::DoNotOptimize(prism.run(prismPath(scaleStart, scaleEnd), {{"input", frames().floats[0]}}));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * benchsupport::TwoClips::kWidth *
                            benchsupport::TwoClips::kHeight * 203);
}

void BM_PrismDissolvePass(benchmark::State& state) { prismPass(state, 100, 140); }
void BM_PrismBlurPath(benchmark::State& state) { prismPass(state, 102, 98); }

// The smear of those passes alone, into a frame made once: 203 samples about the centre, Reflect
// edges, the prism's tint at full weight.
void smearAlone(benchmark::State& state, float scale0, float scale1) {
    benchsupport::TwoClips& f = frames();
    static ImagePtr const out = f.engine.create(fxx::Image::Descriptor{f.floats[0]->size, fxx::Image::kFormat_Float,
                                                                       fxx::Image::kChannelMask_RGBA,
                                                                       fxx::Image::ALPHA_PREMULT, f.floats[0]->dod},
                                                fxx::Image::kType_Engine);
    fxx::smear::Path path;
    path.scale0 = fxx::Point2D{scale0, scale0};
    path.scale1 = fxx::Point2D{scale1, scale1};
    path.width = benchsupport::TwoClips::kWidth;
    path.height = benchsupport::TwoClips::kHeight;
    fxx::PrismParams const prism{{0, 0, 1, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}, 1.0f};
    fxx::Operator::EvalContext ctx;
    for (auto _ : state)
        fxx::cpuSmear(ctx, *f.floats[0], *out, out->dod, 203, fxx::SmearEdgeMode::Reflect, false, path,
                      [](float) { return 1.0f; }, prism);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * benchsupport::TwoClips::kWidth *
                            benchsupport::TwoClips::kHeight * 203);
}

void BM_PrismDissolveSmear(benchmark::State& state) { smearAlone(state, 1.0f, 1.4f); }
void BM_PrismBlurSmear(benchmark::State& state) { smearAlone(state, 1.02f, 0.98f); }

void BM_BlurDissolveDirect(benchmark::State& state) {
    static Child const d("dissolveBlurTransition");
    for (auto _ : state)
        benchmark::DoNotOptimize(d.run({{"transition.mode", fxx::Value(std::int32_t(1))}, {"amount", fxx::Value(50.0)}},
                                       {{"foreground", frames().floats[0]}, {"background", frames().floats[1]}}));
}

// The Prism Dissolve off the road: its operator on the float frames, Manual at 50 %.
void BM_PrismDissolveDirect(benchmark::State& state) {
    static Child const d("dissolvePrismTransition");
    for (auto _ : state)
        benchmark::DoNotOptimize(d.run({{"transition.mode", fxx::Value(std::int32_t(1))}, {"amount", fxx::Value(50.0)}},
                                       {{"foreground", frames().floats[0]}, {"background", frames().floats[1]}}));
}

// ---- the road's own work ----

void BM_Conversions(benchmark::State& state) { benchsupport::timeRoadConversions(state, frames()); }

void BM_ColorCorrect(benchmark::State& state) {
    static Child const cc("colorCorrect");
    for (auto _ : state) benchmark::DoNotOptimize(cc.run({}, {{"input", frames().floats[0]}}));
}

}  // namespace

BENCHMARK(BM_BlurDissolveHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurDissolveDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MultiBlur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpinBlurDissolveHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpinPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelBlurDissolveHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelMultiBlur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrbsDissolveHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrbsPrismAndMixes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrismDissolveHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PrismDissolveDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PrismDissolvePass)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PrismBlurPath)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PrismDissolveSmear)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PrismBlurSmear)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Conversions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorCorrect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
