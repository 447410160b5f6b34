// The luma key, the two-way key and the edge cleaner on one 3840 x 2160 frame on the CPU, in one run:
//
// Through the host road (bench/HostRoad.h) with float RGBA tiles: the Linear Luma key and the Two
// Way Key at their defaults (no post blur or choke), beside a frame copy through the same road:
// each at most five times the copy.
//
// Driven as a parent drives a child (bench/OpBench.h, float frames): each key with post blur and
// choke, beside its children run alone on the same frame ("channelBlur" on the alpha, "choke" on a
// matte): at most their sum plus 25 %. The Edge Cleaner at its defaults beside its "guidedFilter"
// child alone with the settings the cleaner gives it (radius 5.184 pixels on 2160 lines, at most
// twofold reduction, "Smoother", "Reflect"): at most the child plus 25 %.
//
// Measured on the 8-core machine shared with the other builds (load average 18 to 20,
// --benchmark_min_time=3), real time: the copy 29.0 ms; the luma key 90.7 (3.1 copies) and the
// two-way key 60.4 (2.1 copies), within; with post blur and choke 81.4 and 91.9 against
// "channelBlur" 28.1 + "choke" 21.4 (1.6 and 1.9 times, over the 1.25 asked: the key, the
// straightened source, the alpha map and the alpha put back are whole passes of their own); the
// Edge Cleaner 575 against its "guidedFilter" 187 (3.1 times, over: the straightened source, the
// guide's fill, the alpha's extraction, the modulation and the alpha set back are five more whole
// passes, each on freshly allocated images).
//
//   build/bench/keyer_effects_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/EffectFrames.h"

namespace {

using effectframes::Child;
using effectframes::drive;
using effectframes::frames;
using effectframes::Image;
using effectframes::kHeight;
using effectframes::kWidth;
using effectframes::roadFor;

void BM_CopyHostRoad(benchmark::State& state) { effectframes::copyRoad().run(state); }

void BM_LinearLumaKeyHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("linearLumaKey");
    r.run(state);
}

void BM_TwoWayKeyHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("twoWayKey");
    r.run(state);
}

constexpr float kPostBlur = 10, kChoke = 5;

// Argument 0: the luma key, 1: the two-way key; with post blur and choke.
void BM_KeyPostBlurChoke(benchmark::State& state) {
    char const* const effect = state.range(0) ? "twoWayKey" : "linearLumaKey";
    drive(state, effect, effect, [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.input)
            .setParam(fxx::ID("postBlur"), fxx::Value(kPostBlur))
            .setParam(fxx::ID("choke"), fxx::Value(kChoke));
    });
}

void BM_ChannelBlurAlone(benchmark::State& state) {
    float const p = kPostBlur / 100;
    drive(state, "channelBlur", "channelBlur", [p](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.input)
            .setParam(fxx::ID("alpha"), fxx::Value(fxx::Point2D{p * kWidth / 20, p * kHeight / 20}));
    });
}

void BM_ChokeAlone(benchmark::State& state) {
    drive(
        state, "choke", "choke",
        [](fxx::OpAdapter::ExecContext& ec, Child&) {
            ec.setInput(fxx::ID("input"), frames().matte).setParam(fxx::ID("choke"), fxx::Value(kChoke));
        },
        Image::kChannelMask_A);
}

void BM_EdgeCleaner(benchmark::State& state) {
    drive(state, "edgeCleaner", "edgeCleaner",
          [](fxx::OpAdapter::ExecContext& ec, Child& c) { ec.setInput(fxx::ID("input"), c.input); });
}

void BM_GuidedFilterAlone(benchmark::State& state) {
    float const r = float(kHeight) * (4 * 0.6f / 1000);
    drive(
        state, "guidedFilter", "guidedFilter",
        [r](fxx::OpAdapter::ExecContext& ec, Child& c) {
            ec.setInput(fxx::ID("input"), frames().matte)
                .setInput(fxx::ID("background"), c.input)
                .setParam(fxx::ID("radius"), fxx::Value(fxx::Point2D{r, r}))
                .setParam(fxx::ID("guideStrength"), fxx::Value(90.0f))
                .setParam(fxx::ID("maxDownsampling"), fxx::Value(std::int32_t(2)))
                .setParam(fxx::ID("edgeMode"), fxx::Value(std::int32_t(2)))
                .setParam(fxx::ID("quality"), fxx::Value(std::int32_t(2)))
                .setParam(fxx::ID("autoScale"), fxx::Value(false));
        },
        Image::kChannelMask_A);
}

}  // namespace

BENCHMARK(BM_CopyHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinearLumaKeyHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoWayKeyHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyPostBlurChoke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelBlurAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChokeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EdgeCleaner)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GuidedFilterAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
