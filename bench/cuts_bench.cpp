// The Flutter Cut and the Composite Dissolve on one 3840 x 2160 frame on the host's road on the
// CPU (bench/HostRoad.h: two 8-bit source tiles in, the middle frame of 25, an 8-bit tile out),
// and beside them, in the same run, their children alone on the same pictures as float frames:
//   Flutter Cut (defaults): frame 12 shows the outgoing clip ("mix" at 100) flashed by the
//     "videoGlitch" at the flutter's fixed settings and intensity 10, composited back by
//     "alphaComposite" at 100 %;
//   Composite Dissolve: its "alphaComposite" at the middle (HardLight, opacity 50, blend mix 50).
// Each should take no more than its children plus 25 %. The road's own 8-bit conversions are
// measured as in bench/dissolves_bench.cpp. Run with --benchmark_min_time of several seconds so
// that one-off set-up is not counted.
//
//   build-*/bench/cuts_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "bench/HostRoad.h"
#include "bench/TwoClips.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

benchsupport::TwoClips& frames() { return benchsupport::clipsOf<7>(); }

using Params = benchsupport::ChildParams;
using Inputs = benchsupport::ChildInputs;

// One child by identifier over the whole float frame at frame 12 of 25; its result.
struct Child : benchsupport::ClipChild {
    explicit Child(char const* id) : ClipChild(id, 12) {}
    ImagePtr run(Params const& params, Inputs const& inputs) const { return ClipChild::run(frames().engine, params, inputs); }
};

// The flash's glitch: the flutter cut's fixed values.
Params flashGlitch() {
    Params p = {{"glitchIntensity", fxx::Value(10.0f)}, {"globalSeed", fxx::Value(std::int32_t(0))},
                {"blockDamage.seed", fxx::Value(std::int32_t(8))}};
    for (auto const& [id, v] : std::vector<std::pair<char const*, float>>{
             {"intensityRandomness", 0}, {"glitchInterval", 10}, {"intervalRandomness", 10}, {"glitchDuration", 95},
             {"shift.intensity", 50}, {"shift.intensityRandomness", 80}, {"shift.amount", 800}, {"shift.density", 75},
             {"shift.runLength", 50}, {"shift.skew", 25}, {"shift.jitter", 20}, {"shift.lineDrop", 0},
             {"flicker.intensity", 100}, {"flicker.intensityRandomness", 26}, {"flicker.brightness", 100},
             {"flicker.brightnessRandomness", 12}, {"flicker.saturation", 43}, {"flicker.saturationOffset", -30}})
        p.push_back({id, fxx::Value(v)});
    return p;
}

// ---- the host road ----

void BM_FlutterCutHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("flutterCut", {frames().bytes[0].get(), frames().bytes[1].get()}, {"background"}, 25);
    road.run(state);
}

void BM_CompositeDissolveHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad road("compositeTransition", {frames().bytes[0].get(), frames().bytes[1].get()},
                                       {"alphaComposite.background"}, 25);
    road.run(state);
}

// ---- the children ----

void BM_FlutterChildren(benchmark::State& state) {
    static Child const mix("mix"), glitch("videoGlitch"), composite("alphaComposite");
    benchsupport::TwoClips& f = frames();
    for (auto _ : state) {
        ImagePtr const frame = mix.run({{"amount", fxx::Value(100.0f)}}, {{"foreground", f.floats[0]}, {"background", f.floats[1]}});
        ImagePtr const flashed = glitch.run(flashGlitch(), {{"input", frame}});
        benchmark::DoNotOptimize(composite.run({{"mode", fxx::Value(std::int32_t(1))}, {"opacity", fxx::Value(100.0f)}},
                                               {{"foreground", flashed}, {"background", frame}}));
    }
}

void BM_CompositeChild(benchmark::State& state) {
    static Child const composite("alphaComposite");
    benchsupport::TwoClips& f = frames();
    for (auto _ : state)
        benchmark::DoNotOptimize(composite.run({{"mode", fxx::Value(std::int32_t(17))}, {"opacity", fxx::Value(50.0f)},
                                                {"applyMix", fxx::Value(50.0f)}},
                                               {{"foreground", f.floats[0]}, {"background", f.floats[1]}}));
}

// ---- the road's own work ----

void BM_Conversions(benchmark::State& state) { benchsupport::timeRoadConversions(state, frames()); }

}  // namespace

BENCHMARK(BM_FlutterCutHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlutterChildren)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompositeDissolveHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompositeChild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Conversions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
