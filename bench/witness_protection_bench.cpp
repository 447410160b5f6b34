// Witness Protection ML on one 3840 x 2160 float RGBA frame on the CPU, at its defaults, against
// its parts measured alone: the children it runs at those settings ("blur" 50 then straightened,
// "colorCorrect", "alphaComposite", "lerp") and the face detector "mlFaceDetection" run on its
// own (our learning library's Haar cascade, real mode). The effect should take at most the parts
// plus 25 %.
//
//   build/bench/witness_protection_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include "bench/OpBench.h"
#include "bench/PeerBench.h"
#include "ml/host/MLPluginHost.h"

namespace {

using fxx::Image;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

struct Frames {
    opbench::Rig rig;
    cv::Mat pixels = cv::Mat(kHeight, kWidth, CV_32FC4);
    ImagePtr frame;
    fxx::OpAdapter witness, detector, blur, colorCorrect, blend, lerp;

    Frames() {
        fxx::MLPluginHost::s_MLPath = FXX_ML_FOLDER;
        std::mt19937 rng(5);
        for (int y = 0; y < kHeight; ++y) {
            auto* p = pixels.ptr<float>(y);
            for (int x = 0; x < kWidth; ++x, p += 4) {
                for (int c = 0; c < 3; ++c) p[c] = float(rng() % 1000) / 1000.0f;
                p[3] = 1;
            }
        }
        frame = opbench::Rig::wrap(pixels);
        fxx::Host const* none = nullptr;
        blur.init(fxx::ID("blur"), none);
        witness.init(fxx::ID("witnessProtection"), none);
        detector.init(fxx::ID("mlFaceDetection"), none);
        colorCorrect.init(fxx::ID("colorCorrect"), none);
        blend.init(fxx::ID("alphaComposite"), none);
        lerp.init(fxx::ID("lerp"), none);
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

// A frame the learning host has not seen: its result cache is keyed by the picture's content, so
// every iteration changes the first row and the detector runs afresh.
void freshFrame(Frames& f) {
    static float counter = 0;
    counter += 1.0f / 1024.0f;
    f.pixels.ptr<float>(0)[0] = counter;
}

void BM_WitnessProtection(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        state.PauseTiming();
        freshFrame(f);
        state.ResumeTiming();
        f.rig.render(f.witness, kFrame, 15, [&](fxx::OpAdapter::ExecContext& ec) { ec.setInput(fxx::ID("input"), f.frame); });
    }
}

void BM_Parts(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        state.PauseTiming();
        freshFrame(f);
        state.ResumeTiming();
        ImagePtr w;
        auto keep = [&](fxx::OpAdapter& child, auto const& set) {
            fxx::OpAdapter::ExecContext ec(child);
            set(ec);
            fxx::Operator::EvalContext ctx;
            ctx.output.roi = ctx.output.dod = kFrame;
            ctx.output.size = fxx::Size{kWidth, kHeight};
            ctx.output.engine = f.rig.engine.get();
            ctx.output.channelMask = 15;
            ctx.output.format = Image::kFormat_Float;
            ec.evalOp(fxx::ID("output"), ctx);
            return ctx.image;
        };
        w = keep(f.blur, [&](auto& ec) { ec.setInput(fxx::ID("input"), f.frame).setParam(fxx::ID("size"), fxx::Value(50.0f)); });
        w = f.rig.engine->straighten(w);
        w = keep(f.colorCorrect, [&](auto& ec) { ec.setInput(fxx::ID("input"), w); });
        w = keep(f.blend, [&](auto& ec) {
            ec.setInput(fxx::ID("foreground"), w).setInput(fxx::ID("background"), f.frame);
            ec.setParam(fxx::ID("mode"), fxx::Value(std::uint32_t(0)));
        });
        ImagePtr const matte = keep(f.detector, [&](auto& ec) { ec.setInput(fxx::ID("input"), f.frame); });
        w = keep(f.lerp, [&](auto& ec) {
            ec.setInput(fxx::ID("foreground"), w).setInput(fxx::ID("background"), f.frame).setInput(fxx::ID("matte"), matte);
        });
        benchmark::DoNotOptimize(w.get());
    }
}

BENCHMARK(BM_WitnessProtection)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Parts)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nbudget:\n");
    peerbench::printBudget("Witness Protection ML at its defaults (parts + 25 %)",
                           reporter.time("BM_WitnessProtection", "/iterations:2/real_time"),
                           reporter.time("BM_Parts", "/iterations:2/real_time"), 1.25);
    benchmark::Shutdown();
    return 0;
}
