// The Light Flicker, the Orbs, the Cross Processing and the two strip effects on one 3840 x 2160
// float RGBA frame on the CPU, through the host road (the service's effect class rendering a float
// source tile into a float destination tile), beside what they are measured against, in the same
// run:
//   - "lightFlicker" and "orbsPlus" at their defaults against their first child ("flicker",
//     "orbs") run alone on the frame plus the road's own copy ("gels" at opacity 0, which hands
//     its source tile on), since a child run alone pays none of the road a render through it
//     pays: target at most 1.25 times (the ratio to the child alone is printed beside it);
//   - "curves" with every response at 50 against one frame copy: target at most 2 times;
//   - "twoStrip" and "threeStrip" at their defaults against one frame copy times 5 plus
//     "channelBlur" at the strips' smoothing (3 per channel) run alone.
//
//   build-*/bench/filmstyle3_bench [--benchmark_filter=...] [--threads=N]
#include <benchmark/benchmark.h>

#include "bench/HostRoad.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "core/Geometry.h"
#include "image/Image.h"
#include "outside/headless/HostImage.h"

namespace {

using fxx::ID;
using fxx::Image;
using fxx::Value;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    cv::Mat a = cv::Mat(kHeight, kWidth, CV_32FC4), copy = cv::Mat(kHeight, kWidth, CV_32FC4);
    boost::intrusive_ptr<Image> in;
    fxx::headless::HostImage picture{kWidth, kHeight};
    opbench::Rig rig;
    fxx::OpAdapter flicker, orbs, channelBlur;

    Frames() {
        cv::randu(a, 0.0f, 1.0f);
        copy.setTo(0.0f);  // touched once, so no run pays for first-touch page faults
        a.forEach<cv::Vec4f>([](cv::Vec4f& p, int const*) { p[3] = 1.0f; });
        in = opbench::Rig::wrap(a);
        for (int y = 0; y < kHeight; ++y) std::memcpy(picture.at(0, y), a.ptr<float>(y), std::size_t(kWidth) * 16);
        for (auto [adapter, id] : {std::pair{&flicker, "flicker"}, std::pair{&orbs, "orbs"}, std::pair{&channelBlur, "channelBlur"}})
            adapter->init(ID(id), static_cast<fxx::Host const*>(nullptr));
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

benchsupport::HostRoad& floatRoad(char const* effect) { return *new benchsupport::HostRoad(effect, frames().picture); }

#define FILMSTYLE3_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)->MinTime(2.0)

void BM_LightFlickerHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = floatRoad("lightFlicker");
    road.run(state);
}
FILMSTYLE3_BENCH(BM_LightFlickerHostRoad);

// A frame copy through the road: "gels" at opacity 0 hands its source on untouched.
void BM_CopyHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = [] {
        benchsupport::HostRoad& r = floatRoad("gels");
        r.instance->parameters().setConstant(r.hostId("opacity"), 0.0);
        return std::ref(r);
    }();
    road.run(state);
}
FILMSTYLE3_BENCH(BM_CopyHostRoad);

void BM_OrbsPlusHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = floatRoad("orbsPlus");
    road.run(state);
}
FILMSTYLE3_BENCH(BM_OrbsPlusHostRoad);

void BM_CurvesHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = [] {
        benchsupport::HostRoad& r = floatRoad("curves");
        for (char const* id : {"response.rgb", "response.r", "response.g", "response.b"})
            r.instance->parameters().setConstant(r.hostId(id), 50.0);
        return std::ref(r);
    }();
    road.run(state);
}
FILMSTYLE3_BENCH(BM_CurvesHostRoad);

void BM_TwoStripHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = floatRoad("twoStrip");
    road.run(state);
}
FILMSTYLE3_BENCH(BM_TwoStripHostRoad);

void BM_ThreeStripHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = floatRoad("threeStrip");
    road.run(state);
}
FILMSTYLE3_BENCH(BM_ThreeStripHostRoad);

void alone(benchmark::State& state, fxx::OpAdapter& adapter, std::initializer_list<std::pair<char const*, Value>> settings) {
    Frames& f = frames();
    for (auto _ : state)
        f.rig.render(adapter, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), f.in);
            for (auto const& [id, v] : settings) ec.setParam(ID(id), v);
        });
}

void BM_FlickerAlone(benchmark::State& state) { alone(state, frames().flicker, {}); }
FILMSTYLE3_BENCH(BM_FlickerAlone);

void BM_OrbsAlone(benchmark::State& state) { alone(state, frames().orbs, {}); }
FILMSTYLE3_BENCH(BM_OrbsAlone);

void BM_ChannelBlurAlone(benchmark::State& state) {
    fxx::Point2D const s{3, 3};
    alone(state, frames().channelBlur, {{"red", Value(s)}, {"green", Value(s)}, {"blue", Value(s)}});
}
FILMSTYLE3_BENCH(BM_ChannelBlurAlone);

void BM_FrameCopy(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.a.copyTo(f.copy);
        benchmark::ClobberMemory();
    }
}
FILMSTYLE3_BENCH(BM_FrameCopy);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::string const suffix = "/min_time:2.000/min_warmup_time:1.000/process_time/real_time";
    auto time = [&](char const* name) { return reporter.time(name, suffix); };
    auto line = [](char const* what, double ours, double reference, double limit) {
        peerbench::printBudget(what, ours, reference, limit, 52);
    };
    double const copy = time("BM_FrameCopy"), blur = time("BM_ChannelBlurAlone");
    std::printf("\nSummary (3840x2160 float RGBA, CPU):\n");
    double const road = time("BM_CopyHostRoad");
    // Each effect against its child alone plus the road's copy (the budget), and against the child alone.
    auto againstChild = [&](char const* what, char const* effect, char const* child) {
        double const ours = time(effect), alone = time(child);
        line(what, ours, road >= 0 && alone >= 0 ? alone + road : -1.0, 1.25);
        if (ours >= 0 && alone > 0) std::printf("  (against the child alone: %.2fx)\n", ours / alone);
    };
    againstChild("lightFlicker (host road) vs flicker alone + road copy", "BM_LightFlickerHostRoad", "BM_FlickerAlone");
    againstChild("orbsPlus (host road) vs orbs alone + road copy", "BM_OrbsPlusHostRoad", "BM_OrbsAlone");
    line("curves at responses 50 (host road) vs one frame copy", time("BM_CurvesHostRoad"), copy, 2.0);
    if (copy >= 0 && blur >= 0) {
        line("twoStrip (host road) vs 5 copies + channelBlur", time("BM_TwoStripHostRoad"), 5 * copy + blur, 1.0);
        line("threeStrip (host road) vs 5 copies + channelBlur", time("BM_ThreeStripHostRoad"), 5 * copy + blur, 1.0);
    }
    peerbench::finish();
    return 0;
}
