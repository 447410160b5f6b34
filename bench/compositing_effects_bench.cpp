// Edge Composite, Composite, Light Wrap and Pickwell on one 3840 x 2160 frame on the CPU, in one
// run:
//
// Through the host road (bench/HostRoad.h) with float RGBA tiles, at their defaults, beside a
// frame copy through the same road ("gels" at opacity 0: the road's import and export alone).
//
// Driven as a parent drives a child (bench/OpBench.h, float frames), each effect at its defaults
// beside the children it runs there, each run alone on the same frame: "edgeComposite" against
// "getChannel", "makeEdge", "colorCorrect", "blur", "composite", "setAlpha"; "brComposite" against
// "getChannel", "matteAdjust", "setAlpha", "colorCorrect", "blur", "dve", "edgeComposite";
// "lightWrapClassic" against "getAlpha", "invert", "blur" twice (the width and the softness),
// "matteBlend", "setAlpha" twice, "alphaComposite". Each effect should take at most the sum of its
// children plus 25 %. "pickwellFilter" less its "pickwell" child's matte is its own pass, which
// should take at most five times the road's copy.
//
// Measured on the 8-core machine shared with seven other builds (load average 22 to 28,
// --benchmark_min_time=0.5 and 1): "edgeComposite" 294 ms against its children's 193 (1.52x: the
// input straightened for the straight composite and the result premultiplied again are two passes
// of their own); "brComposite" 446 ms against its children's 940 (within); "lightWrapClassic" 802
// to 1746 ms against its children's 1056 (the matte padded over the spread, and premultiplied and
// straightened copies of the layers); "pickwellFilter" 194 ms in all, child included, against the
// road's copy of 861 to 950 ms. The road's own figures swung by a factor of ten under that load.
//
//   build/bench/compositing_effects_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "framework/OpAdapter.h"

namespace {

using effectframes::Child;
using effectframes::copyRoad;
using effectframes::frames;
using effectframes::roadFor;
using fxx::ID;
using fxx::Image;
using fxx::Point2D;
using fxx::Value;
using Exec = fxx::OpAdapter::ExecContext;

// ---- the host road, float tiles ----

void BM_CopyHostRoad(benchmark::State& state) { copyRoad().run(state); }

void BM_EdgeCompositeHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("edgeComposite");
    r.run(state);
}
void BM_CompositeHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("csComposite");
    r.run(state);
}
void BM_LightWrapHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = *new benchsupport::HostRoad(
        "lightWrapClassic", {frames().bytes.get(), frames().bytes.get()}, {"background"}, 0, kCVPixelFormatType_128RGBAFloat);
    r.run(state);
}
void BM_PickwellHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("pickwellFilter");
    r.run(state);
}

// ---- effects and their children, driven as children ----

template <class Set>
void drive(benchmark::State& state, char const* key, char const* id, Set const& set, std::uint32_t mask = Image::kChannelMask_RGBA) {
    effectframes::drive(state, key, id, set, mask);
}
auto const onInput = [](Exec& ec, Child& c) { ec.setInput(ID("input"), c.input); };
auto const onMatte = [](Exec& ec, Child&) { ec.setInput(ID("input"), frames().matte); };

void BM_EdgeComposite(benchmark::State& state) { drive(state, "edgeComposite", "edgeComposite", onInput); }
void BM_Composite(benchmark::State& state) { drive(state, "brComposite", "brComposite", onInput); }
void BM_LightWrap(benchmark::State& state) {
    drive(state, "lightWrapClassic", "lightWrapClassic", [](Exec& ec, Child& c) {
        ec.setInput(ID("foreground"), c.input).setInput(ID("background"), c.input);
    });
}
void BM_PickwellFilter(benchmark::State& state) { drive(state, "pickwellFilter", "pickwellFilter", onInput); }
void BM_PickwellMatte(benchmark::State& state) {
    drive(state, "pickwell", "pickwell", [](Exec& ec, Child& c) {
        ec.setInput(ID("background"), c.input).setParam(ID("pcMode"), Value(std::int32_t(1))).setParam(ID("matte.channel"), Value(std::int32_t(1)));
    }, Image::kChannelMask_A);
}

void BM_GetChannel(benchmark::State& state) { drive(state, "getChannel", "getChannel", onInput, Image::kChannelMask_A); }
void BM_GetAlpha(benchmark::State& state) { drive(state, "getAlpha", "getAlpha", onInput, Image::kChannelMask_A); }
void BM_MakeEdge(benchmark::State& state) { drive(state, "makeEdge", "makeEdge", onMatte, Image::kChannelMask_A); }
void BM_Invert(benchmark::State& state) { drive(state, "invert", "invert", onMatte, Image::kChannelMask_A); }
void BM_MatteAdjust(benchmark::State& state) { drive(state, "matteAdjust", "matteAdjust", onMatte, Image::kChannelMask_A); }
void BM_ColorCorrect(benchmark::State& state) { drive(state, "colorCorrect", "colorCorrect", onInput); }
void BM_BlurNone(benchmark::State& state) {
    drive(state, "blur0", "blur", [](Exec& ec, Child& c) { ec.setInput(ID("input"), c.input).setParam(ID("size"), Value(Point2D{0, 0})); });
}
void BM_BlurTen(benchmark::State& state) {
    drive(state, "blur10", "blur", [](Exec& ec, Child& c) { ec.setInput(ID("input"), c.input).setParam(ID("size"), Value(Point2D{10, 10})); });
}
void BM_BlurTenMatte(benchmark::State& state) {
    drive(state, "blur10m", "blur", [](Exec& ec, Child&) {
        ec.setInput(ID("input"), frames().matte).setParam(ID("size"), Value(Point2D{10, 10}));
    }, Image::kChannelMask_A);
}
void BM_Dve(benchmark::State& state) { drive(state, "dve", "dve", onInput); }
void BM_CompositeStraight(benchmark::State& state) {
    drive(state, "composite", "composite", [](Exec& ec, Child& c) {
        ec.setInput(ID("foreground"), c.input).setInput(ID("background"), c.input).setInput(ID("matte"), frames().matte)
            .setParam(ID("straight"), Value(true));
    });
}
void BM_MatteBlend(benchmark::State& state) {
    drive(state, "matteBlend", "matteBlend", [](Exec& ec, Child&) {
        ec.setInput(ID("foreground"), frames().matte).setInput(ID("background"), frames().matte).setParam(ID("mode"), Value(std::int32_t(5)));
    }, Image::kChannelMask_A);
}
void BM_SetAlpha(benchmark::State& state) {
    drive(state, "setAlpha", "setAlpha", [](Exec& ec, Child& c) { ec.setInput(ID("input"), c.input).setInput(ID("matte"), frames().matte); });
}
void BM_AlphaComposite(benchmark::State& state) {
    drive(state, "alphaComposite", "alphaComposite", [](Exec& ec, Child& c) {
        ec.setInput(ID("foreground"), c.input).setInput(ID("background"), c.input).setParam(ID("mode"), Value(std::int32_t(2)));
    });
}

}  // namespace

#define COMPOSITING_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)
COMPOSITING_BENCH(BM_CopyHostRoad);
COMPOSITING_BENCH(BM_EdgeCompositeHostRoad);
COMPOSITING_BENCH(BM_CompositeHostRoad);
COMPOSITING_BENCH(BM_LightWrapHostRoad);
COMPOSITING_BENCH(BM_PickwellHostRoad);
COMPOSITING_BENCH(BM_EdgeComposite);
COMPOSITING_BENCH(BM_Composite);
COMPOSITING_BENCH(BM_LightWrap);
COMPOSITING_BENCH(BM_PickwellFilter);
COMPOSITING_BENCH(BM_PickwellMatte);
COMPOSITING_BENCH(BM_GetChannel);
COMPOSITING_BENCH(BM_GetAlpha);
COMPOSITING_BENCH(BM_MakeEdge);
COMPOSITING_BENCH(BM_Invert);
COMPOSITING_BENCH(BM_MatteAdjust);
COMPOSITING_BENCH(BM_ColorCorrect);
COMPOSITING_BENCH(BM_BlurNone);
COMPOSITING_BENCH(BM_BlurTen);
COMPOSITING_BENCH(BM_BlurTenMatte);
COMPOSITING_BENCH(BM_Dve);
COMPOSITING_BENCH(BM_CompositeStraight);
COMPOSITING_BENCH(BM_MatteBlend);
COMPOSITING_BENCH(BM_SetAlpha);
COMPOSITING_BENCH(BM_AlphaComposite);

namespace {

// Each run's wall time per iteration (milliseconds), for the summary.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                std::string name = r.benchmark_name();
                times[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    double operator[](char const* name) const {
        auto const it = times.find(name);
        return it == times.end() ? -1.0 : it->second;
    }
    std::map<std::string, double> times;
};

void line(char const* what, double ours, double reference, double limit) {
    if (ours < 0 || reference <= 0) return;
    std::printf("  %-52s fxx %8.2f ms  reference %8.2f ms  fxx/reference %5.2fx  target <= %.2fx: %s\n", what, ours, reference,
                ours / reference, limit, ours <= reference * limit ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    frames();  // made before any timing
    Summary s;
    benchmark::RunSpecifiedBenchmarks(&s);
    std::printf("\nSummary (3840x2160, CPU):\n");
    double const copy = s["BM_CopyHostRoad"];
    for (char const* road : {"BM_EdgeCompositeHostRoad", "BM_CompositeHostRoad", "BM_LightWrapHostRoad", "BM_PickwellHostRoad"})
        if (s[road] > 0 && copy > 0) std::printf("  %-52s %8.2f ms  (%.2fx the road's copy)\n", road, s[road], s[road] / copy);
    double const edge = s["BM_GetChannel"] + s["BM_MakeEdge"] + s["BM_ColorCorrect"] + s["BM_BlurNone"] + s["BM_CompositeStraight"] +
                        s["BM_SetAlpha"];
    line("edgeComposite vs its children alone", s["BM_EdgeComposite"], edge, 1.25);
    double const composite = s["BM_GetChannel"] + s["BM_MatteAdjust"] + s["BM_SetAlpha"] + s["BM_ColorCorrect"] + s["BM_BlurNone"] +
                             s["BM_Dve"] + s["BM_EdgeComposite"];
    line("brComposite vs its children alone", s["BM_Composite"], composite, 1.25);
    double const wrap = s["BM_GetAlpha"] + s["BM_Invert"] + s["BM_BlurTenMatte"] + s["BM_BlurTen"] + s["BM_MatteBlend"] +
                        2 * s["BM_SetAlpha"] + s["BM_AlphaComposite"];
    line("lightWrapClassic vs its children alone", s["BM_LightWrap"], wrap, 1.25);
    if (s["BM_PickwellFilter"] > 0 && s["BM_PickwellMatte"] > 0)
        line("pickwellFilter's own pass vs the road's copy", s["BM_PickwellFilter"] - s["BM_PickwellMatte"], copy, 5.0);
    benchmark::Shutdown();
    return 0;
}
