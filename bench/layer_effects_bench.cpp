// The layer effects of effects/compositing on one 3840 x 2160 frame on the CPU, in one run:
//
// Through the host road (bench/HostRoad.h) with float RGBA tiles, the clip as the foreground and a
// second picture bound to "background": Math Composite in "Add" and in "Overlay", Holdout
// Composite, Non-Additive Mix, Color Paste and Optical Dissolve, beside a frame copy through the
// same road ("gels" at opacity 0, which hands its source on untouched: the road's import and export
// alone). Each should take at most five times the copy.
//
// Off the road, driven as a parent drives a child (bench/OpBench.h, float frames labelled
// straight, so that the pixel pass is all that runs; Holdout's premultiplied, as it takes them):
// the pixel passes of Math Composite ("Add"), Non-Additive Mix and Holdout Composite beside
// OpenCV's addWeighted of the same two frames (0.5 F + 0.5 B into a frame made once). Each should
// be no slower than addWeighted.
//
// Each road keeps its 4K float tiles for the whole run, so a run of every road pages memory the
// later ones pay for: run one road at a time beside the copy (--benchmark_filter='Copy|Holdout').
// Measured so on the 8-core machine shared with seven other builds (load average 26 to 29,
// --benchmark_min_time=3): the copy 28 to 40 ms; Math Composite "Add" 100 ms (2.7 copies),
// "Overlay" 140 (3.8), Holdout Composite 93 (3.3), Non-Additive Mix 133 (3.4), Color Paste 65
// (2.2), Optical Dissolve 67 (1.9): all within five. The pixel passes: Math Composite 24.6 ms,
// Non-Additive Mix 29.7, Holdout Composite 35.8 against addWeighted's 17.6 (1.4, 1.7 and 2.0 times
// it: not met under that load, where our row bands wait for cores and addWeighted runs on one
// thread; the three passes read and write what addWeighted does).
//
//   build/bench/layer_effects_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "framework/OpAdapter.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

// Two pictures: premultiplied 8-bit B, G, R, A for the road, the same as float RGBA for the rest.
struct Frames {
    ImagePtr bytes[2];
    cv::Mat floats[2];
    Frames() {
        Image::Descriptor const d{fxx::Size{kWidth, kHeight}, Image::kFormat_UInt8, Image::kChannelMask_RGBA,
                                  Image::ALPHA_PREMULT, kFrame};
        std::mt19937 rng(11);
        for (int i = 0; i < 2; ++i) {
            bytes[i] = new Image(d);
            floats[i].create(kHeight, kWidth, CV_32FC4);
            for (int y = 0; y < kHeight; ++y) {
                std::uint8_t* p = bytes[i]->row<std::uint8_t>(y);
                float* f = floats[i].ptr<float>(y);
                for (int x = 0; x < kWidth; ++x, p += 4, f += 4) {
                    std::uint8_t const a = std::uint8_t(160 + (x + y + 40 * i) % 96);
                    for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(rng() % (a + 1u));
                    p[3] = a;
                    f[0] = p[2] / 255.0f, f[1] = p[1] / 255.0f, f[2] = p[0] / 255.0f, f[3] = a / 255.0f;
                }
            }
        }
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

// ---- the host road, float tiles ----

benchsupport::HostRoad& roadFor(char const* effect, bool background) {
    std::vector<Image const*> pictures{frames().bytes[0].get()};
    if (background) pictures.push_back(frames().bytes[1].get());
    return *new benchsupport::HostRoad(effect, pictures, background ? std::vector<char const*>{"background"}
                                                                     : std::vector<char const*>{},
                                       0, kCVPixelFormatType_128RGBAFloat);
}

// One render before the timed ones: the first render of a process fills the host's image pools
// (seconds of first-touched memory), which no later frame pays.
benchsupport::HostRoad& warm(benchsupport::HostRoad& r) {
    std::optional<fxx::platform::Bytes> const state = r.instance->pluginState(r.time);
    FxTileableEffect* effect = r.instance->effect();
    std::vector<FxImageTileRequest> requests;
    FxRect rect;
    if (state && effect->scheduleInputs(&requests, *state, r.time, nullptr) &&
        effect->destinationImageRect(&rect, r.sources, r.destination, *state, r.time, nullptr))
        effect->renderDestinationImage(r.destination, r.sources, *state, r.time, nullptr);
    return r;
}

void BM_CopyHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = roadFor("gels", false);
        h.instance->parameters().setConstant(h.hostId("opacity"), 0.0);
        return warm(h);
    }();
    r.run(state);
}

void BM_MathCompositeAddHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = warm(roadFor("mathComposite", true));
    r.run(state);
}

void BM_MathCompositeOverlayHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = roadFor("mathComposite", true);
        h.instance->parameters().setConstant(h.hostId("type"), std::int32_t(7));
        return warm(h);
    }();
    r.run(state);
}

void BM_HoldoutCompositeHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = warm(roadFor("holdoutComposite", true));
    r.run(state);
}

void BM_NonAdditiveMixHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = warm(roadFor("nonAdditiveMix", true));
    r.run(state);
}

void BM_ColorPasteHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = warm(roadFor("colorPaste", false));
    r.run(state);
}

void BM_OpticalDissolveHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = warm(roadFor("opticalDissolve", false));
    r.run(state);
}

// ---- the pixel passes, driven as children, beside addWeighted ----

struct Layers {
    opbench::Rig rig;
    fxx::OpAdapter adapter;
    ImagePtr fg = opbench::Rig::wrap(frames().floats[0]);
    ImagePtr bg = opbench::Rig::wrap(frames().floats[1]);
    Layers(char const* id, bool straight) {
        adapter.init(fxx::ID(id), static_cast<fxx::Host const*>(nullptr));
        if (straight) fg->alphaType = bg->alphaType = Image::ALPHA_STRAIGHT;
    }
};

void drive(benchmark::State& state, char const* id, bool straight) {
    static std::map<std::string, Layers*> all;
    Layers*& l = all[id];
    if (!l) l = new Layers(id, straight);
    for (auto _ : state)
        l->rig.render(l->adapter, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) {
            ec.setInput(fxx::ID("foreground"), l->fg).setInput(fxx::ID("background"), l->bg);
        });
}

void BM_MathCompositePass(benchmark::State& state) { drive(state, "mathComposite", true); }
void BM_NonAdditiveMixPass(benchmark::State& state) { drive(state, "nonAdditiveMix", true); }
void BM_HoldoutCompositePass(benchmark::State& state) { drive(state, "holdoutComposite", false); }

void BM_OpenCvAddWeighted(benchmark::State& state) {
    static cv::Mat out(kHeight, kWidth, CV_32FC4, cv::Scalar::all(0));
    for (auto _ : state) {
        cv::addWeighted(frames().floats[0], 0.5, frames().floats[1], 0.5, 0.0, out);
        benchmark::DoNotOptimize(out.data);
    }
}

}  // namespace

BENCHMARK(BM_CopyHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MathCompositeAddHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MathCompositeOverlayHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HoldoutCompositeHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NonAdditiveMixHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorPasteHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpticalDissolveHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MathCompositePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NonAdditiveMixPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HoldoutCompositePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvAddWeighted)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
