// The hosted Pickwell's region mask on one 3840 x 2160 float RGBA frame on the CPU, in one run:
// "multiBlur" at its defaults through the host road (bench/HostRoad.h, float tiles) with "_pc" on
// and a feathered ellipse (feather 20), beside the same effect with "_pc" off and the Pickwell's
// two passes alone, driven as a parent drives a child (bench/OpBench.h): its "matte" of the
// ellipse over the source and its "output" (the effect's result through that matte over the
// source). The budget: the masked effect within the effect, the two passes and 25 %.
//
// Measured on the 8-core machine shared with other builds (load average 14 to 19,
// --benchmark_min_time=2): the masked effect 141 ms (279 ms of processor time) against the effect
// 77 ms, the matte 31 ms and the output 15 ms: 1.14x (met); the median of five repetitions at
// load 14 to 17, 174 ms against 151 ms: 1.15x. A single short run at load 19 read 1.64x: the
// wall times of this machine move by half under other builds, the processor times much less.
//
//   build-rel/bench/maskAndTrack_bench [--benchmark_filter=...]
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
using fxx::Value;
using Exec = fxx::OpAdapter::ExecContext;

constexpr double kFeather = 20;

void BM_MultiBlurHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = effectframes::roadFor("multiBlur");
    road.run(state);
}

void BM_MultiBlurMaskedHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = effectframes::roadFor("multiBlur");
        auto& p = h.instance->parameters();
        p.setConstant(h.hostId("_pc.pcMode"), std::int32_t(1));
        p.setConstant(h.hostId("_pc.mask.shape"), std::int32_t(2));
        p.setConstant(h.hostId("_pc.mask.feather"), kFeather);
        return h;
    }();
    road.run(state);
}

// The first pass: the ellipse's selection matte of the source.
void BM_PickwellMatte(benchmark::State& state) {
    static Child& c = *new Child("pickwell");
    auto const once = [&] {
        c.rig.render(c.adapter, effectframes::kFrame, Image::kChannelMask_A, [&](Exec& ec) {
            ec.setInput(ID("background"), c.input)
                .setParam(ID("pcMode"), Value(std::int32_t(1)))
                .setParam(ID("mask.shape"), Value(std::int32_t(2)))
                .setParam(ID("mask.feather"), Value(kFeather));
        }, "matte");
    };
    once();
    for (auto _ : state) once();
}

// The second pass: a result through a matte over the source ("Post-Effect").
void BM_PickwellOutput(benchmark::State& state) {
    effectframes::drive(state, "pickwellOutput", "pickwell", [](Exec& ec, Child& c) {
        ec.setInput(ID("background"), c.input)
            .setInput(ID("foreground"), c.input)
            .setInput(ID("matte"), frames().matte)
            .setParam(ID("pcMode"), Value(std::int32_t(1)));
    });
}

}  // namespace

#define MASK_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)
MASK_BENCH(BM_MultiBlurHostRoad);
MASK_BENCH(BM_MultiBlurMaskedHostRoad);
MASK_BENCH(BM_PickwellMatte);
MASK_BENCH(BM_PickwellOutput);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    frames();  // made before any timing
    peerbench::SummaryReporter s;
    benchmark::RunSpecifiedBenchmarks(&s);
    std::string const suffix = "/min_warmup_time:1.000/process_time/real_time";
    auto t = [&](char const* name) { return s.time(name, suffix); };
    std::printf("\nSummary (3840x2160, CPU):\n");
    if (t("BM_MultiBlurHostRoad") > 0 && t("BM_PickwellMatte") > 0 && t("BM_PickwellOutput") > 0)
        peerbench::printBudget("multiBlur with \"_pc\" vs the effect and the Pickwell's two passes",
                               t("BM_MultiBlurMaskedHostRoad"),
                               t("BM_MultiBlurHostRoad") + t("BM_PickwellMatte") + t("BM_PickwellOutput"), 1.25);
    benchmark::Shutdown();
    return 0;
}
