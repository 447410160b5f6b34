// The smear (fxx::cpuSmear) of a 3840x2160 float frame along the paths the smear family's effects
// take at their defaults (transitions at their middle frame), each at the sample count the effect
// measures for it, Reflect edges:
//   - zoom:    Smear Blur, 102 % to 98 % about the middle, 201 samples;
//   - radial:  Radial Blur, 100 / 1.074 % to 107.4 % (its Blur type at amount 20);
//   - prism:   the Prism Dissolve's mix (and the Atmospheric Glow Dissolve's smear), 100 % to 140 %;
//   - zoomIn:  a steady zoom at the Crash Zoom Dissolve's outgoing scale, 250 % to 244 % (the middle
//     40 % of the frame);
//   - zoomOut: one at its incoming scale, 40 % to 39 % (the frame folded 2.5 times across, most taps
//     reflected);
//   - spin:    the Spin Blur Dissolve's clips, turning from 720 to 360 degrees about the middle;
//   - still:   the Cross Zoom Dissolve's clips at the middle: 201 samples of one transform (401 %);
//   - crashIn, crashOut: the Crash Zoom Dissolve's two clips as its middle frame renders them, the
//     motion blur covering half the zoom between two frames: 250 % to 293 %, and 40 % to 30 % (the
//     frame folded 3.4 times across: each tile's samples sweep a long stretch of the source);
// and the rate per pixel-sample they give (items: pixel-samples). With --dump=DIR each case's last
// result is written to DIR/<case>.raw (the frame's floats, row by row), so that two builds' sums
// can be compared byte for byte. With --lanes=avx2 the smear takes at most AVX2's eight lanes where
// the processor has AVX-512, so that the two widths can be timed in one window.
//
//   build-rel/bench/smear_bench [--threads=N] [--dump=DIR] [--lanes=avx2] [--benchmark_filter=...]
#include "effects/blur/SmearBlurCommon.h"
#include "image/Image.h"
#include "imaging/Smear.h"
#include "imaging/Threads.h"

#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fxx::Image;
using peerbench::threads;

constexpr int kWidth = 3840, kHeight = 2160;

std::string g_dump;  // --dump=DIR
fxx::SmearLanes g_lanes = fxx::SmearLanes::Widest;  // --lanes=avx2

struct Case {
    char const* name;
    float scale0, scale1;  // factors
    float angle0, angle1;  // degrees
    int samples;
};

Case const kCases[] = {
    {"zoom", 1.02f, 0.98f, 0, 0, 201},      {"prism", 1.0f, 1.4f, 0, 0, 203},    {"zoomIn", 2.5f, 2.44f, 0, 0, 203},
    {"zoomOut", 0.4f, 0.39f, 0, 0, 203},    {"spin", 1.0f, 1.0f, 720, 360, 203}, {"still", 4.01f, 4.01f, 0, 0, 201},
    {"crashIn", 2.50329375f, 2.92951274f, 0, 0, 203}, {"crashOut", 0.400527716f, 0.296705008f, 0, 0, 203},
    {"radial", 1 / 1.074f, 1.074f, 0, 0, 201},
};

struct Frames {
    boost::intrusive_ptr<Image> in, out;
    Frames() {
        in = new Image(kWidth, kHeight, Image::kFormat_Float, Image::kChannelMask_RGBA);
        out = new Image(kWidth, kHeight, Image::kFormat_Float, Image::kChannelMask_RGBA);
        std::uint32_t state = 12345;
        for (int y = 0; y < kHeight; ++y) {
            float* row = reinterpret_cast<float*>(in->pixel(0, y));
            for (int i = 0; i < kWidth * 4; ++i) {
                state = state * 1664525u + 1013904223u;
                row[i] = float(state >> 8) / 16777216.0f;
            }
        }
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

void BM_Smear(benchmark::State& state, Case const& c) {
    Frames& f = frames();
    fxx::imaging::ScopedThreadLimit limit(threads);
    fxx::smear::Path path;
    path.centre0 = path.centre1 = fxx::Point2D{0, 0};
    path.scale0 = fxx::Point2D{c.scale0, c.scale0};
    path.scale1 = fxx::Point2D{c.scale1, c.scale1};
    path.angle0 = c.angle0;
    path.angle1 = c.angle1;
    path.width = kWidth;
    path.height = kHeight;
    fxx::PrismParams const prism{{0, 0, 1, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}, 0.0f};
    fxx::Operator::EvalContext ctx;
    // The method the effects take for the path: the rings of a far spin, else the samples.
    std::optional<fxx::SmearSpin> const spin = fxx::smear::ringsOf(path, fxx::ops::SmearBlur::Params{}, c.samples);
    for (auto _ : state) {
        if (spin)
            fxx::cpuSpinSmear(ctx, *f.in, *f.out, f.out->dod, *spin, fxx::SmearEdgeMode::Reflect, false);
        else
            fxx::cpuSmear(
                ctx, *f.in, *f.out, f.out->dod, c.samples, fxx::SmearEdgeMode::Reflect, false, path,
                [](float) { return 1.0f; }, prism, g_lanes);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * c.samples);
    if (!g_dump.empty()) {
        std::FILE* file = std::fopen((g_dump + "/" + c.name + ".raw").c_str(), "wb");
        if (!file) {
            state.SkipWithError("cannot write the dump");
            return;
        }
        for (int y = 0; y < kHeight; ++y) std::fwrite(f.out->pixel(0, y), 16, kWidth, file);
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--dump=", 7) == 0)
            g_dump = argv[i] + 7;
        else if (std::strcmp(argv[i], "--lanes=avx2") == 0)
            g_lanes = fxx::SmearLanes::Avx2;
        else
            args.push_back(argv[i]);
    }
    argc = int(args.size());
    argv = args.data();
    for (Case const& c : kCases)
        benchmark::RegisterBenchmark(c.name, BM_Smear, c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime();
    if (!peerbench::start(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
