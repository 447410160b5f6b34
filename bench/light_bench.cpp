// Light and Multi-Star at their defaults on a 3840x2160 float RGBA frame (opaque), driven as a
// parent drives them (an OpAdapter child on a CPU engine that recycles its images, with the
// package's resources for the gobo), against the children that do their work, each timed alone on
// the same frame. Light: the texture transform placing the default gobo (fitted inside, displaced
// by the frame) and the glow through the placed gobo. Multi-Star: the FFT convolution of the frame
// with its default star (size 20, four spokes). Target: at most 25 % more than those.
//
//   build/bench/light_bench [--threads=N] [--benchmark_filter=...]
#include "bench/OpBench.h"
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/ResourceProvider.h"
#include "image/ResourceManager.h"
#include "ops/generator/variStar.h"

namespace {

using namespace fxx;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
Box const kFrame(0, 0, kWidth, kHeight);

// Shared fixture for the runs in this binary: the input frame, the gobo, its placed version, one
// rig and the five adapters. Everything slow is done in the constructor, so the timed loops hold
// only renders.
struct Frame {
    cv::Mat src = cv::Mat(kHeight, kWidth, CV_32FC4);
    boost::intrusive_ptr<Image> in, gobo, placed;
    // Must stay declared ahead of resources, which is constructed from it; members initialise in
    // declaration order.
    FileResourceProvider provider;
    ResourceManager resources{provider, String(FXX_SOURCE_ROOT "/resources")};
    opbench::Rig rig;
    OpAdapter light, textureDve, glow, multiStar, fft;

    Frame() {
        cv::randu(src, 0.0f, 1.0f);
        // randu filled alpha with noise as well; setting it to 1 makes the ALPHA_OPAQUE tag below
        // true.
        src.forEach<cv::Vec4f>([](cv::Vec4f& p, int const*) { p[3] = 1.0f; });
        in = opbench::Rig::wrap(src);
        in->alphaType = Image::ALPHA_OPAQUE;
        // The rig keeps a pointer to a member of this same object, so both live equally long.
        rig.resources = &resources;
        for (auto [adapter, id] : {std::pair{&light, "light"}, std::pair{&textureDve, "textureDve"}, std::pair{&glow, "glow"},
                                   std::pair{&multiStar, "multiStar"}, std::pair{&fft, "fft"}})
            adapter->init(ID(id), static_cast<Host const*>(nullptr));
        String const path = resources.buildPath(String("$(IMAGES)/Gobos/Windows/Shutters/Shutters 10.png"));
        // A null gobo is tolerated here: the Light runs then skip with an error, while the
        // Multi-Star runs, which don't use it, still go ahead.
        gobo = resources.loadImage(path, Size{kWidth, kHeight}, Image::kChannelMask_A);
        // Has to come last, since place() uses the initialised textureDve adapter, the input frame
        // and the gobo.
        if (gobo) placed = place();
    }

    // Renders the gobo once into an alpha-only float image of frame size. The glow stage takes it
    // as its matte, so its timing doesn't include the placement, which has its own run.
    boost::intrusive_ptr<Image> place() {
        Operator::EvalContext ctx;
        OpAdapter::ExecContext ec(textureDve);
        setPlacement(ec);
        ctx.output.roi = ctx.output.dod = kFrame;
        ctx.output.size = Size{kWidth, kHeight};
        ctx.output.engine = rig.engine.get();
        ctx.output.channelMask = Image::kChannelMask_A;
        ctx.output.format = Image::kFormat_Float;
        ec.evalOp(ID("output"), ctx);
        return ctx.image;
    }

    // Used by both place() and the timed texture stage, so the matte fed to the glow comes from
    // the same settings as the placement being timed.
    void setPlacement(OpAdapter::ExecContext& ec) const {
        ec.setInput(ID("input"), gobo).setInput(ID("displaceSource"), in);
        ec.setParam(ID("fit"), Value(std::int32_t(2))).setParam(ID("displacement"), Value(0.0));
    }
};

// Built on the first call. Each benchmark calls this before its loop, which keeps loading and
// setup out of the measured time.
Frame& frame() {
    static Frame f;
    return f;
}

// 16 is four float channels of 4 bytes, so a frame is 132,710,400 bytes. The int64_t cast comes
// first because 17 iterations would already overflow a 32-bit int.
void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16); }

#define LIGHT_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()

void BM_Light_fxx(benchmark::State& state) {
    Frame& f = frame();
    if (!f.gobo) return state.SkipWithError("no gobo in resources/images/Gobos");
    for (auto _ : state)
        f.rig.render(f.light, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) { ec.setInput(ID("input"), f.in); });
    setBytes(state);
}
LIGHT_BENCH(BM_Light_fxx);

void BM_LightStageTextureDve(benchmark::State& state) {
    Frame& f = frame();
    if (!f.gobo) return state.SkipWithError("no gobo in resources/images/Gobos");
    for (auto _ : state)
        f.rig.render(f.textureDve, kFrame, Image::kChannelMask_A, [&](OpAdapter::ExecContext& ec) { f.setPlacement(ec); });
}
LIGHT_BENCH(BM_LightStageTextureDve);

void BM_LightStageGlow(benchmark::State& state) {
    Frame& f = frame();
    // Null if the gobo did not load or if its placement gave no image.
    if (!f.placed) return state.SkipWithError("no gobo in resources/images/Gobos");
    for (auto _ : state)
        f.rig.render(f.glow, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), f.in).setInput(ID("matte"), f.placed);
            ec.setParam(ID("blendMode"), Value(std::int32_t(0))).setParam(ID("brightness"), Value(75.0f));
            ec.setParam(ID("blur"), Value(Point2D{10, 10})).setParam(ID("channelMask"), Value(std::int32_t(15)));
        });
}
LIGHT_BENCH(BM_LightStageGlow);

void BM_MultiStar_fxx(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state)
        f.rig.render(f.multiStar, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) { ec.setInput(ID("input"), f.in); });
    setBytes(state);
}
LIGHT_BENCH(BM_MultiStar_fxx);

void BM_MultiStarStageFft(benchmark::State& state) {
    Frame& f = frame();
    // 20 percent of the frame height: 2160 * 20 / 100 = 432.
    float const ry = kHeight * 20.0f / 100.0f;
    // Made once before the loop, so the reference counts the convolution alone.
    boost::intrusive_ptr<Image> const star = op_variStar::starKernel(ry, ry, 4, 0.0f);
    for (auto _ : state)
        f.rig.render(f.fft, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), f.in).setInput(ID("kernel"), star);
            ec.setParam(ID("scale"), Value(0.5f)).setParam(ID("channelMask"), Value(std::int32_t(15)));
        });
}
LIGHT_BENCH(BM_MultiStarStageFft);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Google Benchmark appends this to the names because LENS-style registration above asks for
    // process CPU time and real time; change LIGHT_BENCH and this together.
    std::string const suffix = "/process_time/real_time";
    // Gives -1 for a run with no recorded time, for instance one left out by the filter. With
    // --benchmark_filter=Star only the Multi-Star line is printed.
    auto time = [&](char const* name) {
        auto t = reporter.times.find(std::string(name) + suffix);
        return t == reporter.times.end() ? -1.0 : t->second;
    };
    double const light = time("BM_Light_fxx"), dve = time("BM_LightStageTextureDve"), glow = time("BM_LightStageGlow");
    std::printf("\nSummary (3840x2160 float RGBA):\n");
    // The two stages run one after the other, so their times add up. With 10 ms and 30 ms the
    // reference is 40 ms and the limit 50 ms; 48 ms for the light shows 1.20x and is met.
    if (light >= 0 && dve >= 0 && glow >= 0)
        std::printf("  %-44s fxx %8.2f ms  reference %8.2f ms  fxx/reference %5.2fx  target <= 1.25x: %s\n",
                    "light at defaults vs textureDve + glow", light, dve + glow, light / (dve + glow),
                    light <= (dve + glow) * 1.25 ? "met" : "NOT MET");
    double const star = time("BM_MultiStar_fxx"), fft = time("BM_MultiStarStageFft");
    if (star >= 0 && fft >= 0)
        std::printf("  %-44s fxx %8.2f ms  reference %8.2f ms  fxx/reference %5.2fx  target <= 1.25x: %s\n",
                    "multiStar at defaults vs fft", star, fft, star / fft, star <= fft * 1.25 ? "met" : "NOT MET");
    peerbench::finish();
    // A missed target is only reported in the text; it does not change the exit code.
    return 0;
}
