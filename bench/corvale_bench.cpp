// The keyer core "corvale" on the CPU over a 3840x2160 float RGBA green-screen frame with a key
// sampled from the frame by the engine's automatic analysis, "Amount" 50 (so the spill pull-back
// runs), beside the engine's `doCorvProc_Float` alone on the same pixels plus two frame copies (the
// operator's way into and out of the engine's range). Target: within 1.25x of that.
//
// Measured on the shared 8-core machine (taskset 0-7, --threads=8): 279.6 ms against 91.6 (3.05x,
// load 21) while the keyer's buffers were fresh vectors, zero-filled on one thread and page-faulted
// every frame; with the working frames taken from the engine (recycled) and no zero fill, 53.9 ms
// against 73.5 (0.73x, load 10) and, interleaved over five repetitions, medians 108 against 102
// (1.06x, load 12 to 27).
//
//   build/bench/corvale_bench [--benchmark_filter=...]
#include "bench/OpBench.h"
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/keyer/corvale.h"
#include "framework/OpAdapter.h"

namespace {

using namespace fxx;
namespace cv_ = fxx::corvale;

constexpr int kWidth = 3840, kHeight = 2160;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

struct Frame {
    cv::Mat rgba = cv::Mat(kHeight, kWidth, CV_32FC4);
    std::vector<cv_::pixelf> keyer = std::vector<cv_::pixelf>(kPixels);
    std::vector<cv_::pixelf> out = std::vector<cv_::pixelf>(kPixels);
    std::vector<cv_::pixelf> copy = std::vector<cv_::pixelf>(kPixels);
    boost::intrusive_ptr<cv_::CorvaleData> data{new cv_::CorvaleData};
    Pixel backing{};

    Frame() {
        std::vector<cv_::pixeli> sixteen(kPixels);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                double const dx = (x - kWidth / 2) / 900.0, dy = (y - kHeight / 2) / 800.0;
                float const cover = float(std::clamp((1.0 - std::sqrt(dx * dx + dy * dy)) * 8.0, 0.0, 1.0));
                float const n = float((x * 7 + y * 13) % 17) / 2000.0f;
                float const p[4] = {0.06f + cover * 0.6f + n, 0.73f - cover * 0.28f + n, 0.09f + cover * 0.3f, 1.0f};
                std::memcpy(rgba.ptr<float>(y) + 4 * x, p, sizeof p);
                std::size_t const i = std::size_t(y) * kWidth + x;
                keyer[i] = {toKeyerRange(p[0]), toKeyerRange(p[1]), toKeyerRange(p[2]), toKeyerRange(p[3])};
                sixteen[i] = {keyerChannel(p[0]), keyerChannel(p[1]), keyerChannel(p[2]), keyerChannel(p[3])};
            }
        initKeyerEngine();
        cv_::fixcoef r;
        cv_::initialize_data(&r);
        cv_::pixeli bg{}, fg{};
        cv_::autocompute_pixel(sixteen.data(), kWidth, kHeight, &bg, &fg, &r, 0, 0, 1.0f, 1.02f, false, nullptr, nullptr);
        for (auto& e : data->elements) e.fromFixcoef(r);
        backing = Pixel{bg.r / 65535.0f, bg.g / 65535.0f, bg.b / 65535.0f, 1.0f};
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

void BM_Corvale_fxx(benchmark::State& state) {
    Frame& f = frame();
    opbench::Rig rig;
    OpAdapter child;
    child.init(ID("corvale"), static_cast<Host const*>(nullptr));
    boost::intrusive_ptr<Image> const fg = opbench::Rig::wrap(f.rgba);
    for (auto _ : state)
        rig.render(child, Box(0, 0, kWidth, kHeight), Image::kChannelMask_RGBA, [&](OpAdapter::ExecContext& ec) {
            ec.setInput(ID("foreground"), fg)
                .setParam(ID("corvaleData"), Value(boost::intrusive_ptr<CustomValueType>(f.data)))
                .setParam(ID("backgroundColor"), Value(f.backing))
                .setParam(ID("spill.amount"), Value(50.0f));
        });
}
BENCHMARK(BM_Corvale_fxx)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The engine's frame key alone on the same pixels, and two frame copies.
void BM_EngineKeyAndCopies(benchmark::State& state) {
    Frame& f = frame();
    cv_::fixcoef r = f.data->elements[0].toFixcoef();
    for (int i = 0; i < 3; ++i) r.center[i] = float(keyerChannel((&f.backing.r)[i]));
    r.flags = (r.flags & ~(cv_::CF_RT | cv_::CF_RTPLUS | cv_::CF_ADJUST | cv_::CF_GRAIN | cv_::CF_EXTMASK)) |
              cv_::CF_CLASSIC1 | cv_::CF_SOLIDBG | cv_::CF_NOBG;
    cv_::corvcoef_begin(&r);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(f.copy.data()), f.keyer.data(), kPixels * sizeof(cv_::pixelf));
        cv_::doCorvProc_Float(f.keyer.data(), f.out.data(), nullptr, nullptr, kWidth, kHeight, 65535.0f, &r, nullptr);
        std::memcpy(static_cast<void*>(f.copy.data()), f.out.data(), kPixels * sizeof(cv_::pixelf));
        benchmark::DoNotOptimize(f.copy.data());
    }
    cv_::corvcoef_finish(&r);
}
BENCHMARK(BM_EngineKeyAndCopies)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSummary (3840x2160 float RGBA, sampled key, Amount 50, CPU):\n");
    peerbench::printLimit(reporter, "corvale vs doCorvProc_Float + 2 copies", "BM_Corvale_fxx", "BM_EngineKeyAndCopies", 1.25);
    peerbench::finish();
    return 0;
}
