// The gradient, spot and band tints on one 3840 x 2160 frame on the CPU, in one run:
//
// Through the host road (bench/HostRoad.h) with float RGBA tiles: Dual Gradient, Radial Tint,
// Sunset (the Triple Tint operator), Split Tone (all three bands on) and ND Gradient, beside a
// frame copy through the same road ("gels" at opacity 0, which hands its source on untouched: the
// road's import and export alone). Each should take at most five times the copy.
//
// Driven as a parent drives a child (bench/OpBench.h, float frames): "sepia" with its gradient on
// and "colorSpot", beside the building blocks they are made of run alone on the same frame
// ("gel", "gradient", "composite"; "gel", "spotGrad", "composite"). Each effect should take at
// most the sum of its blocks plus 25 %.
//
// Measured on the 8-core machine shared with seven other builds (load average 13 to 16,
// --benchmark_min_time=2, warmed up): the road's copy 23 ms; Dual Gradient 88 ms (3.9x), Sunset 86
// (3.8x), ND Gradient 130 (5.7x), Split Tone 204 (9.0x), Radial Tint 208 (9.1x); "sepia" with the
// gradient 77 ms against its blocks' 45 (1.70x: the straightened source is still a pass of its
// own), "colorSpot" 40 against 52 (within).
//
//   build/bench/tints_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "framework/OpAdapter.h"

namespace {

using effectframes::copyRoad;
using effectframes::kFrame;
using effectframes::kHeight;
using effectframes::kWidth;
using effectframes::frames;
using effectframes::ImagePtr;
using effectframes::roadFor;
using fxx::Image;

// ---- the host road, float tiles ----

void BM_CopyHostRoad(benchmark::State& state) { copyRoad().run(state); }

void BM_DualGradHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("dualGrad");
    r.run(state);
}

void BM_RadialTintHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("radialTint");
    r.run(state);
}

void BM_SunsetHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("sunset");
    r.run(state);
}

void BM_SplitToneHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = roadFor("splitTone");
        for (char const* band : {"shadows.opacity", "midtones.opacity", "highlights.opacity"})
            h.instance->parameters().setConstant(h.hostId(band), 60.0);
        return h;
    }();
    r.run(state);
}

void BM_NDGradHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("ndGrad");
    r.run(state);
}

// ---- effects and their blocks, driven as children ----

using effectframes::Child;

template <class Set>
void drive(benchmark::State& state, char const* id, Set const& set, std::uint32_t mask = Image::kChannelMask_RGBA) {
    effectframes::drive(state, id, id, set, mask);
}

void BM_SepiaGradient(benchmark::State& state) {
    drive(state, "sepia", [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.input).setParam(fxx::ID("grad.enable"), fxx::Value(true));
    });
}

void BM_ColorSpot(benchmark::State& state) {
    drive(state, "colorSpot", [](fxx::OpAdapter::ExecContext& ec, Child& c) { ec.setInput(fxx::ID("input"), c.input); });
}

void BM_Gel(benchmark::State& state) {
    drive(state, "gel", [](fxx::OpAdapter::ExecContext& ec, Child& c) { ec.setInput(fxx::ID("input"), c.input); });
}

void BM_Gradient(benchmark::State& state) {
    drive(state, "gradient", [](fxx::OpAdapter::ExecContext&, Child&) {}, Image::kChannelMask_A);
}

void BM_SpotGrad(benchmark::State& state) {
    drive(state, "spotGrad", [](fxx::OpAdapter::ExecContext&, Child&) {}, Image::kChannelMask_A);
}

void BM_Composite(benchmark::State& state) {
    static opbench::Rig matteRig;
    static ImagePtr const matte = [] {
        Image::Descriptor const d{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, kFrame};
        ImagePtr m(new Image(d));
        for (int y = 0; y < kHeight; ++y) {
            float* p = m->row<float>(y);
            for (int x = 0; x < kWidth; ++x) p[x] = float(y) / float(kHeight);
        }
        return m;
    }();
    drive(state, "composite", [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("foreground"), c.input).setInput(fxx::ID("background"), c.input).setInput(fxx::ID("matte"), matte);
    });
}

}  // namespace

// Warmed up first: a run's first render touches fresh pages for its working images (on this
// machine far dearer than the tints), which a host that renders frame after frame pays once.
#define TINTS_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)
TINTS_BENCH(BM_CopyHostRoad);
TINTS_BENCH(BM_DualGradHostRoad);
TINTS_BENCH(BM_RadialTintHostRoad);
TINTS_BENCH(BM_SunsetHostRoad);
TINTS_BENCH(BM_SplitToneHostRoad);
TINTS_BENCH(BM_NDGradHostRoad);
TINTS_BENCH(BM_SepiaGradient);
TINTS_BENCH(BM_ColorSpot);
TINTS_BENCH(BM_Gel);
TINTS_BENCH(BM_Gradient);
TINTS_BENCH(BM_SpotGrad);
TINTS_BENCH(BM_Composite);

namespace {

// Each run's wall time per iteration (milliseconds), for the summary.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                std::string name = r.benchmark_name();
                name = name.substr(0, name.find('/'));
                times[name] = r.GetAdjustedRealTime();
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
    std::printf("  %-44s fxx %8.2f ms  reference %8.2f ms  fxx/reference %5.2fx  target <= %.2fx: %s\n", what, ours, reference,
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
    line("dualGrad vs the road's copy", s["BM_DualGradHostRoad"], copy, 5.0);
    line("radialTint vs the road's copy", s["BM_RadialTintHostRoad"], copy, 5.0);
    line("sunset (tripleTint) vs the road's copy", s["BM_SunsetHostRoad"], copy, 5.0);
    line("splitTone vs the road's copy", s["BM_SplitToneHostRoad"], copy, 5.0);
    line("ndGrad vs the road's copy", s["BM_NDGradHostRoad"], copy, 5.0);
    double const gel = s["BM_Gel"], gradient = s["BM_Gradient"], spot = s["BM_SpotGrad"], composite = s["BM_Composite"];
    if (gel > 0 && gradient > 0 && composite > 0)
        line("sepia + gradient vs gel + gradient + composite", s["BM_SepiaGradient"], gel + gradient + composite, 1.25);
    if (gel > 0 && spot > 0 && composite > 0)
        line("colorSpot vs gel + spotGrad + composite", s["BM_ColorSpot"], gel + spot + composite, 1.25);
    benchmark::Shutdown();
    return 0;
}
