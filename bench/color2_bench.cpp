// The colour and restoration effects of the second set on one 3840 x 2160 frame on the CPU, in one
// run:
//
// Through the host road (bench/HostRoad.h) with float RGBA tiles: Selective Saturation (three bands
// on), Shadows/Highlights, Haze and Kelvin (5600 K to 3200 K), beside a frame copy through the same
// road. Each should take at most five times the copy.
//
// Driven as a parent drives a child (bench/OpBench.h, float frames), beside what they are made of
// run alone on the same frame: "magicSharp" at its defaults against its "guidedFilter" pass and
// its "effectScaler"; "deband" against the gradient-domain solver's eval alone (plain gradients,
// the same settings); "enhancing" (blur 10) against "extract", "blur", "colorEngine" and
// "composite"; "polarizer" against "extract", "colorCorrect" and "composite" (its "blur" at size 0
// and "gel" at opacity 0 hand their input on). Each should take at most the sum of its parts plus
// 25 %. At their defaults the effect scaler hands its foreground on, so Magic Sharp's reference is
// its filter.
//
// Two runs on the 8-core machine shared with other builds (--benchmark_min_time=2, warmed up; the
// road's copy 23 and 25 ms): Selective Saturation 4.6x and 5.5x the copy, Shadows/Highlights 5.3x
// and 8.8x, Haze 6.5x and 5.1x, Kelvin 5.8x and 3.1x; Magic Sharp 1.28x and 1.05x its filter;
// Deband 1.12x and 1.05x the solver alone; Enhancing 1.35x and 1.42x its children; Polarizer 1.14x
// and 1.12x.
//
//   build/bench/color2_bench [--benchmark_filter=...]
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
#include "bench/PeerBench.h"
#include "framework/OpAdapter.h"
#include "imaging/GradientShop.h"

namespace {

using effectframes::Child;
using effectframes::copyRoad;
using effectframes::frames;
using effectframes::ImagePtr;
using effectframes::kFrame;
using effectframes::roadFor;
using fxx::ID;
using fxx::Image;
using fxx::Value;
using Exec = fxx::OpAdapter::ExecContext;

// ---- the host road, float tiles ----

void BM_CopyHostRoad(benchmark::State& state) { copyRoad().run(state); }

void BM_SelectiveSaturationHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = roadFor("selectiveSaturation");
        h.instance->parameters().setConstant(h.hostId("shadows.saturation"), -40.0);
        h.instance->parameters().setConstant(h.hostId("midtones.saturation"), 30.0);
        h.instance->parameters().setConstant(h.hostId("highlights.saturation"), 60.0);
        return h;
    }();
    r.run(state);
}

void BM_ShadowsHighlightsHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("shadowsHighlights");
    r.run(state);
}

void BM_HazeHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("haze");
    r.run(state);
}

void BM_KelvinHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = roadFor("kelvin");
        h.instance->parameters().setConstant(h.hostId("sourceKelvin"), 5600.0);
        return h;
    }();
    r.run(state);
}

// ---- effects and their parts, driven as children ----

template <class Set>
void drive(benchmark::State& state, char const* key, char const* id, Set const& set,
           std::uint32_t mask = Image::kChannelMask_RGBA) {
    effectframes::drive(state, key, id, set, mask);
}

auto const input = [](Exec& ec, Child& c) { ec.setInput(ID("input"), c.input); };

// A one-channel picture of the frame's alpha, as a matte.
ImagePtr matte() { return frames().matte; }

void BM_MagicSharp(benchmark::State& state) { drive(state, "magicSharp", "magicSharp", input); }

void BM_GuidedFilter(benchmark::State& state) {
    drive(state, "guidedFilter", "guidedFilter", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input)
            .setParam(ID("radius"), Value(1.6f))
            .setParam(ID("guideStrength"), Value(95.0f))
            .setParam(ID("quality"), Value(std::int32_t(1)))
            .setParam(ID("maxDownsampling"), Value(std::int32_t(4)));
    });
}

// The scaler over two different pictures (a picture scaled against itself is handed on).
void BM_EffectScaler(benchmark::State& state) {
    static cv::Mat sharpened = frames().floats.clone();
    static ImagePtr const foreground = opbench::Rig::wrap(sharpened);
    drive(state, "effectScaler", "effectScaler", [](Exec& ec, Child& c) {
        ec.setInput(ID("foreground"), foreground).setInput(ID("background"), c.input);
    });
}

void BM_Deband(benchmark::State& state) { drive(state, "deband", "deband", input); }

// The solver alone with plain gradients and deband's settings, on the frame's grid.
void BM_GradientShop(benchmark::State& state) {
    static Child c("deband");
    static fxx::GradientShop const shop;
    fxx::GradientShop::EvalData data;
    data.channels = 3;
    data.overlap = 64;
    data.dataCost = 0.005f;
    data.frameGrid = true;
    auto const once = [&] {
        Exec ec(c.adapter);
        fxx::Operator::EvalContext ctx;
        ctx.output.roi = ctx.output.dod = kFrame;
        ctx.output.size = fxx::Size{kFrame.width(), kFrame.height()};
        ctx.output.engine = c.rig.engine.get();
        ctx.output.format = Image::kFormat_Float;
        ctx.image = c.input;
        shop.eval(ec, ctx, data);
        benchmark::DoNotOptimize(ctx.image.get());
    };
    once();
    for (auto _ : state) once();
}

void BM_Enhancing(benchmark::State& state) {
    drive(state, "enhancing", "enhancing", [](Exec& ec, Child& c) { ec.setInput(ID("input"), c.input).setParam(ID("blur"), Value(10.0)); });
}

void BM_Extract(benchmark::State& state) {
    drive(state, "extract", "extract", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("selection"), Value(std::int32_t(1)));
    }, Image::kChannelMask_A);
}

void BM_BlurMatte(benchmark::State& state) {
    drive(state, "blur", "blur", [](Exec& ec, Child&) {
        ec.setInput(ID("input"), matte()).setParam(ID("size"), Value(fxx::Point2D{10.0f, 10.0f}));
    }, Image::kChannelMask_A);
}

void BM_ColorEngine(benchmark::State& state) {
    drive(state, "colorEngine", "colorEngine", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("master.saturation"), Value(50.0f));
    });
}

void BM_Composite(benchmark::State& state) {
    drive(state, "composite", "composite", [](Exec& ec, Child& c) {
        ec.setInput(ID("foreground"), c.input).setInput(ID("background"), c.input).setInput(ID("matte"), matte());
    });
}

void BM_Polarizer(benchmark::State& state) { drive(state, "polarizer", "polarizer", input); }

void BM_ColorCorrect(benchmark::State& state) {
    drive(state, "colorCorrect", "colorCorrect", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("brightness"), Value(-50.0f)).setParam(ID("saturation"), Value(50.0f));
    });
}

}  // namespace

#define COLOR2_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)
COLOR2_BENCH(BM_CopyHostRoad);
COLOR2_BENCH(BM_SelectiveSaturationHostRoad);
COLOR2_BENCH(BM_ShadowsHighlightsHostRoad);
COLOR2_BENCH(BM_HazeHostRoad);
COLOR2_BENCH(BM_KelvinHostRoad);
COLOR2_BENCH(BM_MagicSharp);
COLOR2_BENCH(BM_GuidedFilter);
COLOR2_BENCH(BM_EffectScaler);
COLOR2_BENCH(BM_Deband);
COLOR2_BENCH(BM_GradientShop);
COLOR2_BENCH(BM_Enhancing);
COLOR2_BENCH(BM_Extract);
COLOR2_BENCH(BM_BlurMatte);
COLOR2_BENCH(BM_ColorEngine);
COLOR2_BENCH(BM_Composite);
COLOR2_BENCH(BM_Polarizer);
COLOR2_BENCH(BM_ColorCorrect);

namespace {

// A run's wall time per iteration (milliseconds) by its function's name, or -1 when it did not run.
double ms(peerbench::SummaryReporter const& r, char const* name) {
    for (auto const& [run, t] : r.times)
        if (run.rfind(std::string(name) + "/", 0) == 0 || run == name) return t;
    return -1;
}

// The sum of the parts' times, or -1 when one did not run.
double sum(peerbench::SummaryReporter const& r, std::initializer_list<char const*> names) {
    double total = 0;
    for (char const* n : names) {
        if (ms(r, n) < 0) return -1;
        total += ms(r, n);
    }
    return total;
}

void line(char const* what, double ours, double reference, double limit) {
    if (ours < 0 || reference <= 0) return;
    std::printf("  %-52s fxx %8.2f ms  reference %8.2f ms  fxx/reference %5.2fx  target <= %.2fx: %s\n", what, ours, reference,
                ours / reference, limit, ours <= reference * limit ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    frames();  // made before any timing
    peerbench::SummaryReporter s;
    benchmark::RunSpecifiedBenchmarks(&s);
    std::printf("\nSummary (3840x2160, CPU):\n");
    double const copy = ms(s, "BM_CopyHostRoad");
    line("selectiveSaturation vs the road's copy", ms(s, "BM_SelectiveSaturationHostRoad"), copy, 5.0);
    line("shadowsHighlights vs the road's copy", ms(s, "BM_ShadowsHighlightsHostRoad"), copy, 5.0);
    line("haze vs the road's copy", ms(s, "BM_HazeHostRoad"), copy, 5.0);
    line("kelvin vs the road's copy", ms(s, "BM_KelvinHostRoad"), copy, 5.0);
    line("magicSharp vs guidedFilter + effectScaler", ms(s, "BM_MagicSharp"), sum(s, {"BM_GuidedFilter", "BM_EffectScaler"}), 1.25);
    line("deband vs GradientShop::eval", ms(s, "BM_Deband"), ms(s, "BM_GradientShop"), 1.25);
    line("enhancing vs extract + blur + colorEngine + composite", ms(s, "BM_Enhancing"),
         sum(s, {"BM_Extract", "BM_BlurMatte", "BM_ColorEngine", "BM_Composite"}), 1.25);
    line("polarizer vs extract + colorCorrect + composite", ms(s, "BM_Polarizer"),
         sum(s, {"BM_Extract", "BM_ColorCorrect", "BM_Composite"}), 1.25);
    benchmark::Shutdown();
    return 0;
}
