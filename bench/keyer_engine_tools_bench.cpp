// The keyer engine's offered tools at 1920x1080 on one thread: the shape rasteriser (one
// 16-bit matte of a soft twelve-point shape, blur radius 20 pixels), the 16-bit colour correction
// (tables built per call, then the matrix and levels per pixel) and the two-by-two block key with
// four distinct corner records, beside OpenCV's cv::transform with a 3x3 matrix over the same
// 16-bit pixels as the peer of the colour correction (target: within 2x, the tables included).
//
//   build/bench/keyer_engine_tools_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "effects/keyer_engine/CorvaleShapes.h"
#include "effects/keyer_engine/CorvaleTools.h"

namespace {

using namespace fxx::corvale;

constexpr int kW = 1920, kH = 1080;

std::vector<pixeli> plate() {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> n(-3000, 3000);
    std::vector<pixeli> px(size_t(kW) * kH);
    for (auto& p : px) p = {uint16_t(9000 + n(rng)), uint16_t(45000 + n(rng)), uint16_t(12000 + n(rng)), 65535};
    return px;
}

void BM_RenderA16(benchmark::State& state) {
    Shape* s = allocateShape();
    setInverted(s, false);
    setAlpha(s, 0.8f);
    setBlurRadius(s, 20.0f / (kW * 0.1f));
    setCompMode(s, 0);
    for (int i = 0; i < 12; ++i) {
        double const a = 2 * M_PI * i / 12, r = i % 2 ? 0.3 : 0.4;
        addPoint(s, i, float(0.5 + r * std::cos(a) * kH / kW), float(0.5 + r * std::sin(a)), i % 3 == 0);
    }
    RenderList* list = render_begin(kW, kH);
    render_addShape(list, s);
    std::vector<unsigned short> out(size_t(kW) * kH);
    for (auto _ : state) {
        render_A16(list, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
    render_finish(list);
    freeShape(s);
}
BENCHMARK(BM_RenderA16)->Unit(benchmark::kMillisecond);

void BM_ColourCorrection16(benchmark::State& state) {
    setCorvaleRenderThreads(1);
    auto src = plate();
    std::vector<pixeli> dst(src.size());
    fixcoef k{};
    float const set[12] = {0.4f, 1.1f, 0.8f, 0.02f, 0.0f, 0.01f, 0.95f, 1.0f, 0.9f, 1.2f, 0.9f, 1.0f};
    std::copy(set, set + 12, k.fg_colset);
    for (auto _ : state) {
        fg_colcor(dst.data(), src.data(), int(src.size()), &k);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ColourCorrection16)->Unit(benchmark::kMillisecond);

void BM_CvTransform16(benchmark::State& state) {
    cv::setNumThreads(1);
    auto src = plate();
    cv::Mat in(kH, kW, CV_16UC4, src.data()), out;
    cv::Mat m = (cv::Mat_<float>(3, 4) << 1.1f, -0.1f, 0.0f, 0, 0.05f, 0.9f, 0.05f, 0, 0.0f, -0.1f, 1.1f, 0);
    for (auto _ : state) {
        cv::transform(in, out, m);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_CvTransform16)->Unit(benchmark::kMillisecond);

void BM_BlockKey(benchmark::State& state) {
    auto px = plate();
    std::vector<pixeli> out(px.size());
    fixcoef rec[4];
    for (int r = 0; r < 4; ++r) {
        rec[r] = fixcoef{};
        initialize_data(&rec[r]);
        rec[r].center[0] = 9000.0f + 300.0f * float(r);
        rec[r].center[1] = 45000.0f;
        rec[r].center[2] = 12000.0f;
        for (int a = 0; a < kAxisCount; ++a) {
            rec[r].shape_in[a] = 4000.0f + 100.0f * float(r);
            rec[r].shape_mid[a] = 9000.0f;
            rec[r].shape_out[a] = 14000.0f;
        }
        rec[r].flags = CF_CLASSIC1 | CF_NOBG;
        corvcoef_begin(&rec[r]);
    }
    fixcoef* corners[4] = {&rec[0], &rec[1], &rec[2], &rec[3]};
    for (auto _ : state) {
        corvproc2x2_1_1_0(px.data(), px.data(), nullptr, nullptr, out.data(), kW, kH, kW, 0, corners);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
    for (auto& r : rec) corvcoef_finish(&r);
}
BENCHMARK(BM_BlockKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
