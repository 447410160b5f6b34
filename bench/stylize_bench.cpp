// Mirror and Video Glitch on one 3840 x 2160 frame on the CPU through the host road
// (bench/HostRoad.h, float RGBA tiles), in one run, beside their peers:
//
// - Mirror at 30 degrees beside OpenCV's warpAffine of the same reflection with INTER_CUBIC (the
//   reflected half, float RGBA, OpenCV's own threads) and beside a frame copy through the same road
//   ("gels" at opacity 0, which hands its source on untouched). Mirror should take at most twice
//   the warp and five times the copy.
// - One shake step (Video Glitch with only the shake on, no motion blur) beside warpAffine with
//   INTER_NEAREST of a displacement and rotation: at most twice the warp.
// - Video Glitch with every stage on at full strength beside each stage run alone and
//   "alphaComposite" alone (the background step's and the block damage's composite): at most the sum
//   plus 25 %.
//
// Measured on cores 0-7 of the shared machine (--threads=8; real time, which swings by two or
// three times between runs under this load). At load average 7 to 11: Mirror 100 to 143 ms
// against the cubic warp's 53 to 82 and the copy's 24 (1.2 to 2.7 times the warp, 4.2 to 5.9
// copies); one shake step 70 to 72 ms against the nearest warp's 15 to 18 (3.9 to 4.7 times:
// the road's import, straightening and export alone take about two such warps); every stage
// 543 ms against 617 for the stages alone and "alphaComposite" (within). At load 35 to 44: Mirror
// 1.4 and 1.7 times the warp, 4.8 and 5.7 copies; the shake step 2.8 and 4.4 times the warp.
// Before the shake's and the mirror's rows were sped up (the same pixels), at load 26: Mirror 2.1
// times the warp and 6.5 copies, the shake step 8.4 times the warp.
// With the shake's rows straightening the premultiplied source as they read it (no straightening
// pass), at load 6 to 15, medians of five: the shake step 51 to 64 ms against the warp's 12.7 to
// 13.7 (4.03 to 4.87 times), the straightening pass before it 51 to 65 ms (4.08 to 4.62 times) in
// the same runs; processor time 235 to 252 ms against 237 to 265.
// With Mirror's rows eight pixels at a time (each point's weights made once for the eight) and the
// shake's rows loading each output pixel's source pixels whole and resolving the edge rule in
// lanes, both in bands taken by whichever worker is free, at load 25 to 36, medians of five: Mirror
// 40.7 and 36.7 ms against 84.7 before in the same window (4.80 and 4.84 copies against 10.47;
// 0.77 and 0.71 times the cubic warp against 1.53; processor time 212 ms against 386), the shake
// step 31.3 and 26.1 ms against 73.9 (1.89 and 1.91 times the nearest warp against 4.36;
// processor time 167 and 153 ms against 256).
//
//   build-rel/bench/stylize_bench [--benchmark_filter=...] [--threads=N]
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"

namespace {

using effectframes::frames;
using effectframes::ImagePtr;
using effectframes::kFrame;
using effectframes::kHeight;
using effectframes::kWidth;
using fxx::Image;

// An effect on the frame; with `duration` frames it renders the middle one.
benchsupport::HostRoad& roadFor(char const* effect, int duration = 0) {
    return *new benchsupport::HostRoad(effect, {frames().bytes.get()}, {}, duration, kCVPixelFormatType_128RGBAFloat);
}

void BM_CopyHostRoad(benchmark::State& state) { effectframes::copyRoad().run(state); }

void BM_MirrorHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = roadFor("mirror");
        h.instance->parameters().setConstant(h.hostId("angle"), 30.0);
        return h;
    }();
    r.run(state);
}

// The reflection across the line through the centre at 30 degrees, as an affine map of the output
// to the input (cv::WARP_INVERSE_MAP).
cv::Mat reflection() {
    double const t = 30 * M_PI / 180, c = std::cos(2 * t), s = std::sin(2 * t);
    double const cx = kWidth * 0.5, cy = kHeight * 0.5;
    // Reflection across the line through (cx, cy) along (-sin t, cos t): p' = R (p - c) + c.
    double const a = -c, b = -s, d = -s, e = c;
    return (cv::Mat_<double>(2, 3) << a, b, cx - a * cx - b * cy, d, e, cy - d * cx - e * cy);
}

void BM_WarpAffineCubic(benchmark::State& state) {
    cv::Mat const m = reflection();
    cv::Mat out;
    for (auto _ : state) {
        cv::warpAffine(frames().floats, out, m, frames().floats.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                       cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(out.data);
    }
}

// Video Glitch at its middle frame (an event of every group runs there) with the named groups on,
// each at full strength.
benchsupport::HostRoad& glitchWith(std::vector<std::string> const& groups) {
    benchsupport::HostRoad& h = roadFor("videoGlitch", 4);
    auto& params = h.instance->parameters();
    char const* const all[4][2] = {
        {"blockDamage", "enableBlockDamage"}, {"shift", "enableShift"}, {"shake", "enableShake"}, {"flicker", "enableFlicker"}};
    for (auto const& g : all) {
        bool on = false;
        for (std::string const& name : groups) on = on || name == g[0];
        params.setConstant(h.hostId(g[1]), on);
        params.setConstant(h.hostId((std::string(g[0]) + ".minimumIntensity").c_str()), 100.0);
    }
    params.setConstant(h.hostId("glitchIntensity"), 90.0);
    params.setConstant(h.hostId("useBackgroundColor"), true);
    return h;
}

void BM_ShakeStepHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = glitchWith({"shake"});
        h.instance->parameters().setConstant(h.hostId("useBackgroundColor"), false);
        h.instance->parameters().setConstant(h.hostId("shake.rotate"), 20.0);
        return h;
    }();
    r.run(state);
}

void BM_WarpAffineNearest(benchmark::State& state) {
    cv::Mat const m = cv::getRotationMatrix2D(cv::Point2f(kWidth * 0.5f, kHeight * 0.5f), 3.0, 1.0);
    cv::Mat out;
    for (auto _ : state) {
        cv::warpAffine(frames().floats, out, m, frames().floats.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(out.data);
    }
}

// Video Glitch with the groups of the comma-separated list on.
void BM_GlitchHostRoad(benchmark::State& state, std::string const& groups) {
    static std::map<std::string, benchsupport::HostRoad*> roads;
    benchsupport::HostRoad*& r = roads[groups];
    if (!r) {
        std::vector<std::string> names;
        for (std::size_t at = 0; at < groups.size();) {
            std::size_t const comma = std::min(groups.find(',', at), groups.size());
            names.push_back(groups.substr(at, comma - at));
            at = comma + 1;
        }
        r = &glitchWith(names);
    }
    r->run(state);
}

void BM_AlphaCompositeHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = *new benchsupport::HostRoad(
        "alphaComposite", {frames().bytes.get(), frames().bytes.get()}, {"background"}, 0, kCVPixelFormatType_128RGBAFloat);
    r.run(state);
}

}  // namespace

#define STYLIZE_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()

STYLIZE_BENCH(BM_CopyHostRoad);
STYLIZE_BENCH(BM_MirrorHostRoad);
STYLIZE_BENCH(BM_WarpAffineCubic);
STYLIZE_BENCH(BM_ShakeStepHostRoad);
STYLIZE_BENCH(BM_WarpAffineNearest);
BENCHMARK_CAPTURE(BM_GlitchHostRoad, everyStage, std::string("blockDamage,shift,shake,flicker"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_GlitchHostRoad, blockDamage, std::string("blockDamage"))->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_GlitchHostRoad, shift, std::string("shift"))->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_GlitchHostRoad, shake, std::string("shake"))->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_GlitchHostRoad, flicker, std::string("flicker"))->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
STYLIZE_BENCH(BM_AlphaCompositeHostRoad);

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string const suffix = "/process_time/real_time";
    auto time = [&](char const* name) { return reporter.time(name, suffix); };
    std::printf("\nSummary (3840x2160 float RGBA, host road, CPU):\n");
    peerbench::printBudget("mirror at 30 degrees vs warpAffine INTER_CUBIC", time("BM_MirrorHostRoad"), time("BM_WarpAffineCubic"), 2.0);
    peerbench::printBudget("mirror at 30 degrees vs a frame copy", time("BM_MirrorHostRoad"), time("BM_CopyHostRoad"), 5.0);
    peerbench::printBudget("one shake step vs warpAffine INTER_NEAREST", time("BM_ShakeStepHostRoad"), time("BM_WarpAffineNearest"), 2.0);
    double sum = time("BM_AlphaCompositeHostRoad");
    for (char const* stage : {"BM_GlitchHostRoad/blockDamage", "BM_GlitchHostRoad/shift", "BM_GlitchHostRoad/shake", "BM_GlitchHostRoad/flicker"})
        sum = sum < 0 || time(stage) < 0 ? -1 : sum + time(stage);
    peerbench::printBudget("videoGlitch every stage vs stages + alphaComposite", time("BM_GlitchHostRoad/everyStage"), sum, 1.25);
    peerbench::finish();
    return 0;
}
