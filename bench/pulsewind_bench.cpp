// Pulsewind, the audio-driven animation, on one 3840 x 2160 frame on the CPU, in one run:
//
// - the graph of one render at the group's defaults with samplers A and B applied and falling off
//   "Linear" over 0.5 s (a 3 s WAV of three sines written for the run), beside the FFTW transforms
//   it takes alone: one window for the spectrum and one per further look-back step (30 steps,
//   which A and B share, the first being the spectrum's), each the shared plan's copy in and
//   forward. Target: at most the transforms plus 25 %.
// - the graph drawn over the frame (its 8-bit picture rasterised, converted to float and
//   composited), beside that conversion (CPU engine) and "alphaComposite" over the frame alone.
//   Target: at most the two plus 25 %.
// - "multiBlur" through the host road (float RGBA tiles) with the group on (its graph built and
//   shown; no sampler applied, so the blur is the same) beside "multiBlur" alone. Target: at most
//   1.25x.
//
// Measured on the shared 8-core machine at load 5 to 26 (medians of five repetitions, the build
// before these changes run beside it in the same window): the graph build 0.12-0.135 ms against
// 0.10-0.11 ms of its 30 transforms (1.11-1.28x, 1.20 the middle of eleven runs, against
// 1.14-1.46x, middle 1.28, before look-back windows whose sampler boxes sit at full reaction were
// settled on levels found without logarithms; what remains beyond the transforms is the copy of
// each window into the transform, the smoothing, the axis, the boxes and the powers); the drawing
// 10-11.5 ms against 13-17 ms (0.58-0.83x; in a profile the rasteriser took a sixth less processor
// time once each band was drawn with the shapes that reach it); "multiBlur" with the graph
// 1.21x (36.1-36.7 ms against 29.8-30.3 ms) once the host writes each composited row into the
// tile as it is made, against 39.7-40.4 ms (1.17-1.28x) before in the same window (medians of
// seven repetitions with --benchmark_enable_random_interleaving=true at load 4 to 7; runs without
// it swing from 0.86x to 1.53x there); with the graph hidden 1.02-1.22x.
//
//   build-rel/bench/pulsewind_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/AudioReactor.h"
#include "audio/PulsewindAdaptor.h"
#include "bench/BenchAudio.h"
#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "imaging/FFTW.h"

namespace {

using effectframes::frames;
using effectframes::ImagePtr;
using effectframes::kFrame;
using effectframes::kHeight;
using effectframes::kWidth;
using fxx::ID;
using fxx::Image;
using fxx::Value;

using benchaudio::music;

std::string const& wavFile() { return benchaudio::wavFile("/tmp/fxx-pulsewind-bench.wav"); }

// The group's parameters: declared defaults, the file, A and B applied with Linear falloff.
class Group : public fxx::Operator::InputContext {
public:
    Group() {
        Recorder r;
        adaptor.init(r, fxx::StringList{fxx::String("Blur")});
        values = r.values;
        values[ID("_br.enabled")] = Value(true);
        values[ID("_br.audioPath")] = Value(fxx::String(wavFile()));
        for (char const* s : {"A", "B"}) {
            values[ID(std::string("_br.sampler.apply.") + s)] = Value(std::uint32_t(1));
            values[ID(std::string("_br.sampler.falloff.mode.") + s)] = Value(std::uint32_t(1));
        }
    }
    void prepare(ID const&, fxx::Operator::OutputContext&) const override {}
    void eval(ID const&, fxx::Operator::EvalContext&) const override {}
    Value getParam(ID const& id, double) const override {
        auto it = values.find(id);
        return it == values.end() ? Value() : it->second;
    }
    fxx::Box getDOD(ID const&, double) const override { return kFrame; }
    bool outputDodResizingEnabled() const override { return false; }

    fxx::PulsewindAdaptor adaptor;
    fxx::ValueMap values;

private:
    // Keeps every declared default; creates nothing of its own.
    struct Recorder : fxx::Operator::InitContext {
        fxx::ValueMap values;
        InitContext& addInput(ID const&, fxx::PortDef const&) override { return *this; }
        InitContext& addOutput(ID const&, fxx::PortDef const&) override { return *this; }
        InitContext& addParameter(ID const& id, fxx::ParamDef const& def) override {
            values[id] = def.defaultValue;
            return *this;
        }
        InitContext& setValue(ID const&, Value const&) override { return *this; }
        InitContext& connect(ID const&, ID const&) override { return *this; }
        InitContext& beginGroup(ID const&, fxx::String const&, GroupMode) override { return *this; }
        InitContext& endGroup() override { return *this; }
        fxx::Host const* host() const override { return nullptr; }
    };
};

Group& group() {
    static Group* g = new Group;
    return *g;
}

fxx::Operator::EvalContext frameAt(double frame, fxx::Engine* engine) {
    fxx::Operator::EvalContext e;
    e.output.time = frame;
    e.output.frameRate = 25;
    e.output.size = fxx::Size{kWidth, kHeight};
    e.output.roi = e.output.dod = kFrame;
    e.output.pixelAspect = 1;
    e.output.engine = engine;
    e.output.channelMask = Image::kChannelMask_RGBA;
    e.output.format = Image::kFormat_Float;
    return e;
}

fxx::StringList const& menu() {
    static fxx::StringList const m{fxx::String("blur")};
    return m;
}

void BM_GraphBuild(benchmark::State& state) {
    Group& g = group();
    fxx::Operator::EvalContext const e = frameAt(40, nullptr);
    for (auto _ : state) {
        boost::intrusive_ptr<fxx::FrequencyGraph> graph = g.adaptor.createGraph({g, e, fxx::String(), menu()});
        benchmark::DoNotOptimize(graph.get());
    }
}

// The transforms of one graph build: the spectrum's window and the 29 further look-back windows,
// of the graph's transform length, each through the shared plan. A and B look back over the same
// windows and the reactor transforms each window once for all its samplers.
void BM_GraphTransforms(benchmark::State& state) {
    Group& g = group();
    fxx::Operator::EvalContext const e = frameAt(40, nullptr);
    boost::intrusive_ptr<fxx::FrequencyGraph> const graph = g.adaptor.createGraph({g, e, fxx::String(), menu()});
    if (!graph) {
        state.SkipWithError("no graph");
        return;
    }
    int const F = graph->format.fftSize;
    int const windows = 1 + 29;
    std::size_t const start = 40 * 44100 / 25;
    for (auto _ : state) {
        for (int w = 0; w < windows; ++w) {
            std::size_t const s = start - std::size_t(w) * 735;  // a graph step (1/60 s) back each
            float const* bins = GEN2::GetFrequencyBuffer(F, music().data() + s, 0);
            benchmark::DoNotOptimize(bins);
        }
    }
    state.counters["windows"] = windows;
    state.counters["fftSize"] = F;
}

// The graph of frame 40 drawn over the frame, as the render pass draws it.
void BM_GraphDrawing(benchmark::State& state) {
    Group& g = group();
    static opbench::Rig rig;
    fxx::Operator::EvalContext const e = frameAt(40, rig.engine.get());
    boost::intrusive_ptr<fxx::FrequencyGraph> const graph = g.adaptor.createGraph({g, e, fxx::String(), menu()});
    ImagePtr const frame = opbench::Rig::wrap(frames().floats);
    auto once = [&] {
        fxx::Operator::EvalContext ctx = e;
        ctx.image = frame;
        g.adaptor.eval(g, ctx, graph);
        benchmark::DoNotOptimize(ctx.image.get());
    };
    once();
    for (auto _ : state) once();
}

void BM_ConvertToFloat(benchmark::State& state) {
    static opbench::Rig rig;
    Image::Descriptor const d{fxx::Size{kWidth, kHeight}, Image::kFormat_UInt8, Image::kChannelMask_RGBA,
                              Image::ALPHA_STRAIGHT, kFrame};
    ImagePtr const bytes = rig.engine->create(d, Image::kType_Host);
    rig.engine->clear(*bytes);
    for (auto _ : state) {
        ImagePtr const f = rig.engine->convert(bytes, Image::kFormat_Float, Image::kChannelMask_RGBA);
        benchmark::DoNotOptimize(f.get());
    }
}

// The drawing's composite: a frame-sized straight float layer (as the drawn graph is, a picture
// of its own) over the frame.
void BM_AlphaComposite(benchmark::State& state) {
    static cv::Mat layer = frames().floats.clone();
    static ImagePtr const foreground = [] {
        ImagePtr const f = opbench::Rig::wrap(layer);
        f->alphaType = Image::ALPHA_STRAIGHT;
        return f;
    }();
    effectframes::drive(state, "alphaComposite", "alphaComposite", [](fxx::OpAdapter::ExecContext& ec, effectframes::Child& c) {
        ec.setInput(ID("foreground"), foreground).setInput(ID("background"), c.input);
    });
}

void BM_MultiBlurRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = effectframes::roadFor("multiBlur");
    r.run(state);
}

void BM_MultiBlurPulsewindRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = effectframes::roadFor("multiBlur");
        auto& p = h.instance->parameters();
        // The group on and its graph shown; no sampler drives the blur, so both roads blur alike.
        p.setConstant(h.hostId("_br.enabled"), true);
        p.setConstant(h.hostId("_br.audioPath"), wavFile());
        return h;
    }();
    r.run(state);
}

// The same with the graph hidden ("showGraph" "No"): the group's cost without its drawing.
void BM_MultiBlurPulsewindHiddenRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = [] () -> benchsupport::HostRoad& {
        benchsupport::HostRoad& h = effectframes::roadFor("multiBlur");
        auto& p = h.instance->parameters();
        p.setConstant(h.hostId("_br.enabled"), true);
        p.setConstant(h.hostId("_br.audioPath"), wavFile());
        p.setConstant(h.hostId("_br.showGraph"), std::int32_t(1));
        return h;
    }();
    r.run(state);
}

BENCHMARK(BM_GraphBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphTransforms)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphDrawing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertToFloat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlphaComposite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MultiBlurRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MultiBlurPulsewindRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MultiBlurPulsewindHiddenRoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    frames();  // made before any timing
    peerbench::SummaryReporter s;
    benchmark::RunSpecifiedBenchmarks(&s);
    std::printf("\nSummary (3840x2160, CPU):\n");
    auto t = [&](char const* name) { return s.time(name, "/real_time"); };
    peerbench::printBudget("graph build (A, B Linear) vs its transforms alone", t("BM_GraphBuild"), t("BM_GraphTransforms"),
                           1.25, 60);
    peerbench::printBudget("graph drawing vs 8-bit to float + alphaComposite", t("BM_GraphDrawing"),
                           t("BM_ConvertToFloat") + t("BM_AlphaComposite"), 1.25, 60);
    peerbench::printBudget("multiBlur with Pulsewind (road) vs multiBlur alone", t("BM_MultiBlurPulsewindRoad"),
                           t("BM_MultiBlurRoad"), 1.25, 60);
    peerbench::printBudget("multiBlur with Pulsewind, graph hidden, vs alone", t("BM_MultiBlurPulsewindHiddenRoad"),
                           t("BM_MultiBlurRoad"), 1.25, 60);
    benchmark::Shutdown();
    return 0;
}
