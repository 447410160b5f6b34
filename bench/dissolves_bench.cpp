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

void BM_BlurDissolveDirect(benchmark::State& state) {
    static Child const d("dissolveBlurTransition");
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
BENCHMARK(BM_Conversions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorCorrect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
