// The Bleach Bypass, the Flashing and the Looks on one 3840 x 2160 float RGBA frame on the CPU,
// beside what they are measured against, in the same run:
//   - "bleachBypass" and "flashing" at their defaults through the host road (the service's effect
//     class rendering a float source tile into a float destination tile) against one frame copy:
//     target at most 2 times; and as a parent's child over the whole frame (no tile conversions),
//     for what the effect itself costs;
//   - "looks" at its defaults as a parent's child over the whole frame against its children at
//     the same settings run alone one after the other (the colour correction twice, the diffusion,
//     the graduated filter, the gel, the bleach bypass, the cross processing, the overexposure):
//     target at most 1.25 times their sum; and through the host road, for the table of effects.
//
//   build-*/bench/filmstyle_bench [--benchmark_filter=...] [--threads=N]
#include <benchmark/benchmark.h>

#include "bench/HostRoad.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "image/Image.h"
#include "outside/headless/HostImage.h"

namespace {

using fxx::Image;
using fxx::ID;
using fxx::Value;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

using Settings = std::vector<std::pair<char const*, Value>>;

// A child of the Looks as the Looks runs it at its defaults.
struct Stage {
    char const* id;
    Settings settings;
};

std::vector<Stage> const& stages() {
    static std::vector<Stage> const list = {
        {"colorCorrect", {}},
        {"diffusion", {{"blend", Value(std::uint32_t(1))}}},
        {"colorGrad", {{"grad.enable", Value(true)}, {"opacity", Value(0.0)}}},
        {"gel", {{"opacity", Value(0.0)}, {"highlights", Value(0.0)}}},
        {"bleachBypass", {{"amount", Value(0.0)}}},
        {"crossProcessing", {{"amount", Value(0.0)}}},
        {"overexpose", {}},
        {"colorCorrect", {}},
    };
    return list;
}

struct Frames {
    cv::Mat a = cv::Mat(kHeight, kWidth, CV_32FC4), copy = cv::Mat(kHeight, kWidth, CV_32FC4);
    ImagePtr in;
    fxx::headless::HostImage picture{kWidth, kHeight};
    opbench::Rig rig;
    fxx::OpAdapter looks, bleachBypass, flashing;
    std::vector<std::unique_ptr<fxx::OpAdapter>> children;

    Frames() {
        cv::randu(a, 0.0f, 1.0f);
        copy.setTo(0.0f);  // touched once, so no run pays for first-touch page faults
        a.forEach<cv::Vec4f>([](cv::Vec4f& p, int const*) { p[3] = 1.0f; });
        in = opbench::Rig::wrap(a);
        for (int y = 0; y < kHeight; ++y) std::memcpy(picture.at(0, y), a.ptr<float>(y), std::size_t(kWidth) * 16);
        looks.init(ID("looks"), static_cast<fxx::Host const*>(nullptr));
        bleachBypass.init(ID("bleachBypass"), static_cast<fxx::Host const*>(nullptr));
        flashing.init(ID("flashing"), static_cast<fxx::Host const*>(nullptr));
        for (Stage const& s : stages()) {
            children.push_back(std::make_unique<fxx::OpAdapter>());
            children.back()->init(ID(s.id), static_cast<fxx::Host const*>(nullptr));
        }
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

benchsupport::HostRoad& floatRoad(char const* effect) { return *new benchsupport::HostRoad(effect, frames().picture); }

#define FILMSTYLE_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(1.0)->MinTime(2.0)

void BM_BleachBypassHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = floatRoad("bleachBypass");
    road.run(state);
}
FILMSTYLE_BENCH(BM_BleachBypassHostRoad);

void BM_FlashingHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = floatRoad("flashing");
    road.run(state);
}
FILMSTYLE_BENCH(BM_FlashingHostRoad);

void BM_BleachBypass(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state)
        f.rig.render(f.bleachBypass, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) { ec.setInput(ID("input"), f.in); });
}
FILMSTYLE_BENCH(BM_BleachBypass);

void BM_Flashing(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state)
        f.rig.render(f.flashing, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) { ec.setInput(ID("input"), f.in); });
}
FILMSTYLE_BENCH(BM_Flashing);

void BM_LooksHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& road = floatRoad("looks");
    road.run(state);
}
FILMSTYLE_BENCH(BM_LooksHostRoad);

void BM_Looks(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state)
        f.rig.render(f.looks, kFrame, Image::kChannelMask_RGBA, [&](fxx::OpAdapter::ExecContext& ec) { ec.setInput(ID("input"), f.in); });
}
FILMSTYLE_BENCH(BM_Looks);

// The children one after the other, each on the picture the one before it left.
void BM_LooksChildrenAlone(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        ImagePtr picture = f.in;
        for (std::size_t i = 0; i < stages().size(); ++i) {
            fxx::OpAdapter::ExecContext ec(*f.children[i]);
            ec.setInput(ID("input"), picture);
            for (auto const& [id, value] : stages()[i].settings) ec.setParam(ID(id), value);
            fxx::Operator::EvalContext ctx;
            ctx.output.roi = ctx.output.dod = kFrame;
            ctx.output.size = fxx::Size{kWidth, kHeight};
            ctx.output.engine = f.rig.engine.get();
            ctx.output.channelMask = Image::kChannelMask_RGBA;
            ctx.output.format = Image::kFormat_Float;
            ec.evalOp(ID("output"), ctx);
            if (ctx.image) picture = ctx.image;
        }
        benchmark::DoNotOptimize(picture.get());
    }
}
FILMSTYLE_BENCH(BM_LooksChildrenAlone);

void BM_FrameCopy(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.a.copyTo(f.copy);
        benchmark::ClobberMemory();
    }
}
FILMSTYLE_BENCH(BM_FrameCopy);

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
    double const copy = time("BM_FrameCopy");
    std::printf("\nSummary (3840x2160 float RGBA, CPU):\n");
    line("bleachBypass (host road) vs one frame copy", time("BM_BleachBypassHostRoad"), copy, 2.0);
    line("flashing (host road) vs one frame copy", time("BM_FlashingHostRoad"), copy, 2.0);
    line("bleachBypass (as a child) vs one frame copy", time("BM_BleachBypass"), copy, 2.0);
    line("flashing (as a child) vs one frame copy", time("BM_Flashing"), copy, 2.0);
    line("looks at its defaults vs its children alone", time("BM_Looks"), time("BM_LooksChildrenAlone"), 1.25);
    double const road = time("BM_LooksHostRoad");
    if (road >= 0 && copy >= 0) std::printf("  looks (host road) %.2f ms, %.2f frame copies\n", road, road / copy);
    peerbench::finish();
    return 0;
}
