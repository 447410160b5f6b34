// The Pickwell on one 3840 x 2160 float RGBA frame on the CPU, in one run:
//
// Through the host road (bench/HostRoad.h, float tiles): "pickwellFilter" with a feathered ellipse
// (feather 20), a linear gradient and the Luma levels matte, beside a frame copy through the same
// road ("gels" at opacity 0).
//
// Driven as a parent drives a child (bench/OpBench.h): the "pickwell" "matte" of those settings
// beside its children alone on the same frame ("vignette" softened by the feather, "gradient",
// "mattePostProcess" on Luma, "matteBlend" twice), within their sum plus 25 %; its "output"
// ("Post-Effect", foreground, background and matte given) beside "lerp" alone, within it plus
// 25 % and within five times the road's copy.
//
// Measured on the 8-core machine shared with other builds (load average 8 to 17,
// --benchmark_min_time=0.5): "matte" 25.3 ms against its children's 24.1 (1.05x, met); "output"
// 3.9 ms against "lerp" 5.3 ms (met) and the road's copy 10.8 ms (0.36x, met). Through the road
// the effect with these settings took 1061 to 1813 ms against a copy of 14 to 19 ms: far beyond
// the driven matte, not yet explained. The output's pass is the lerp's rows and nothing else (no
// copy, conversion or padding of its pictures: a profile shows the lerp's row body alone), so the
// two differ only by the machine's noise, which in single runs at load 13 to 30 set them 0.93 to
// 1.37 apart; interleaved, eight repetitions each, their medians were 16.1 and 16.0 ms (1.00x) at
// load 33 and 16.2 and 18.5 ms (0.87x) at load 35, beside the road's copy of 26.1 and 30.8 ms
// (0.61x, 0.52x). Compare them so, by the medians the summary then takes:
//
//   build-rel/bench/pickwell_bench --benchmark_filter='CopyHostRoad|PickwellOutput|Lerp'
//       --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "bench/PeerBench.h"
#include "framework/OpAdapter.h"

namespace {

using effectframes::Child;
using effectframes::frames;
using fxx::ID;
using fxx::Image;
using fxx::Point2D;
using fxx::Value;
using Exec = fxx::OpAdapter::ExecContext;

constexpr double kFeather = 20;

void BM_CopyHostRoad(benchmark::State& state) { effectframes::copyRoad().run(state); }

void BM_PickwellHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = effectframes::roadFor("pickwellFilter");
        auto& p = h.instance->parameters();
        p.setConstant(h.hostId("pcfo.mask.shape"), std::int32_t(2));
        p.setConstant(h.hostId("pcfo.mask.feather"), kFeather);
        p.setConstant(h.hostId("pcfo.gradient.type"), std::int32_t(2));
        p.setConstant(h.hostId("pcfo.matte.channel"), std::int32_t(1));
        return h;
    }();
    road.run(state);
}

template <class Set>
void drive(benchmark::State& state, char const* key, char const* id, Set const& set, std::uint32_t mask = Image::kChannelMask_A) {
    effectframes::drive(state, key, id, set, mask);
}

// The selection matte: ellipse, ramp and Luma levels multiplied (its "matte" output, which the
// shared driver, asking for "output", does not reach).
void BM_PickwellMatte(benchmark::State& state) {
    static Child& c = *new Child("pickwell");
    auto const once = [&] {
        c.rig.render(c.adapter, effectframes::kFrame, Image::kChannelMask_A, [&](Exec& ec) {
            ec.setInput(ID("background"), c.input)
                .setParam(ID("pcMode"), Value(std::int32_t(1)))
                .setParam(ID("mask.shape"), Value(std::int32_t(2)))
                .setParam(ID("mask.feather"), Value(kFeather))
                .setParam(ID("gradient.type"), Value(std::int32_t(2)))
                .setParam(ID("matte.channel"), Value(std::int32_t(1)));
        }, "matte");
    };
    once();
    for (auto _ : state) once();
}
void BM_Vignette(benchmark::State& state) {
    drive(state, "vignette", "vignette", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("blur"), Value(Point2D{float(kFeather), float(kFeather)}));
    });
}
void BM_Gradient(benchmark::State& state) { drive(state, "gradient", "gradient", [](Exec&, Child&) {}); }
void BM_PostProcess(benchmark::State& state) {
    drive(state, "mattePostProcess", "mattePostProcess", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("mode"), Value(std::int32_t(1))).setParam(ID("channel"), Value(std::int32_t(1)));
    });
}
void BM_MatteBlend(benchmark::State& state) {
    drive(state, "matteBlend", "matteBlend", [](Exec& ec, Child&) {
        ec.setInput(ID("foreground"), frames().matte).setInput(ID("background"), frames().matte).setParam(ID("mode"), Value(std::int32_t(2)));
    });
}

// The output: the foreground through the matte over the background.
void BM_PickwellOutput(benchmark::State& state) {
    drive(state, "pickwellOutput", "pickwell", [](Exec& ec, Child& c) {
        ec.setInput(ID("background"), c.input)
            .setInput(ID("foreground"), c.input)
            .setInput(ID("matte"), frames().matte)
            .setParam(ID("pcMode"), Value(std::int32_t(1)));
    }, Image::kChannelMask_RGBA);
}
void BM_Lerp(benchmark::State& state) {
    drive(state, "lerp", "lerp", [](Exec& ec, Child& c) {
        ec.setInput(ID("foreground"), c.input).setInput(ID("background"), c.input).setInput(ID("matte"), frames().matte);
    }, Image::kChannelMask_RGBA);
}

}  // namespace

#define PICKWELL_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)
PICKWELL_BENCH(BM_CopyHostRoad);
PICKWELL_BENCH(BM_PickwellHostRoad);
PICKWELL_BENCH(BM_PickwellMatte);
PICKWELL_BENCH(BM_Vignette);
PICKWELL_BENCH(BM_Gradient);
PICKWELL_BENCH(BM_PostProcess);
PICKWELL_BENCH(BM_MatteBlend);
PICKWELL_BENCH(BM_PickwellOutput);
PICKWELL_BENCH(BM_Lerp);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    frames();  // made before any timing
    peerbench::SummaryReporter s;
    benchmark::RunSpecifiedBenchmarks(&s);
    std::string const suffix = "/min_warmup_time:1.000/process_time/real_time";
    auto t = [&](char const* name) { return s.time(name, suffix); };
    std::printf("\nSummary (3840x2160, CPU):\n");
    if (t("BM_PickwellHostRoad") > 0 && t("BM_CopyHostRoad") > 0)
        std::printf("  %-52s %8.2f ms  (%.2fx the road's copy)\n", "pickwellFilter through the road", t("BM_PickwellHostRoad"),
                    t("BM_PickwellHostRoad") / t("BM_CopyHostRoad"));
    if (t("BM_Vignette") > 0 && t("BM_Gradient") > 0 && t("BM_PostProcess") > 0 && t("BM_MatteBlend") > 0)
        peerbench::printBudget("pickwell \"matte\" vs its children alone", t("BM_PickwellMatte"),
                               t("BM_Vignette") + t("BM_Gradient") + t("BM_PostProcess") + 2 * t("BM_MatteBlend"), 1.25);
    peerbench::printBudget("pickwell \"output\" vs lerp alone", t("BM_PickwellOutput"), t("BM_Lerp"), 1.25);
    peerbench::printBudget("pickwell \"output\" vs the road's copy", t("BM_PickwellOutput"), t("BM_CopyHostRoad"), 5.0);
    benchmark::Shutdown();
    return 0;
}
