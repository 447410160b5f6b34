// Beauty Studio on one 3840 x 2160 float RGBA frame on the CPU, in one run: through the host road
// (bench/HostRoad.h) at its defaults, beside what it is made of run alone on the same frame as
// children (bench/OpBench.h): its three "guidedFilter" bands (radii 4, 8 and 16, its defaults), the
// "lchKeyer" skin key and the "composite" that lays the smoothed picture over the source through
// it. Beauty Studio should take at most the sum of those plus 25 %.
//
// One run on the 8-core machine shared with seven builds (--benchmark_min_time=0.5s): 12.3 s
// against 1.0 s for the parts, 12x, NOT MET; a profile spends most of it in page faults, memset and
// memmove of fresh frame-sized pictures (the accumulator, the bands, the stage contexts), not in
// the filters.
//
//   build/bench/colour3_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "framework/OpAdapter.h"

namespace {

using effectframes::Child;
using effectframes::frames;
using effectframes::ImagePtr;
using effectframes::roadFor;
using fxx::ID;
using fxx::Image;
using fxx::Value;
using Exec = fxx::OpAdapter::ExecContext;

void BM_BeautyStudioHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("beautyStudio");
    r.run(state);
}

template <class Set>
void drive(benchmark::State& state, char const* key, char const* id, Set const& set,
           std::uint32_t mask = Image::kChannelMask_RGBA) {
    effectframes::drive(state, key, id, set, mask);
}

// The guided filter as a band of Beauty Studio at its defaults.
void guided(benchmark::State& state, float radius) {
    drive(state, ("guidedFilter" + std::to_string(int(radius))).c_str(), "guidedFilter", [radius](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input)
            .setParam(ID("radius"), Value(fxx::Point2D{radius, radius}))
            .setParam(ID("guideStrength"), Value(90.0f))
            .setParam(ID("quality"), Value(std::int32_t(0)))
            .setParam(ID("maxDownsampling"), Value(std::int32_t(4)))
            .setParam(ID("edgeMode"), Value(std::int32_t(1)))
            .setParam(ID("autoScale"), Value(true));
    });
}
void BM_GuidedFilter4(benchmark::State& state) { guided(state, 4); }
void BM_GuidedFilter8(benchmark::State& state) { guided(state, 8); }
void BM_GuidedFilter16(benchmark::State& state) { guided(state, 16); }

void BM_LchKeyer(benchmark::State& state) {
    drive(state, "lchKeyer", "lchKeyer", [](Exec& ec, Child& c) {
        ec.setInput(ID("foreground"), c.input).setInput(ID("background"), c.input);
    });
}

void BM_Composite(benchmark::State& state) {
    drive(state, "composite", "composite", [](Exec& ec, Child& c) {
        ec.setInput(ID("foreground"), c.input).setInput(ID("background"), c.input).setInput(ID("matte"), frames().matte);
    });
}

}  // namespace

#define COLOUR3_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)
COLOUR3_BENCH(BM_BeautyStudioHostRoad);
COLOUR3_BENCH(BM_GuidedFilter4);
COLOUR3_BENCH(BM_GuidedFilter8);
COLOUR3_BENCH(BM_GuidedFilter16);
COLOUR3_BENCH(BM_LchKeyer);
COLOUR3_BENCH(BM_Composite);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    frames();  // made before any timing
    peerbench::SummaryReporter s;
    benchmark::RunSpecifiedBenchmarks(&s);
    // Wall time per iteration (milliseconds) by function name, the arguments' suffix dropped.
    std::map<std::string, double> took;
    for (auto const& [run, t] : s.times) took[run.substr(0, run.find('/'))] = t;
    double parts = 0;
    for (char const* n : {"BM_GuidedFilter4", "BM_GuidedFilter8", "BM_GuidedFilter16", "BM_LchKeyer", "BM_Composite"})
        parts = took.count(n) && parts >= 0 ? parts + took[n] : -1;
    double const ours = took.count("BM_BeautyStudioHostRoad") ? took["BM_BeautyStudioHostRoad"] : -1;
    std::printf("\nSummary (3840x2160, CPU):\n");
    if (ours >= 0 && parts > 0)
        std::printf("  %-52s fxx %8.2f ms  reference %8.2f ms  fxx/reference %5.2fx  target <= 1.25x: %s\n",
                    "beautyStudio vs 3 guidedFilter + lchKeyer + composite", ours, parts, ours / parts,
                    ours <= parts * 1.25 ? "met" : "NOT MET");
    benchmark::Shutdown();
    return 0;
}
