// The keyer effects on one 3840 x 2160 frame on the CPU, in one run:
//
// Through the host road (bench/HostRoad.h) with float RGBA tiles: the Spill Remover and the Linear
// Color Key at their defaults, beside a frame copy through the same road ("gels" at opacity 0,
// which hands its source on untouched: the road's import and export alone). Each should take at
// most five times the copy.
//
// Driven as a parent drives a child (bench/OpBench.h, float frames): the colour key with post blur
// and choke, beside its children run alone on the same frame ("channelBlur" on the alpha,
// "choke" on a matte): at most their sum plus 25 %. The HSL and LCH keying passes alone (the key
// at its defaults and in LCH mode, no post-processing) beside OpenCV's cvtColor of the same frame
// to HLS and from linear RGB to L*a*b*: at most twice the peer.
//
// Measured on the 8-core machine shared with the other builds (load average 25 to 30, so a worker
// thread had about a quarter of a core; --benchmark_min_time=2), real time: the copy 27.5 ms, the
// Spill Remover 230 ms (8 copies; 43 ms against a 12.9 ms copy at load 12: 3.4, within), the
// colour key at its defaults 626 ms (23 copies; 168 against 12.9 at load 12: 13, over); the key
// with post blur and choke 749 ms against "channelBlur" 184 + "choke" 50 (3.2 times, over the
// 1.25 asked: the keying pass alone, 434 ms, is more than both); the HSL key 434 ms against
// OpenCV's HLS 25.8 (17 times), the LCH key 1033 ms against OpenCV's L*a*b* 330 (3.1 times), both
// over the 2 asked. The key runs one pixel at a time through the straightened copy of the source;
// OpenCV converts in SIMD lanes in one pass. Eight-pixel lanes for the key (kit::lanes, as
// "lchKeyer" has) and the straightening folded into the keying pass are what is left to do.
//
//   build/bench/keyer_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <thread>

#include "bench/EffectFrames.h"

namespace {

using effectframes::Child;
using effectframes::drive;
using effectframes::frames;
using effectframes::Image;
using effectframes::kHeight;
using effectframes::kWidth;
using effectframes::roadFor;

void BM_CopyHostRoad(benchmark::State& state) { effectframes::copyRoad().run(state); }

void BM_SpillRemoverHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("spillRemover");
    r.run(state);
}

void BM_LinearColorKeyHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("linearColorKey");
    r.run(state);
}

// ---- the key and its children, driven as children ----

constexpr float kPostBlur = 10, kChoke = 5;

// Arguments: the post blur and the choke, each 0 or the value above.
void BM_KeyPostBlurChoke(benchmark::State& state) {
    float const blur = state.range(0) ? kPostBlur : 0.0f, choke = state.range(1) ? kChoke : 0.0f;
    drive(state, "post", "linearColorKey", [blur, choke](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.input)
            .setParam(fxx::ID("postBlur"), fxx::Value(blur))
            .setParam(fxx::ID("choke"), fxx::Value(choke));
    });
}

void BM_ChannelBlurAlone(benchmark::State& state) {
    float const p = kPostBlur / 100;
    drive(state, "channelBlur", "channelBlur", [p](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.input)
            .setParam(fxx::ID("alpha"), fxx::Value(fxx::Point2D{p * kWidth / 20, p * kHeight / 20}));
    });
}

void BM_ChokeAlone(benchmark::State& state) {
    drive(
        state, "choke", "choke",
        [](fxx::OpAdapter::ExecContext& ec, Child&) {
            ec.setInput(fxx::ID("input"), frames().matte).setParam(fxx::ID("choke"), fxx::Value(kChoke));
        },
        Image::kChannelMask_A);
}

void BM_KeyHsl(benchmark::State& state) {
    drive(state, "hsl", "linearColorKey", [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.input).setParam(fxx::ID("keyColor"), fxx::Value(fxx::Pixel{0.2f, 0.7f, 0.3f, 1}));
    });
}

void BM_KeyLch(benchmark::State& state) {
    drive(state, "lch", "linearColorKey", [](fxx::OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(fxx::ID("input"), c.input)
            .setParam(fxx::ID("keyColor"), fxx::Value(fxx::Pixel{0.2f, 0.7f, 0.3f, 1}))
            .setParam(fxx::ID("colorMatching"), fxx::Value(std::int32_t(4)));
    });
}

// ---- the peers ----

void BM_OpenCVToHls(benchmark::State& state) {
    cv::setNumThreads(int(std::thread::hardware_concurrency()));
    cv::Mat out;
    for (auto _ : state) {
        cv::cvtColor(frames().floats, out, cv::COLOR_RGB2HLS);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_OpenCVToLab(benchmark::State& state) {
    cv::setNumThreads(int(std::thread::hardware_concurrency()));
    cv::Mat out;
    for (auto _ : state) {
        cv::cvtColor(frames().floats, out, cv::COLOR_LRGB2Lab);
        benchmark::DoNotOptimize(out.data);
    }
}

}  // namespace

BENCHMARK(BM_CopyHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpillRemoverHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinearColorKeyHostRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyPostBlurChoke)->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelBlurAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChokeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyHsl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyLch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVToHls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVToLab)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
