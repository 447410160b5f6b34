// Filling star polygons into a 3840x2160 one-byte matte, beside Cairo's A8 fill of the same star in
// the same run. Stars have 10 to 10,000 edges (alternating outer and inner radius), centred, outer
// radius 1000 pixels, inner 500, filled with the non-zero rule and anti-aliased. Both libraries
// draw into a matte that persists between iterations (the fill is composited over it), on one
// thread. A summary of the ratios is printed after the runs.
//
//   build-*/bench/shape_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "ui/ZRenderer.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

std::vector<fxx::ZPoint> star(int edges) {
    std::vector<fxx::ZPoint> points;
    for (int i = 0; i < edges; ++i) {
        double const a = 0.1 + 2 * M_PI * i / edges, r = i % 2 ? 500 : 1000;
        points.push_back({float(kWidth / 2 + r * std::cos(a)), float(kHeight / 2 + r * std::sin(a))});
    }
    return points;
}

std::map<int, double>& seconds(bool ours) {
    static std::map<int, double> mine, cairos;
    return ours ? mine : cairos;
}

void record(benchmark::State& state, int edges) {
    state.counters["edges"] = edges;
    state.SetItemsProcessed(state.iterations());
}

void BM_ZRenderer(benchmark::State& state) {
    int const edges = int(state.range(0));
    std::vector<fxx::ZPoint> const points = star(edges);
    fxx::ZPath path;
    path.AddMoveTo(points[0]);
    for (std::size_t k = 1; k < points.size(); ++k) path.AddLineTo(points[k]);
    path.AddClose();
    std::vector<std::uint8_t> matte(std::size_t(kWidth) * kHeight, 0);
    fxx::ZRenderer renderer;
    renderer.SetMaskBuffer(matte.data(), kWidth, kHeight, 1, kWidth);
    renderer.renderToMask = true;
    fxx::Pixel32 white;
    white.r = white.g = white.b = white.a = 255;
    fxx::ZColorStencil stencil(white);
    for (auto _ : state) {
        renderer.DrawPath(path, &stencil, 1);
        benchmark::DoNotOptimize(matte.data());
        benchmark::ClobberMemory();
    }
    record(state, edges);
    state.counters["cells"] = double(renderer.PeakCells());
}

void BM_Cairo(benchmark::State& state) {
    int const edges = int(state.range(0));
    std::vector<fxx::ZPoint> const points = star(edges);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    for (auto _ : state) {
        cairo_new_path(cr);
        cairo_move_to(cr, points[0].x, points[0].y);
        for (std::size_t k = 1; k < points.size(); ++k) cairo_line_to(cr, points[k].x, points[k].y);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_surface_flush(surface);
        benchmark::ClobberMemory();
    }
    record(state, edges);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

BENCHMARK(BM_ZRenderer)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cairo)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects the real time per fill of every run for the summary.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            bool const ours = run.benchmark_name().rfind("BM_ZRenderer", 0) == 0;
            int const edges = int(run.counters.at("edges"));
            seconds(ours)[edges] = run.real_accumulated_time / double(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Summary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nstar fill at %dx%d, ZRenderer time / Cairo A8 time:\n", kWidth, kHeight);
    for (auto const& [edges, mine] : seconds(true)) {
        auto const it = seconds(false).find(edges);
        if (it == seconds(false).end() || it->second <= 0 || mine <= 0) continue;
        std::printf("  %6d edges: %8.3f ms vs %8.3f ms  (%.2fx)\n", edges, mine * 1e3, it->second * 1e3,
                    mine / it->second);
    }
    benchmark::Shutdown();
    return 0;
}
