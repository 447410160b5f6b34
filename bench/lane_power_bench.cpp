// The rates F-Stop's floor counts (effects/color/LanePower.h): a power and an exponential of a
// float in double precision on eight lanes (two halves of four doubles, and one register of eight
// where the processor has AVX-512), beside the platform's powf and exp2f one value at a time, over a
// 4K frame's worth of values (8.3 M) on one thread.
//
//   taskset -c 0-7 build-rel/bench/lane_power_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effects/color/LanePower.h"

namespace {

using fxx::kit::lanes::Floats;
namespace lp = fxx::lanePower;

constexpr int kValues = 3840 * 2160;

std::vector<float> const& values() {
    static std::vector<float> const v = [] {
        std::vector<float> x(kValues);
        for (int i = 0; i < kValues; ++i) x[std::size_t(i)] = 0.05f + float(i % 100000) / 100000.0f;
        return x;
    }();
    return v;
}

// One pass over the values per instruction set: each loop is built for its own, so the lanes'
// arithmetic is inlined into it.
__attribute__((target("avx2"))) void halvesPower(float const* in, float* out) {
    for (int i = 0; i + 8 <= kValues; i += 8) {
        Floats x, r;
        std::memcpy(&x, in + i, sizeof x);
        lp::inHalves(x, r, [](lp::Doubles const& a, lp::Doubles& o) { lp::powerOf<lp::Doubles, lp::Words>(a, double(2.4f), o); });
        std::memcpy(out + i, &r, sizeof r);
    }
}
__attribute__((target("avx512f,avx512vl,avx512dq"))) void widePower(float const* in, float* out) {
    for (int i = 0; i + 8 <= kValues; i += 8) {
        Floats x;
        std::memcpy(&x, in + i, sizeof x);
        lp::WideDoubles const a = __builtin_convertvector(x, lp::WideDoubles);
        lp::WideDoubles o;
        lp::powerOf<lp::WideDoubles, lp::WideWords>(a, double(2.4f), o);
        Floats const r = __builtin_convertvector(o, Floats);
        std::memcpy(out + i, &r, sizeof r);
    }
}
__attribute__((target("avx2"))) void halvesExp2(float const* in, float* out) {
    for (int i = 0; i + 8 <= kValues; i += 8) {
        Floats x, r;
        std::memcpy(&x, in + i, sizeof x);
        lp::inHalves(x, r, [](lp::Doubles const& a, lp::Doubles& o) { lp::exp2Of<lp::Doubles, lp::Words>(a, o); });
        std::memcpy(out + i, &r, sizeof r);
    }
}

void powfLoop(float const* in, float* out) {
    for (int i = 0; i < kValues; ++i) out[i] = std::pow(in[i], 2.4f);
}
void exp2fLoop(float const* in, float* out) {
    for (int i = 0; i < kValues; ++i) out[i] = std::exp2(in[i]);
}

void run(benchmark::State& state, void (*loop)(float const*, float*)) {
    std::vector<float> const& in = values();
    std::vector<float> out(in.size());
    for (auto _ : state) {
        loop(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_LanePowerHalves(benchmark::State& state) { run(state, halvesPower); }
void BM_LanePowerWide(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl") || !__builtin_cpu_supports("avx512dq"))
        return state.SkipWithError("no AVX-512");
    run(state, widePower);
}
void BM_LaneExp2Halves(benchmark::State& state) { run(state, halvesExp2); }
void BM_Powf(benchmark::State& state) { run(state, powfLoop); }
void BM_Exp2f(benchmark::State& state) { run(state, exp2fLoop); }

}  // namespace

BENCHMARK(BM_LanePowerHalves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanePowerWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaneExp2Halves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Powf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exp2f)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
