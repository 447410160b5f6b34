// Film Stocks and Smoke and Fog on one 3840 x 2160 frame on the CPU through the host road
// (bench/HostRoad.h, float RGBA tiles), in one run, beside what they are made of:
//
// - Film Stocks at its defaults (the pixel pass alone) beside a frame copy through the same road
//   ("gels" at opacity 0, which hands its source on untouched): target at most 5 copies.
// - Film Stocks with sharpen (50), diffusion (50) and grain on beside "sharpen", "diffusion" and
//   "grain" run alone as children and the pass alone (Film Stocks at its defaults as a child):
//   target at most their sum plus 25 %.
// - Smoke and Fog with its prism and colour correction on beside "smoke" (its published defaults),
//   "prismBlur" and "colorCorrect" (hue 30) run alone: target at most their sum plus 25 %.
//
//   build/bench/filmstocks_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "core/ResourceProvider.h"
#include "image/ResourceManager.h"

namespace {

using effectframes::frames;
using fxx::ID;
using fxx::Value;

benchsupport::HostRoad& roadFor(char const* effect) {
    return *new benchsupport::HostRoad(effect, {frames().bytes.get()}, {}, 0, kCVPixelFormatType_128RGBAFloat);
}

#define FILMSTOCKS_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)->MinTime(2.0)

void BM_CopyHostRoad(benchmark::State& state) { effectframes::copyRoad().run(state); }
FILMSTOCKS_BENCH(BM_CopyHostRoad);

void BM_FilmStocksDefaultsHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = roadFor("filmStocks");
    road.run(state);
}
FILMSTOCKS_BENCH(BM_FilmStocksDefaultsHostRoad);

void BM_FilmStocksChildrenHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = roadFor("filmStocks");
        h.instance->parameters().setConstant(h.hostId("sAmount"), 50.0);
        h.instance->parameters().setConstant(h.hostId("dAmount"), 50.0);
        h.instance->parameters().setConstant(h.hostId("grainEnable"), true);
        return h;
    }();
    road.run(state);
}
FILMSTOCKS_BENCH(BM_FilmStocksChildrenHostRoad);

void BM_FilmStocksPass(benchmark::State& state) {
    effectframes::drive(state, "pass", "filmStocks", [](fxx::OpAdapter::ExecContext& ec, effectframes::Child& c) {
        ec.setInput(ID("input"), c.input);
    });
}
FILMSTOCKS_BENCH(BM_FilmStocksPass);

void BM_Sharpen(benchmark::State& state) {
    effectframes::drive(state, "sharpen", "sharpen", [](fxx::OpAdapter::ExecContext& ec, effectframes::Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("amount"), Value(50.0f));
    });
}
FILMSTOCKS_BENCH(BM_Sharpen);

void BM_Diffusion(benchmark::State& state) {
    effectframes::drive(state, "diffusion", "diffusion", [](fxx::OpAdapter::ExecContext& ec, effectframes::Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("amount"), Value(50.0f)).setParam(ID("blur"), Value(30.0));
    });
}
FILMSTOCKS_BENCH(BM_Diffusion);

void BM_Grain(benchmark::State& state) {
    effectframes::drive(state, "grain", "grain", [](fxx::OpAdapter::ExecContext& ec, effectframes::Child& c) {
        ec.setInput(ID("input"), c.input);
    });
}
FILMSTOCKS_BENCH(BM_Grain);

void BM_SmokeFogHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = roadFor("smokeFogWrapper");
        h.instance->parameters().setConstant(h.hostId("prism.enable"), true);
        h.instance->parameters().setConstant(h.hostId("postcc.enable"), true);
        h.instance->parameters().setConstant(h.hostId("postcc.hue"), 30.0);
        return h;
    }();
    road.run(state);
}
FILMSTOCKS_BENCH(BM_SmokeFogHostRoad);

// The smoke with the shipped sprites, as the service finds them.
void BM_Smoke(benchmark::State& state) {
    static fxx::FileResourceProvider provider;
    static fxx::ResourceManager resources(provider, fxx::String(FXX_SOURCE_ROOT "/resources"));
    static effectframes::Child& c = [] () -> effectframes::Child& {
        auto* child = new effectframes::Child("smoke");
        child->rig.resources = &resources;
        return *child;
    }();
    auto const once = [&] {
        c.rig.render(c.adapter, effectframes::kFrame, fxx::Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), c.input)
                .setParam(ID("coherence"), Value(60.0f))
                .setParam(ID("brightness"), Value(20.0f))
                .setParam(ID("density"), Value(80.0f));
        });
    };
    once();
    for (auto _ : state) once();
}
FILMSTOCKS_BENCH(BM_Smoke);

void BM_PrismBlur(benchmark::State& state) {
    effectframes::drive(state, "prismBlur", "prismBlur", [](fxx::OpAdapter::ExecContext& ec, effectframes::Child& c) {
        ec.setInput(ID("input"), c.input);
    });
}
FILMSTOCKS_BENCH(BM_PrismBlur);

void BM_ColorCorrect(benchmark::State& state) {
    effectframes::drive(state, "colorCorrect", "colorCorrect", [](fxx::OpAdapter::ExecContext& ec, effectframes::Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("hue"), Value(30.0f));
    });
}
FILMSTOCKS_BENCH(BM_ColorCorrect);

}  // namespace

BENCHMARK_MAIN();
