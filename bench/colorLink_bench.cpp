// Color Link on one 3840 x 2160 float RGBA frame on the CPU, in one run: through the host road
// (bench/HostRoad.h) at its defaults (no sample layer: the input serves as the sample; the diffuse
// colour, soft light at 100 %), beside what it is made of run alone on the same frame as children
// (bench/OpBench.h): the "blur" of the sample at 300 and the "alphaComposite" that blends the
// blurred sample over the input. Color Link should take at most the sum of those plus 25 %.
//
// Medians of five runs on the 8-core machine shared with builds (load 31 to 35,
// --benchmark_min_time=0.5s --benchmark_repetitions=5): 0.97 to 1.31x, met in four of five, the
// process's CPU time 1.11 to 1.16 times the parts'. A profile of the road's renders spends 44 % in
// the composite's rows, 41 % in the blur's passes and the rest in the road's own import (a flipped
// copy of the tile, 5 %) and export (premultiplying into the tile, 6.5 %): nothing of Color Link's
// own lies between its children. (Earlier: 2.2 s, 7.3x, while fresh frame-sized pictures were
// made and straightened between the children.)
//
//   build/bench/colorLink_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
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
using effectframes::roadFor;
using fxx::ID;
using fxx::Value;
using Exec = fxx::OpAdapter::ExecContext;

void BM_ColorLinkHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("colorLink");
    r.run(state);
}

void BM_Blur(benchmark::State& state) {
    effectframes::drive(state, "blur", "blur", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("size"), Value(fxx::Point2D{300, 300}));
    });
}

void BM_AlphaComposite(benchmark::State& state) {
    effectframes::drive(state, "alphaComposite", "alphaComposite", [](Exec& ec, Child& c) {
        ec.setInput(ID("foreground"), c.input)
            .setInput(ID("background"), c.input)
            .setParam(ID("mode"), Value(std::uint32_t(16)))
            .setParam(ID("useBackgroundAlpha"), Value(true))
            .setParam(ID("rgbCompositing"), Value(true));
    });
}

}  // namespace

#define COLORLINK_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)
COLORLINK_BENCH(BM_ColorLinkHostRoad);
COLORLINK_BENCH(BM_Blur);
COLORLINK_BENCH(BM_AlphaComposite);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    frames();  // made before any timing
    peerbench::SummaryReporter s;
    benchmark::RunSpecifiedBenchmarks(&s);
    // Wall time per iteration (milliseconds) by function name, the arguments' suffix dropped.
    std::map<std::string, double> took;
    for (auto const& [run, t] : s.times) took[run.substr(0, run.find('/'))] = t;
    auto time = [&](char const* n) { return took.count(n) ? took[n] : -1.0; };
    double const ours = time("BM_ColorLinkHostRoad"), blur = time("BM_Blur"), blend = time("BM_AlphaComposite");
    std::printf("\nSummary (3840x2160, CPU):\n");
    peerbench::printBudget("colorLink vs blur + alphaComposite", ours, blur < 0 || blend < 0 ? -1.0 : blur + blend, 1.25);
    benchmark::Shutdown();
    return 0;
}
