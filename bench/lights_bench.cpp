// The lights effects on a 3840x2160 float RGBA frame (opaque), driven as a parent drives them (an
// OpAdapter child on a CPU engine that recycles its images, as the host's does), beside OpenCV on
// the same frame: Ambient Light against cv::multiply by a per-channel scalar (no slower is the
// target), Reflector against the same (within 1.5x), Overexpose's flash pass (blur 0, so the pass
// is all the work) against cv::addWeighted(s, 1 - w, b, k (1 - w), w) (no slower); and Rays at its
// defaults against its stages timed alone (threshold, scaling to 1024 x 576, the ray pass, scaling
// back, the composite), at most 25 % more than their sum.
//
//   build/bench/lights_bench [--threads=N] [--benchmark_filter=...]
#include "bench/OpBench.h"
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "effects/lights/RaysPasses.h"
#include "imaging/Scaler.h"

namespace {

using namespace fxx;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
Box const kFrame(0, 0, kWidth, kHeight);

struct Frame {
    cv::Mat src = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat blurred = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat dst = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat small = cv::Mat(576, 1024, CV_32FC4);
    cv::Mat smallWork = cv::Mat(576, 1024, CV_32FC4);
    boost::intrusive_ptr<Image> in, out, smallIn, smallOut;
    opbench::Rig rig;
    OpAdapter ambient, reflector, overexpose, rays, threshold;

    Frame() {
        cv::randu(src, 0.0f, 1.0f);
        src.forEach<cv::Vec4f>([](cv::Vec4f& p, int const*) { p[3] = 1.0f; });
        cv::randu(blurred, 0.0f, 1.0f);
        cv::randu(small, 0.0f, 1.0f);
        in = opaque(src);
        out = opaque(dst);
        smallIn = opaque(small);
        smallOut = opaque(smallWork);
        for (auto [adapter, id] : {std::pair{&ambient, "ambientLight"}, std::pair{&reflector, "reflector"},
                                   std::pair{&overexpose, "overexpose"}, std::pair{&rays, "rays"}, std::pair{&threshold, "threshold"}})
            adapter->init(ID(id), static_cast<Host const*>(nullptr));
    }

    static boost::intrusive_ptr<Image> opaque(cv::Mat& m) {
        boost::intrusive_ptr<Image> i = opbench::Rig::wrap(m);
        i->alphaType = Image::ALPHA_OPAQUE;
        return i;
    }

    void render(OpAdapter& op, std::initializer_list<std::pair<char const*, Value>> params = {}) {
        rig.render(op, kFrame, Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("input"), in);
            for (auto const& [id, v] : params) ec.setParam(ID(id), v);
        });
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 16); }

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

void BM_RaysStageThreshold(benchmark::State& state) {
    for (auto _ : state) frame().render(frame().threshold, {{"level", Value(25.0)}});
}
LIGHTS_BENCH(BM_RaysStageThreshold);

void BM_RaysStageScaleDown(benchmark::State& state) {
    Frame& f = frame();
    Point2D const step{float(kWidth) / 1024.0f, float(kHeight) / 576.0f};
    for (auto _ : state) Scaler::bilinear(*f.in, *f.smallOut, f.smallOut->dod, step, Point2D{0, 0});
}
LIGHTS_BENCH(BM_RaysStageScaleDown);

void BM_RaysStageRayPass(benchmark::State& state) {
    Frame& f = frame();
    rays::RayParams const p = rays::rayParams(Size{1024, 576}, Point2D{0, 0}, Point2D{1024.0f / kWidth, 576.0f / kHeight}, 80, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        f.small.copyTo(f.smallWork);
        state.ResumeTiming();
        rays::accumulateRays(p, *f.smallOut);
    }
}
LIGHTS_BENCH(BM_RaysStageRayPass);

void BM_RaysStageScaleUp(benchmark::State& state) {
    Frame& f = frame();
    Point2D const step{1024.0f / float(kWidth), 576.0f / float(kHeight)};
    for (auto _ : state) Scaler::bilinear(*f.smallIn, *f.out, kFrame, step, Point2D{0, 0});
}
LIGHTS_BENCH(BM_RaysStageScaleUp);

void BM_RaysStageComposite(benchmark::State& state) {
    Frame& f = frame();
    rays::Composite const c;
    for (auto _ : state) rays::compositeRays(*f.rig.engine, *f.in, *f.in, *f.out, kFrame, c);
}
LIGHTS_BENCH(BM_RaysStageComposite);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::string const suffix = "/process_time/real_time";
    auto time = [&](char const* name) {
        auto t = reporter.times.find(std::string(name) + suffix);
        return t == reporter.times.end() ? -1.0 : t->second;
    };
    auto within = [&](char const* what, double ours, double peer, double factor) {
        if (ours < 0 || peer < 0) return;
        std::printf("  %-44s fxx %8.2f ms  reference %8.2f ms  fxx/reference %5.2fx  target <= %.2fx: %s\n", what, ours, peer,
                    ours / peer, factor, ours <= peer * factor ? "met" : "NOT MET");
    };
    std::printf("\nSummary (3840x2160 float RGBA):\n");
    within("ambientLight vs cv::multiply", time("BM_AmbientLight_fxx"), time("BM_Multiply_opencv"), 1.0);
    within("reflector vs cv::multiply", time("BM_Reflector_fxx"), time("BM_Multiply_opencv"), 1.5);
    within("overexpose flash vs cv::addWeighted", time("BM_Flash_fxx"), time("BM_AddWeighted_opencv"), 1.0);
    double stages = 0;
    for (char const* s : {"BM_RaysStageThreshold", "BM_RaysStageScaleDown", "BM_RaysStageRayPass", "BM_RaysStageScaleUp",
                          "BM_RaysStageComposite"})
        stages = time(s) < 0 || stages < 0 ? -1 : stages + time(s);
    within("rays at defaults vs its stages alone", time("BM_Rays_fxx"), stages, 1.25);
    peerbench::finish();
    return 0;
}
