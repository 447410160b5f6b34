// Scanline and Mosaic on one 3840 x 2160 frame on the CPU through the host road (bench/HostRoad.h,
// float RGBA tiles), in one run, beside their peers:
//
// - Scanline at its defaults beside its pattern pass alone (scanline::layerCpu, the mapping of
//   the pattern into the layer over the frame; the pattern's blur works on eleven rows only) and
//   its child "alphaComposite" alone (the blend of the layer over the picture) plus the road's own
//   copy, which a child run alone does not pay: at most their sum plus 25 % (the ratio without the
//   road's copy is printed beside it); and beside a frame copy through the same road ("gels" at
//   opacity 0): at most five copies.
// - Mosaic at its defaults beside OpenCV's resize of the frame to its 36 x 36 grid with INTER_AREA
//   and back with INTER_NEAREST, plus "alphaComposite" alone: at most that sum.
//
// Measured on cores 0-7 of the shared machine (--threads=8, real time). At load 16: the copy 18 ms,
// Scanline 92 ms (5.2 copies), its pattern pass 21 ms and "alphaComposite" 54 ms (1.23 times their
// sum). At load 40: the copy 31 ms, Scanline 134 ms (4.4 copies), pattern pass 22 and composite
// 53 ms (1.8 times: through the road the effect also pays the road's import and export and the
// straightening of its input, passes its budget does not count); Mosaic 151 ms against 52 + 111 ms
// (within). Before the unturned layer read its own column only, at load 20: Scanline 148 ms, 8.2
// copies. With the source read in place, at load 21: the copy 9.1 ms, Scanline 50.5 ms (5.5
// copies), pattern pass 8.9 and composite 6.3 ms (2.08 times with the copy). Since the CPU lays
// each row of the layer over the picture as it draws it, straightening the source as it reads it,
// at load 6 to 19: Scanline 16.1 to 19.7 ms (2.4 to 3.3 copies of 5.6 to 6.7 ms), 0.72 to 0.81
// times its pattern pass, composite and copy.
//
//   build-rel/bench/stylize3_bench [--benchmark_filter=...] [--threads=N]
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "effects/stylize/scanlineTexture.h"

namespace {

using effectframes::frames;

benchsupport::HostRoad& roadFor(char const* effect) {
    return *new benchsupport::HostRoad(effect, {frames().bytes.get()}, {}, 0, kCVPixelFormatType_128RGBAFloat);
}

void BM_CopyHostRoad(benchmark::State& state) { effectframes::copyRoad().run(state); }

void BM_ScanlineHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("scanlineTexture");
    r.run(state);
}

void BM_MosaicHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = roadFor("mosaic");
    r.run(state);
}

void BM_AlphaCompositeHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = *new benchsupport::HostRoad(
        "alphaComposite", {frames().bytes.get(), frames().bytes.get()}, {"background"}, 0, kCVPixelFormatType_128RGBAFloat);
    r.run(state);
}

// Scanline's pattern pass alone at its defaults: the pattern of one period (11 rows over 2160 at
// size 4 %), mapped over the frame with its Catmull-Rom taps into the layer.
struct ScanlineLayer {
    boost::intrusive_ptr<fxx::Image> pattern, layer, picture = opbench::Rig::wrap(frames().floats);
    fxx::scanline::Mapping map;
    ScanlineLayer() {
        fxx::ops::ScanlineTexture::Params const p;
        fxx::scanline::Pattern const pat = fxx::scanline::pattern(p, effectframes::kHeight);
        fxx::Image::Descriptor d = picture->descriptor();
        d.dod = fxx::Box(0, 0, effectframes::kWidth, pat.rows);
        pattern.reset(new fxx::Image(d));
        for (int y = 0; y < pat.rows; ++y)
            for (int x = 0; x < effectframes::kWidth; ++x)
                for (int c = 0; c < 4; ++c) reinterpret_cast<float*>(pattern->pixel(x, y))[c] = float(y) / float(pat.rows);
        layer.reset(new fxx::Image(picture->descriptor()));
        map.sizeQ = pat.sizeQ, map.yscale = pat.sizeQ / float(pat.rows), map.ystart = pat.sizeQ * 0.5f;
    }
};

void BM_ScanlinePatternPass(benchmark::State& state) {
    static ScanlineLayer l;
    for (auto _ : state) fxx::scanline::layerCpu(*l.pattern, *l.picture, *l.layer, effectframes::kFrame, l.map, 1);
}

// Its child "alphaComposite" alone: the layer over the picture, "Normal" at full mix.
void BM_ScanlineCompositeAlone(benchmark::State& state) {
    effectframes::drive(state, "composite", "alphaComposite", [](fxx::OpAdapter::ExecContext& ec, effectframes::Child& c) {
        ec.setInput(fxx::ID("foreground"), c.input).setInput(fxx::ID("background"), c.input).setParam(fxx::ID("mode"), fxx::Value(std::int32_t(1)));
    });
}

// The frame averaged down to the default grid of 36 x 36 cells and painted back.
void BM_ResizeAreaNearest(benchmark::State& state) {
    cv::Mat small, out;
    for (auto _ : state) {
        cv::resize(frames().floats, small, cv::Size(36, 36), 0, 0, cv::INTER_AREA);
        cv::resize(small, out, frames().floats.size(), 0, 0, cv::INTER_NEAREST);
        benchmark::DoNotOptimize(out.data);
    }
}

}  // namespace

#define STYLIZE3_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()

STYLIZE3_BENCH(BM_CopyHostRoad);
STYLIZE3_BENCH(BM_ScanlineHostRoad);
STYLIZE3_BENCH(BM_ScanlinePatternPass);
STYLIZE3_BENCH(BM_ScanlineCompositeAlone);
STYLIZE3_BENCH(BM_AlphaCompositeHostRoad);
STYLIZE3_BENCH(BM_MosaicHostRoad);
STYLIZE3_BENCH(BM_ResizeAreaNearest);

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string const suffix = "/process_time/real_time";
    auto time = [&](char const* name) { return reporter.time(name, suffix); };
    double const composite = time("BM_AlphaCompositeHostRoad"), resize = time("BM_ResizeAreaNearest");
    std::printf("\nSummary (3840x2160 float RGBA, host road, CPU):\n");
    peerbench::printBudget("scanline at defaults vs 5 frame copies", time("BM_ScanlineHostRoad"), 5 * time("BM_CopyHostRoad"), 1.0);
    if (time("BM_ScanlinePatternPass") >= 0 && time("BM_ScanlineCompositeAlone") >= 0) {
        double const parts = time("BM_ScanlinePatternPass") + time("BM_ScanlineCompositeAlone");
        peerbench::printBudget("scanline at defaults vs child + pattern pass + the road's copy", time("BM_ScanlineHostRoad"),
                               parts + time("BM_CopyHostRoad"), 1.25);
        std::printf("  (scanline against its child and pattern pass alone: %.2fx)\n", time("BM_ScanlineHostRoad") / parts);
    }
    if (composite >= 0 && resize >= 0)
        peerbench::printBudget("mosaic at defaults vs resize area + nearest + alphaComposite", time("BM_MosaicHostRoad"),
                               resize + composite, 1.0);
    peerbench::finish();
    return 0;
}
