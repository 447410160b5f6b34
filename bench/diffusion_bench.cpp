// The optical diffusion effects on one 3840 x 2160 frame on the CPU, in one run. Through the host
// road (bench/HostRoad.h) with float RGBA tiles at their defaults: Halo, Diffusion and Depth of
// Field, each beside the children it runs measured alone (driven as a parent drives a child,
// bench/OpBench.h) plus the road's own copy, within 1.25 times that; Split Field and Double Fog
// within 5 times a frame copy (a 4K float frame copied on one thread, about 19 ms), their ratio to
// the road's own pass-through copy (a source tile's bytes handed on in parallel bands, far less
// than a frame copy since the road reads the source where it lies) printed beside it.
//
//   build/bench/diffusion_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "framework/OpAdapter.h"
#include "image/ResourceManager.h"

namespace {

using effectframes::Child;
using effectframes::copyRoad;
using effectframes::frames;
using effectframes::ImagePtr;
using effectframes::roadFor;
using fxx::ID;
using fxx::Image;
using fxx::Point2D;
using fxx::Value;
using Exec = fxx::OpAdapter::ExecContext;

// ---- the host road, float tiles, defaults ----

void road(benchmark::State& state, char const* effect) {
    static std::map<std::string, benchsupport::HostRoad*> roads;
    benchsupport::HostRoad*& r = roads[effect];
    if (!r) r = &roadFor(effect);
    r->run(state);
}
void BM_CopyHostRoad(benchmark::State& s) { copyRoad().run(s); }
void BM_FrameCopy(benchmark::State& s) {
    static cv::Mat copy = cv::Mat::zeros(frames().floats.size(), frames().floats.type());  // touched before the clock
    for (auto _ : s) {
        frames().floats.copyTo(copy);
        benchmark::ClobberMemory();
    }
}
void BM_HaloHostRoad(benchmark::State& s) { road(s, "halo"); }
void BM_DiffusionHostRoad(benchmark::State& s) { road(s, "vyxDiffusion"); }
void BM_DepthOfFieldHostRoad(benchmark::State& s) { road(s, "depthOfField"); }
void BM_SplitFieldHostRoad(benchmark::State& s) { road(s, "splitField"); }
void BM_DoubleFogHostRoad(benchmark::State& s) { road(s, "doubleFog"); }

// ---- the children alone, with the values the effects hand them at their defaults ----

template <class Set>
void drive(benchmark::State& state, char const* key, char const* id, Set const& set, std::uint32_t mask = Image::kChannelMask_RGBA) {
    effectframes::drive(state, key, id, set, mask);
}
ImagePtr matte() { return frames().matte; }

void BM_Selection(benchmark::State& s) {
    drive(s, "selection", "selection", [](Exec& ec, Child& c) { ec.setInput(ID("input"), c.input); }, Image::kChannelMask_A);
}
void BM_Blur50(benchmark::State& s) {
    drive(s, "blur50", "blur", [](Exec& ec, Child& c) { ec.setInput(ID("input"), c.input).setParam(ID("size"), Value(Point2D{50, 50})); });
}
void BM_Mix(benchmark::State& s) {
    drive(s, "mix", "mix", [](Exec& ec, Child& c) {
        ec.setInput(ID("foreground"), c.input).setInput(ID("background"), c.input).setParam(ID("amount"), Value(41.1f));
    });
}
void BM_GlowMist(benchmark::State& s) {
    drive(s, "glowMist", "glow", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setInput(ID("matte"), matte());
        ec.setParam(ID("brightness"), Value(70.0)).setParam(ID("blur"), Value(Point2D{60, 60}));
    });
}
void BM_GlowDiffusion(benchmark::State& s) {
    drive(s, "glowDiffusion", "glow", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setInput(ID("matte"), matte()).setParam(ID("brightness"), Value(100.0));
    });
}
// The texture Diffusion places: its default gobo as the package's resources load it for the frame,
// stretched over the frame ("fit" Stretch), as the effect hands it.
ImagePtr gobo() {
    static fxx::FileResourceProvider provider;
    static fxx::ResourceManager const resources(provider, fxx::String(FXX_SOURCE_ROOT "/resources"));
    static ImagePtr const file = resources.loadImage(resources.buildPath(fxx::String("$(IMAGES)/Gobos/Textures/Burlap.png")),
                                                     fxx::Size{effectframes::kWidth, effectframes::kHeight}, Image::kChannelMask_A);
    return file;
}
void BM_TextureDve(benchmark::State& s) {
    if (!gobo()) {
        s.SkipWithError("the default gobo cannot be read");
        return;
    }
    drive(s, "textureDve", "textureDve", [](Exec& ec, Child&) {
        ec.setInput(ID("input"), gobo()).setParam(ID("fit"), Value(std::int32_t(1)));
    }, Image::kChannelMask_A);
}
void BM_ColorCorrect(benchmark::State& s) {
    drive(s, "colorCorrect", "colorCorrect", [](Exec& ec, Child& c) { ec.setInput(ID("input"), c.input); });
}
void BM_Extract(benchmark::State& s) {
    drive(s, "extract", "extract", [](Exec& ec, Child& c) { ec.setInput(ID("input"), c.input); }, Image::kChannelMask_A);
}
void BM_BlurMatte10(benchmark::State& s) {
    drive(s, "blurMatte", "blur", [](Exec& ec, Child&) { ec.setInput(ID("input"), matte()).setParam(ID("size"), Value(10.0)); },
          Image::kChannelMask_A);
}
void BM_DepthBlur20(benchmark::State& s) {
    drive(s, "depthBlur", "blur", [](Exec& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setInput(ID("matte"), matte()).setParam(ID("size"), Value(Point2D{20, 20}));
    });
}

#define DIFFUSION_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)
DIFFUSION_BENCH(BM_CopyHostRoad);
DIFFUSION_BENCH(BM_FrameCopy);
DIFFUSION_BENCH(BM_HaloHostRoad);
DIFFUSION_BENCH(BM_DiffusionHostRoad);
DIFFUSION_BENCH(BM_DepthOfFieldHostRoad);
DIFFUSION_BENCH(BM_SplitFieldHostRoad);
DIFFUSION_BENCH(BM_DoubleFogHostRoad);
DIFFUSION_BENCH(BM_Selection);
DIFFUSION_BENCH(BM_Blur50);
DIFFUSION_BENCH(BM_Mix);
DIFFUSION_BENCH(BM_GlowMist);
DIFFUSION_BENCH(BM_GlowDiffusion);
DIFFUSION_BENCH(BM_TextureDve);
DIFFUSION_BENCH(BM_ColorCorrect);
DIFFUSION_BENCH(BM_Extract);
DIFFUSION_BENCH(BM_BlurMatte10);
DIFFUSION_BENCH(BM_DepthBlur20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    frames();  // made before any timing
    peerbench::SummaryReporter s;
    benchmark::RunSpecifiedBenchmarks(&s);
    std::printf("\nSummary (3840x2160, CPU, the road's float tiles):\n");
    std::string const run = "/min_warmup_time:1.000/process_time/real_time";  // every run's options
    auto const ms = [&](char const* name) { return s.time(name, run); };
    double const copy = ms("BM_CopyHostRoad");
    // The children's times and the road's copy (-1 when one did not run).
    auto const withRoad = [&](std::initializer_list<char const*> parts) {
        double total = copy;
        for (char const* part : parts) total = total < 0 || ms(part) < 0 ? -1.0 : total + ms(part);
        return total;
    };
    peerbench::printBudget("halo vs its children + the road's copy", ms("BM_HaloHostRoad"),
                           withRoad({"BM_Selection", "BM_Blur50", "BM_Mix", "BM_GlowMist", "BM_ColorCorrect"}), 1.25, 60);
    peerbench::printBudget("vyxDiffusion vs its children + the road's copy", ms("BM_DiffusionHostRoad"),
                           withRoad({"BM_TextureDve", "BM_GlowDiffusion", "BM_ColorCorrect"}), 1.25, 60);
    peerbench::printBudget("depthOfField vs its children + the road's copy", ms("BM_DepthOfFieldHostRoad"),
                           withRoad({"BM_Extract", "BM_BlurMatte10", "BM_DepthBlur20"}), 1.25, 60);
    double const frameCopy = ms("BM_FrameCopy");
    for (auto const& [what, name] : {std::pair{"splitField", "BM_SplitFieldHostRoad"}, std::pair{"doubleFog", "BM_DoubleFogHostRoad"}}) {
        peerbench::printBudget((std::string(what) + " vs a frame copy").c_str(), ms(name), frameCopy, 5.0, 60);
        if (ms(name) > 0 && copy > 0) std::printf("  %s: %.2f times the road's copy\n", what, ms(name) / copy);
    }
    benchmark::Shutdown();
    return 0;
}
