// The art looks and tints of effects/gradient_tint on one 3840 x 2160 frame on the CPU, in one run:
//
// Through the host road (bench/HostRoad.h) with float RGBA tiles: Colorize Gradient, Color Shadow
// and Color Infrared beside a frame copy through the same road ("gels" at opacity 0, which hands
// its source on untouched: the road's import and export alone). Each should take at most five
// times the copy.
//
// Driven as a parent drives a child (bench/OpBench.h, float frames): Tint (black and white on),
// Infrared, Night Vision, Borders (a stored frame, roughness and softness on) and Harris Shutter,
// beside the children they are made of run alone on the same frame, the chain's passes one after
// the other ("blackAndWhite" + "tint"; "selection" + "colorCorrect" + "glow" + "blackAndWhite";
// ... + "tint" + "grain"; "blur" x 2 + its "fractalNoise" + "dve" for Borders' children; "getChannel"
// + "getAlpha" + "accumulate" three times + "setChannels" + "alphaComposite"). Each effect should
// take at most the sum of its children plus 25 %.
//
// Measured once on the 8-core machine shared with six other builds (load average 28, one iteration
// each, so a rough reading): the copy 1300 ms; Colorize Gradient 4518 (3.5 copies), Color Shadow
// 1824 (1.4), Color Infrared 1964 (1.5): within five copies. Tint (black and white on) 3988 against
// "blackAndWhite" 1571 + "tint" 1573 (1.27 times: the straightened source is one more pass); Infrared
// 2855 against 358 + 2708 + 1571 (the correction at its defaults hands its input on); Night Vision
// 5671 against 8414; Harris Shutter 5057 against 7244 (three channels, alphas and sums, the
// assembly and the composite). Borders (Border 1, roughness and softness 2) 5622 against its
// children's 2517 (two matte blurs 590 each, the noise 1337, the transform at rest): 2.2 times, over
// the 1.25 asked; its own passes (the stretch sampling the stored frame per pixel, the edge and the
// frame laid over the picture) are not in its children's sum.
//
// Borders runs its noise at a scale and lacunarity of its own draws, increment 0.02 and three
// octaves: BM_BordersNoise is that noise, the one in its children's sum. Medians of five at load 42
// to 55: the copy 9.8 ms; Color Infrared 21.5 (2.2 copies; 5.4 before, its rows one pixel at a
// time); Tint 15.7 against 6.9 + 5.8 (1.24 times); Borders 208 against 7.4 x 2 + 103 + 0 (1.77
// times; the stretch's sampling is some 29 % of its samples, the noise about half).
//
// Borders after its noise was made only over the frame's band (about a fifth of the frame for
// Border 1 at 4K) and its stretch four pixels at a time; the noise child itself is faster too (its
// octave weights made once a render), so both sides moved. Medians of five, before and after in
// the same window: at load 24, before, 263 against 15.6 x 2 + 127 + 0 (1.66 times); at load 13 to
// 23, after, 132 against 16.5 x 2 + 89.9 + 0 (1.07) and 145 against 16.8 x 2 + 108 + 0 (1.02); at
// load 16 to 18, 70.8 against 8.7 x 2 + 79.4 + 0 (0.73); at load 37 to 39, 131 against 14.1 x 2
// + 87.5 + 0 (1.13). A profile after: the stretch 23 % of the
// samples, the noise 23 %, the two blurs 25 %, the frame laid over the picture 9 %, the edge rule's
// two passes and the scan for the band 8 %.
//
//   build/bench/artlooks_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "core/ResourceProvider.h"
#include "framework/OpAdapter.h"
#include "image/ResourceManager.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    ImagePtr bytes;  // premultiplied 8-bit B, G, R, A, as the road takes its pictures
    cv::Mat floats;  // the same as float RGBA
    ImagePtr matte;  // a float ramp, for the children that take one
    Frames() {
        Image::Descriptor const d{fxx::Size{kWidth, kHeight}, Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, kFrame};
        bytes = new Image(d);
        floats.create(kHeight, kWidth, CV_32FC4);
        std::mt19937 rng(7);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* p = bytes->row<std::uint8_t>(y);
            float* f = floats.ptr<float>(y);
            for (int x = 0; x < kWidth; ++x, p += 4, f += 4) {
                std::uint8_t const a = 255;
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(rng() % 256u);
                p[3] = a;
                f[0] = p[2] / 255.0f, f[1] = p[1] / 255.0f, f[2] = p[0] / 255.0f, f[3] = 1.0f;
            }
        }
        Image::Descriptor const m{fxx::Size{kWidth, kHeight}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, kFrame};
        matte = new Image(m);
        for (int y = 0; y < kHeight; ++y) {
            float* p = matte->row<float>(y);
            for (int x = 0; x < kWidth; ++x) p[x] = float(y) / float(kHeight);
        }
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

// ---- the host road, float tiles ----

benchsupport::HostRoad& roadFor(char const* effect) {
    return *new benchsupport::HostRoad(effect, {frames().bytes.get()}, {}, 0, kCVPixelFormatType_128RGBAFloat);
}

void BM_CopyHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = roadFor("gels");
        h.instance->parameters().setConstant(h.hostId("opacity"), 0.0);
        return h;
    }();
    r.run(state);
}

void BM_ColorizeGradientHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("colorizeGradient");
    r.run(state);
}

void BM_ColorShadowHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("colorShadow");
    r.run(state);
}

void BM_ColorInfraredHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("colorInfrared");
    r.run(state);
}

// ---- effects and their children, driven as children ----

struct Resources {
    Resources() : manager(provider, fxx::String(FXX_SOURCE_ROOT "/resources")) {}
    fxx::FileResourceProvider provider;
    fxx::ResourceManager manager;
};

struct Child {
    opbench::Rig rig;
    fxx::OpAdapter adapter;
    ImagePtr input = opbench::Rig::wrap(frames().floats);
    explicit Child(char const* id) { adapter.init(fxx::ID(id), static_cast<fxx::Host const*>(nullptr)); }
};

using Setter = std::function<void(fxx::OpAdapter::ExecContext&, Child&)>;

void drive(benchmark::State& state, std::string const& key, char const* id, Setter const& set,
           std::uint32_t mask = Image::kChannelMask_RGBA) {
    static std::map<std::string, Child*> children;
    Child*& c = children[key];
    if (!c) {
        c = new Child(id);
        static Resources resources;
        c->rig.resources = &resources.manager;
    }
    for (auto _ : state) c->rig.render(c->adapter, kFrame, mask, [&](fxx::OpAdapter::ExecContext& ec) { set(ec, *c); });
}

void input(fxx::OpAdapter::ExecContext& ec, Child& c) { ec.setInput(fxx::ID("input"), c.input); }
void inputAndMatte(fxx::OpAdapter::ExecContext& ec, Child& c) {
    ec.setInput(fxx::ID("input"), c.input).setInput(fxx::ID("matte"), frames().matte);
}

void BM_Tint(benchmark::State& state) {
    drive(state, "vyxTint", "vyxTint", [](auto& ec, Child& c) { input(ec, c); ec.setParam(fxx::ID("bw.enable"), fxx::Value(true)); });
}
void BM_Infrared(benchmark::State& state) { drive(state, "infrared", "infrared", input); }
void BM_NightVision(benchmark::State& state) { drive(state, "nightVision", "nightVision", input); }
void BM_Borders(benchmark::State& state) { drive(state, "borders", "borders", input); }
void BM_HarrisShutter(benchmark::State& state) { drive(state, "harrisShutter", "harrisShutter", input); }

// The children alone, each on the same frame.
void BM_BlackAndWhite(benchmark::State& state) {
    drive(state, "bwRed", "blackAndWhite", [](auto& ec, Child& c) { input(ec, c); ec.setParam(fxx::ID("filter"), fxx::Value(std::uint32_t(1))); });
}
void BM_TintBlock(benchmark::State& state) { drive(state, "tint", "tint", input); }
void BM_ColorCorrect(benchmark::State& state) { drive(state, "colorCorrect", "colorCorrect", input); }
void BM_Selection(benchmark::State& state) { drive(state, "selection", "selection", input, Image::kChannelMask_A); }
void BM_Glow50(benchmark::State& state) {
    drive(state, "glow", "glow", [](auto& ec, Child& c) { inputAndMatte(ec, c); ec.setParam(fxx::ID("blur"), fxx::Value(fxx::Point2D{50, 50})); });
}
void BM_GrainMono(benchmark::State& state) {
    drive(state, "grain", "grain", [](auto& ec, Child& c) { input(ec, c); ec.setParam(fxx::ID("mono"), fxx::Value(true)); });
}
void BM_BlurMatte2(benchmark::State& state) {
    drive(state, "blur", "blur",
          [](auto& ec, Child&) { ec.setInput(fxx::ID("input"), frames().matte).setParam(fxx::ID("size"), fxx::Value(fxx::Point2D{2, 2})); },
          Image::kChannelMask_A);
}
void BM_FractalNoise(benchmark::State& state) { drive(state, "fractalNoise", "fractalNoise", [](auto&, Child&) {}, Image::kChannelMask_A); }
// The noise as Borders runs it at its defaults (randomize 0): scale and lacunarity from the first
// two draws of the C library's generator seeded 0, increment 0.02, three octaves.
void BM_BordersNoise(benchmark::State& state) {
    std::srand(0);
    float const r1 = float(std::rand()), r2 = float(std::rand()), twoTo31 = 1.0f / 2147483648.0f;
    drive(state, "bordersNoise", "fractalNoise", [=](auto& ec, Child&) {
        ec.setParam(fxx::ID("scale"), fxx::Value(double(r1 * twoTo31 * 10.0f + 100.0f)))
            .setParam(fxx::ID("lacunarity"), fxx::Value(double(r2 * twoTo31 * 2.0f + 1.0f)))
            .setParam(fxx::ID("increment"), fxx::Value(0.02))
            .setParam(fxx::ID("octaves"), fxx::Value(3.0))
            .setParam(fxx::ID("amplitude"), fxx::Value(1.0));
    }, Image::kChannelMask_A);
}
void BM_Dve(benchmark::State& state) { drive(state, "dve", "dve", input); }
void BM_GetChannel(benchmark::State& state) { drive(state, "getChannel", "getChannel", input, Image::kChannelMask_A); }
void BM_GetAlpha(benchmark::State& state) { drive(state, "getAlpha", "getAlpha", input, Image::kChannelMask_A); }
void BM_Accumulate(benchmark::State& state) {
    drive(state, "accumulate", "accumulate",
          [](auto& ec, Child&) {
              ec.setInput(fxx::ID("foreground"), frames().matte).setInput(fxx::ID("background"), frames().matte);
          },
          Image::kChannelMask_A);
}
void BM_SetChannels(benchmark::State& state) {
    drive(state, "setChannels", "setChannels", [](auto& ec, Child& c) { input(ec, c); ec.setInput(fxx::ID("alpha"), frames().matte); });
}
void BM_AlphaComposite(benchmark::State& state) {
    drive(state, "alphaComposite", "alphaComposite",
          [](auto& ec, Child& c) { ec.setInput(fxx::ID("foreground"), c.input).setInput(fxx::ID("background"), c.input); });
}

}  // namespace

BENCHMARK(BM_CopyHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorizeGradientHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorShadowHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorInfraredHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Infrared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NightVision)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Borders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HarrisShutter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlackAndWhite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TintBlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorCorrect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Selection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Glow50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrainMono)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurMatte2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FractalNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BordersNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dve)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetChannel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetAlpha)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Accumulate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetChannels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlphaComposite)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
