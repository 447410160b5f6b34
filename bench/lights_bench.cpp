// The lights effects on a 3840x2160 float RGBA frame (opaque), driven as a parent drives them (an
// OpAdapter child on a CPU engine that recycles its images, as the host's does), beside OpenCV on
// the same frame: Ambient Light against cv::multiply by a per-channel scalar (no slower is the
// target), Reflector against the same (within 1.5x), Overexpose's flash pass (blur 0, so the pass
// is all the work) against cv::addWeighted(s, 1 - w, b, k (1 - w), w) (no slower); and Rays at its
// defaults against its stages timed alone (threshold, scaling to 1024 x 576, the ray pass, scaling
// back, the composite), at most 25 % more than their sum; Light Leaks at its defaults against its
// children run alone (fill, perlinNoise, alphaComposite Add, pyramidBlur at 35 % of 0.93 of the
// height, alphaComposite Screen), at most 25 % more than their sum; Glow, Glow Darks, Glow Edges
// and Streaks at their defaults against their children run alone, at most 10 % more.
//
//   build/bench/lights_bench [--threads=N] [--benchmark_filter=...]
#include "bench/OpBench.h"
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "core/Matrix.h"
#include "effects/lights/RaysPasses.h"
#include "imaging/Scaler.h"

namespace {

using namespace fxx;

// The sizes below are tied to these two: the 1024 x 576 work images keep the same 16:9 shape, so a
// new frame shape needs new work images for the scaling steps to stay equal on both axes.
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
Box const kFrame(0, 0, kWidth, kHeight);

// One set of buffers, adapters and rig serves all the benchmarks, so the children and their
// references work on the same pixels. The random inputs src, blurred and small are written only by
// the constructor; dst and smallWork are scratch, and a benchmark must not count on what an
// earlier one left there.
struct Frame {
    cv::Mat src = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat blurred = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat dst = cv::Mat(kHeight, kWidth, CV_32FC4);
    // cv::Mat takes rows first, so this is 1024 wide and 576 high; Size in the ray pass takes the
    // width first.
    cv::Mat small = cv::Mat(576, 1024, CV_32FC4);
    cv::Mat smallWork = cv::Mat(576, 1024, CV_32FC4);
    // Declared after the matrices they wrap, so they are destroyed before the pixels go. The
    // matrices must keep their allocation for as long as these images are in use.
    boost::intrusive_ptr<Image> in, out, smallIn, smallOut;
    opbench::Rig rig;
    OpAdapter ambient, reflector, overexpose, rays, threshold;
    OpAdapter lightLeaks, fill, perlinNoise, pyramidBlur, alphaComposite;
    OpAdapter vyxGlow, glowDarks, glowEdges, streaks, selection, glow, colorCorrect, premultiply, blur, composite, sobel;

    Frame() {
        cv::randu(src, 0.0f, 1.0f);
        // randu fills the fourth channel as well, so alpha is set to 1 afterwards to make the
        // pixels agree with the opaque tag that the wrapped image gets.
        src.forEach<cv::Vec4f>([](cv::Vec4f& p, int const*) { p[3] = 1.0f; });
        cv::randu(blurred, 0.0f, 1.0f);
        cv::randu(small, 0.0f, 1.0f);
        in = opaque(src);
        out = opaque(dst);
        smallIn = opaque(small);
        smallOut = opaque(smallWork);
        // The list holds pointers to the members, so init reaches the adapters of this frame and
        // not copies. An adapter added to the struct needs its pair here before it can be
        // rendered.
        for (auto [adapter, id] : {std::pair{&ambient, "ambientLight"}, std::pair{&reflector, "reflector"},
                                   std::pair{&overexpose, "overexpose"}, std::pair{&rays, "rays"}, std::pair{&threshold, "threshold"},
                                   std::pair{&lightLeaks, "lightLeaks"}, std::pair{&fill, "fill"}, std::pair{&perlinNoise, "perlinNoise"},
                                   std::pair{&pyramidBlur, "pyramidBlur"}, std::pair{&alphaComposite, "alphaComposite"},
                                   std::pair{&vyxGlow, "vyxGlow"}, std::pair{&glowDarks, "glowDarks"}, std::pair{&glowEdges, "glowEdges"},
                                   std::pair{&streaks, "streaks"}, std::pair{&selection, "selection"}, std::pair{&glow, "glow"},
                                   std::pair{&colorCorrect, "colorCorrect"}, std::pair{&premultiply, "premultiply"},
                                   std::pair{&blur, "blur"}, std::pair{&composite, "composite"}, std::pair{&sobel, "sobel"}})
            adapter->init(ID(id), static_cast<Host const*>(nullptr));
    }

    // Tags the wrapper only and leaves the pixels alone: the caller answers for alpha being 1
    // where an effect would read it.
    static boost::intrusive_ptr<Image> opaque(cv::Mat& m) {
        boost::intrusive_ptr<Image> i = opbench::Rig::wrap(m);
        i->alphaType = Image::ALPHA_OPAQUE;
        return i;
    }

    // Renders the whole frame with the source bound to "input". Only the listed parameters are
    // set, so an empty list runs the effect at its defaults. Operators with other input names go
    // through composite() or child(), or bind their inputs themselves.
    void render(OpAdapter& op, std::initializer_list<std::pair<char const*, Value>> params = {}) {
        rig.render(op, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), in);
            for (auto const& [id, v] : params) ec.setParam(ID(id), v);
        });
    }
};

// Built on the first call and kept to the end of the process, so the adapters and the rig carry
// over from one benchmark to the next.
Frame& frame() {
    static Frame f;
    return f;
}

// A pixel is four floats, 16 bytes, so a frame is 132,710,400 bytes. The product starts in 64 bits
// because 17 iterations would already overflow 32.
void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16); }

// UseRealTime and MeasureProcessCPUTime also add "/process_time/real_time" to the registered name.
// main looks the times up by that suffix, so a change here must be made there too, or the summary
// lines silently disappear.
#define LIGHTS_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()

void BM_AmbientLight_fxx(benchmark::State& state) {
    for (auto _ : state) frame().render(frame().ambient);
    setBytes(state);
}
LIGHTS_BENCH(BM_AmbientLight_fxx);

void BM_Reflector_fxx(benchmark::State& state) {
    for (auto _ : state) frame().render(frame().reflector);
    setBytes(state);
}
LIGHTS_BENCH(BM_Reflector_fxx);

void BM_Multiply_opencv(benchmark::State& state) {
    Frame& f = frame();
    // The fourth factor is 1, so alpha passes through unchanged. dst already has the right size
    // and type, so OpenCV writes into it without allocating.
    for (auto _ : state) cv::multiply(f.src, cv::Scalar(1.5, 1.5, 1.5, 1.0), f.dst);
    setBytes(state);
}
LIGHTS_BENCH(BM_Multiply_opencv);

void BM_Flash_fxx(benchmark::State& state) {
    for (auto _ : state) frame().render(frame().overexpose, {{"amount", Value(40.0)}, {"blur", Value(0.0)}});
    setBytes(state);
}
LIGHTS_BENCH(BM_Flash_fxx);

void BM_AddWeighted_opencv(benchmark::State& state) {
    Frame& f = frame();
    // With these values the call computes 0.5 * src + 2 * blurred + 0.5 for every element: 1 - w
    // is 0.5, k * (1 - w) is 2, and w itself is the added constant.
    double const w = 0.5, k = 4.0;
    for (auto _ : state) cv::addWeighted(f.src, 1 - w, f.blurred, k * (1 - w), w, f.dst);
    setBytes(state);
}
LIGHTS_BENCH(BM_AddWeighted_opencv);

void BM_Rays_fxx(benchmark::State& state) {
    for (auto _ : state) frame().render(frame().rays);
    setBytes(state);
}
LIGHTS_BENCH(BM_Rays_fxx);

// Frames of several seconds run once: one render before the timing fills the recycling allocator
// as the host's earlier frames would.
void BM_LightLeaks_fxx(benchmark::State& state) {
    frame().render(frame().lightLeaks);
    for (auto _ : state) frame().render(frame().lightLeaks);
    setBytes(state);
}
LIGHTS_BENCH(BM_LightLeaks_fxx);

void BM_LeaksStageFill(benchmark::State& state) {
    // The stages report no throughput, since main uses nothing but their times.
    for (auto _ : state) frame().render(frame().fill, {{"color", Value(Pixel{0, 0, 0, 0})}});
}
LIGHTS_BENCH(BM_LeaksStageFill);

void BM_LeaksStageNoise(benchmark::State& state) {
    Matrix m;
    // The matrix is built once outside the timed loop, so the stage times the noise and not its
    // setup.
    m.scale(Point4D{0.002f, 0.003f, 1, 1});
    auto noise = [&m] {
        frame().render(frame().perlinNoise, {{"detail", Value(23.0f)}, {"amplitude", Value(80.0f)}, {"offset", Value(71.0f)},
                                             {"seed", Value(std::int32_t(-889209105))}, {"transform", Value(m)}});
    };
    noise();  // as the effect's render above
    for (auto _ : state) noise();
}
LIGHTS_BENCH(BM_LeaksStageNoise);

// Binds the source as both layers, under the input names this child uses in place of "input". The
// Add and Blend stages differ only in the mode they pass.
void composite(int mode) {
    Frame& f = frame();
    f.rig.render(f.alphaComposite, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) {
        ec.setInput(ID("background"), f.in).setInput(ID("foreground"), f.in).setParam(ID("mode"), Value(std::int32_t(mode)));
    });
}

void BM_LeaksStageAdd(benchmark::State& state) {
    for (auto _ : state) composite(13);
}
LIGHTS_BENCH(BM_LeaksStageAdd);

void BM_LeaksStageBlur(benchmark::State& state) {
    // 0.35 * 0.93 * 2160 gives a radius of about 703 pixels, used on both axes.
    float const r = 0.35f * 0.93f * kHeight;
    for (auto _ : state)
        frame().render(frame().pyramidBlur, {{"radius", Value(Point2D{r, r})}, {"autoScale", Value(false)}});
}
LIGHTS_BENCH(BM_LeaksStageBlur);

void BM_LeaksStageBlend(benchmark::State& state) {
    for (auto _ : state) composite(5);
}
LIGHTS_BENCH(BM_LeaksStageBlend);

// The glows: each effect, then each child alone on the frame (a matte child's matte is the
// frame's red channel read as one, a layer child's layers the frame itself).
void effect(benchmark::State& state, OpAdapter& op) {
    frame().render(op);
    for (auto _ : state) frame().render(op);
    setBytes(state);
}
void BM_Glow_fxx(benchmark::State& state) { effect(state, frame().vyxGlow); }
LIGHTS_BENCH(BM_Glow_fxx);
void BM_GlowDarks_fxx(benchmark::State& state) { effect(state, frame().glowDarks); }
LIGHTS_BENCH(BM_GlowDarks_fxx);
void BM_GlowEdges_fxx(benchmark::State& state) { effect(state, frame().glowEdges); }
LIGHTS_BENCH(BM_GlowEdges_fxx);
void BM_Streaks_fxx(benchmark::State& state) { effect(state, frame().streaks); }
LIGHTS_BENCH(BM_Streaks_fxx);

// Renders once untimed, then times the same call. The parameter and input lists live until the
// caller's full expression ends, so the lambda may hold them by reference; it must not outlive
// this call.
void child(benchmark::State& state, OpAdapter& op, std::initializer_list<std::pair<char const*, Value>> params,
           std::initializer_list<char const*> extraInputs = {}) {
    Frame& f = frame();
    auto run = [&] {
        f.rig.render(op, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), f.in);
            for (char const* id : extraInputs) ec.setInput(ID(id), f.in);
            for (auto const& [id, v] : params) ec.setParam(ID(id), v);
        });
    };
    run();
    for (auto _ : state) run();
}
// This one time enters three sums in main: vyxGlow, glowDarks and streaks. If a filter leaves it
// out, all three summary lines are dropped.
void BM_GlowStageSelection(benchmark::State& state) { child(state, frame().selection, {}); }
LIGHTS_BENCH(BM_GlowStageSelection);
void BM_GlowStageGlow(benchmark::State& state) {
    child(state, frame().glow, {{"blendMode", Value(std::uint32_t(0))}, {"brightness", Value(50.0f)}, {"blur", Value(Point2D{50, 50})}},
          {"matte"});
}
LIGHTS_BENCH(BM_GlowStageGlow);
// Counted in the sums of both vyxGlow and glowDarks.
void BM_GlowStageColorCorrect(benchmark::State& state) { child(state, frame().colorCorrect, {}); }
LIGHTS_BENCH(BM_GlowStageColorCorrect);
void BM_DarksStagePremultiply(benchmark::State& state) { child(state, frame().premultiply, {}, {"matte"}); }
LIGHTS_BENCH(BM_DarksStagePremultiply);
void BM_DarksStageBlur(benchmark::State& state) { child(state, frame().blur, {{"size", Value(Point2D{100, 100})}}); }
LIGHTS_BENCH(BM_DarksStageBlur);
// Written out because child() always binds "input", while this operator is given a foreground and
// a background. It keeps the same pattern of one untimed render before the loop.
void BM_DarksStageComposite(benchmark::State& state) {
    Frame& f = frame();
    auto run = [&] {
        f.rig.render(f.composite, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("foreground"), f.in).setInput(ID("background"), f.in).setParam(ID("premultiplied"), Value(true));
        });
    };
    run();
    for (auto _ : state) run();
}
LIGHTS_BENCH(BM_DarksStageComposite);
void BM_EdgesStageSobel(benchmark::State& state) { child(state, frame().sobel, {{"scale", Value(20.0f)}}); }
LIGHTS_BENCH(BM_EdgesStageSobel);
void BM_EdgesStageBlur(benchmark::State& state) { child(state, frame().blur, {{"size", Value(3.0)}}); }
LIGHTS_BENCH(BM_EdgesStageBlur);
// Sets no "blur", unlike the other two glow stages, so the child's own default applies. The three
// share one adapter and differ only in their parameters.
void BM_EdgesStageGlow(benchmark::State& state) {
    child(state, frame().glow, {{"blendMode", Value(std::uint32_t(0))}, {"brightness", Value(50.0f)}}, {"matte"});
}
LIGHTS_BENCH(BM_EdgesStageGlow);
void BM_StreaksStageGlow(benchmark::State& state) {
    child(state, frame().glow, {{"brightness", Value(150.0f)}, {"blur", Value(Point2D{0, 400})}}, {"matte"});
}
LIGHTS_BENCH(BM_StreaksStageGlow);

void BM_RaysStageThreshold(benchmark::State& state) {
    for (auto _ : state) frame().render(frame().threshold, {{"level", Value(25.0)}});
}
LIGHTS_BENCH(BM_RaysStageThreshold);

void BM_RaysStageScaleDown(benchmark::State& state) {
    Frame& f = frame();
    // The step is in source pixels per destination pixel: 3840 / 1024 and 2160 / 576 are both
    // 3.75. The result lands in smallWork, through its wrapper smallOut.
    Point2D const step{float(kWidth) / 1024.0f, float(kHeight) / 576.0f};
    for (auto _ : state) Scaler::bilinear(*f.in, *f.smallOut, f.smallOut->dod, step, Point2D{0, 0});
}
LIGHTS_BENCH(BM_RaysStageScaleDown);

void BM_RaysStageRayPass(benchmark::State& state) {
    Frame& f = frame();
    // The scale runs the other way from the scale-down step: 1024 / 3840 and 576 / 2160 are both
    // about 0.267.
    rays::RayParams const p = rays::rayParams(Size{1024, 576}, Point2D{0, 0}, Point2D{1024.0f / kWidth, 576.0f / kHeight}, 80, 0, 0);
    for (auto _ : state) {
        // The pass works in place on smallOut, so each iteration needs fresh input, or it would
        // run on its own last result. The copy is kept out of the timing. copyTo reuses smallWork
        // because size and type match, which keeps smallOut pointing at the same pixels.
        state.PauseTiming();
        f.small.copyTo(f.smallWork);
        state.ResumeTiming();
        rays::accumulateRays(p, *f.smallOut);
    }
}
LIGHTS_BENCH(BM_RaysStageRayPass);

void BM_RaysStageScaleUp(benchmark::State& state) {
    Frame& f = frame();
    // The inverse of the scale-down step, about 0.267 source pixels per destination pixel. It
    // reads the untouched random small image, so it does not depend on the stages before it having
    // run.
    Point2D const step{1024.0f / float(kWidth), 576.0f / float(kHeight)};
    for (auto _ : state) Scaler::bilinear(*f.smallIn, *f.out, kFrame, step, Point2D{0, 0});
}
LIGHTS_BENCH(BM_RaysStageScaleUp);

void BM_RaysStageComposite(benchmark::State& state) {
    Frame& f = frame();
    rays::Composite const c;
    // The source stands in for both input images, so the stage needs no ray result; c keeps its
    // default settings.
    for (auto _ : state) rays::compositeRays(*f.rig.engine, *f.in, *f.in, *f.out, kFrame, c);
}
LIGHTS_BENCH(BM_RaysStageComposite);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Must match the name parts added by the options in LIGHTS_BENCH.
    std::string const suffix = "/process_time/real_time";
    // Returns -1 for a benchmark that has no recorded time, for example because the filter left it
    // out. The code below treats a negative time as absent.
    auto time = [&](char const* name) {
        auto t = reporter.times.find(std::string(name) + suffix);
        return t == reporter.times.end() ? -1.0 : t->second;
    };
    // Prints nothing if either time is absent. The factor is applied to the reference: 12 ms
    // against 10 ms with a factor of 1.25 prints 1.20x and "met", as 12 <= 12.5.
    auto within = [&](char const* what, double ours, double peer, double factor) {
        if (ours < 0 || peer < 0) return;
        std::printf("  %-44s fxx %8.2f ms  reference %8.2f ms  fxx/reference %5.2fx  target <= %.2fx: %s\n", what, ours, peer,
                    ours / peer, factor, ours <= peer * factor ? "met" : "NOT MET");
    };
    std::printf("\nSummary (3840x2160 float RGBA):\n");
    within("ambientLight vs cv::multiply", time("BM_AmbientLight_fxx"), time("BM_Multiply_opencv"), 1.0);
    within("reflector vs cv::multiply", time("BM_Reflector_fxx"), time("BM_Multiply_opencv"), 1.5);
    within("overexpose flash vs cv::addWeighted", time("BM_Flash_fxx"), time("BM_AddWeighted_opencv"), 1.0);
    // The sum turns to -1 at the first absent stage and stays there, since a negative total is
    // never added to. Without that, a filtered run would compare the effect with only part of its
    // stages.
    double stages = 0;
    for (char const* s : {"BM_RaysStageThreshold", "BM_RaysStageScaleDown", "BM_RaysStageRayPass", "BM_RaysStageScaleUp",
                          "BM_RaysStageComposite"})
        stages = time(s) < 0 || stages < 0 ? -1 : stages + time(s);
    within("rays at defaults vs its stages alone", time("BM_Rays_fxx"), stages, 1.25);
    // Same rule as for the rays: one absent child makes the whole sum absent.
    double leaks = 0;
    for (char const* s : {"BM_LeaksStageFill", "BM_LeaksStageNoise", "BM_LeaksStageAdd", "BM_LeaksStageBlur", "BM_LeaksStageBlend"})
        leaks = time(s) < 0 || leaks < 0 ? -1 : leaks + time(s);
    within("lightLeaks at defaults vs its children alone", time("BM_LightLeaks_fxx"), leaks, 1.25);
    // The same summing for the glows: with times 5, absent, 7 the total goes 5, -1, -1, and
    // within() then skips the line.
    auto sum = [&](std::initializer_list<char const*> names) {
        double t = 0;
        for (char const* n : names) t = time(n) < 0 || t < 0 ? -1 : t + time(n);
        return t;
    };
    within("vyxGlow vs its children alone", time("BM_Glow_fxx"),
           sum({"BM_GlowStageSelection", "BM_GlowStageGlow", "BM_GlowStageColorCorrect"}), 1.10);
    within("glowDarks vs its children alone", time("BM_GlowDarks_fxx"),
           sum({"BM_GlowStageSelection", "BM_DarksStagePremultiply", "BM_DarksStageBlur", "BM_DarksStageComposite",
                "BM_GlowStageColorCorrect"}),
           1.10);
    within("glowEdges vs its children alone", time("BM_GlowEdges_fxx"),
           sum({"BM_EdgesStageSobel", "BM_EdgesStageBlur", "BM_EdgesStageGlow"}), 1.10);
    within("streaks vs its children alone", time("BM_Streaks_fxx"), sum({"BM_GlowStageSelection", "BM_StreaksStageGlow"}), 1.10);
    peerbench::finish();
    // A missed target is only printed; it does not change the exit code.
    return 0;
}
