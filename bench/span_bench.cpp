// What the evaluation spans cost: an effect with many children ("looks": a black and white, two
// grades, a diffusion, a gradient, a gel, a bleach bypass, a cross processing, a flash, an
// overexpose and a grain) rendered through the host road on a 640 x 360 float frame with the
// spans off (the default), and on, writing to a log that drops its lines; beside them one span
// made and ended with the spans off, the price every evaluation pays when nobody asked for one.
//
//     build/bench/span_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "bench/HostRoad.h"
#include "core/Log.h"
#include "framework/Span.h"
#include "outside/headless/HostImage.h"

namespace {

constexpr int kWidth = 640, kHeight = 360;

fxx::headless::HostImage const& picture() {
    static fxx::headless::HostImage const image = [] {
        fxx::headless::HostImage p{kWidth, kHeight};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float* q = p.at(x, y);
                q[0] = float(x) / kWidth, q[1] = float(y) / kHeight, q[2] = float((x ^ y) & 255) / 255.0f, q[3] = 1.0f;
            }
        return p;
    }();
    return image;
}

benchsupport::HostRoad& looks() {
    static benchsupport::HostRoad* const road = new benchsupport::HostRoad("looks", picture());
    return *road;
}

// A handler that drops every line: the spans' own cost, not the file's.
struct Drop : fxx::LogHandler {
    using fxx::LogHandler::operator<<;
    fxx::LogHandler& operator<<(char const*) override { return *this; }
};

void BM_LooksSpansOff(benchmark::State& state) {
    fxx::kit::setSpansOn(false);
    looks().run(state);
}

void BM_LooksSpansOn(benchmark::State& state) {
    benchsupport::HostRoad& road = looks();
    static Drop drop;
    if (fxx::Log* log = fxx::Log::instance()) log->addHandler(&drop);
    fxx::kit::setSpansOn(true);
    road.run(state);
    fxx::kit::setSpansOn(false);
}

void BM_OneSpanOff(benchmark::State& state) {
    fxx::kit::setSpansOn(false);
    fxx::ID const op("looks");
    fxx::Operator::OutputContext out;
    for (auto _ : state) {
        fxx::kit::EvalSpan const span(op, out);
        benchmark::DoNotOptimize(&span);
    }
}

BENCHMARK(BM_LooksSpansOff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LooksSpansOn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OneSpanOff);

}  // namespace

BENCHMARK_MAIN();
