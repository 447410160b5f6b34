// What Polar Warp's mapping of output pixels onto the rings costs at 4K, on its own: the arithmetic
// its result needs before any tap is read, at the rate a plain loop does it.
//   - BM_PolarMapping_plain: a plain loop over a 3840 x 2160 frame at Polar Warp's defaults (one
//     turn, rings from 0 to 1.01 H, both axes tiled): a pixel's offset from the centre (its column's
//     part made once), the turn, a square root, the unit direction (two divisions), the radius's
//     remainder by the ring's width and the place down the frame (a division), an arc cosine, the
//     angle's remainder by the turn and the place across (a division), and the footprint's width
//     from the circle's length (a division and a ceiling); the library calls the effect made
//     (std::sqrt, std::acos, std::fmod; its remainders are now found exactly in double), strips of 16 rows over the pool's threads, the places kept
//     a block of 64 columns at a time in cache as the effect keeps them.
//   - BM_PolarMapping_effect: the effect's own mapping (polarwarp::mapPlace, a column's and a row's
//     offsets made once) of every pixel of the same frame at the same settings, walked as the
//     effect walks it, for the record: what the mapping costs inside the effect, against the least
//     above, a pixel at a time (as without AVX2).
//   - BM_PolarMapping_lanes: the same with eight pixels mapped together (polarwarp::mapEight), as
//     the effect maps them with AVX2.
//   - BM_PolarSampling_effect: the effect's whole CPU render of the frame at the same settings
//     (polarwarp::renderBox: the mapping and the filtered samples) from a float RGBA source in
//     memory, without the host road around it: what the mapping and the taps cost together.
//   - BM_PolarSampling_oneLane: the same render with the eight-lane paths off (every step one
//     pixel at a time, as on a processor without AVX2): what the lanes save.
// Before timing, the plain loop's places and footprint widths are set beside the effect's over a
// grid of pixels (they agree to the bit at these settings), so that it times the same work, and the
// render with the eight-pixel paths beside the one-pixel render over the whole frame (the same
// bits). Each
// prints its wall time and process CPU time; the summary sets them side by side.
//
//   taskset -c 0-7 build/bench/polar_mapping_bench --threads=8 --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/PeerBench.h"
#include "core/Parallel.h"
#include "effects/warp/PolarSampling.h"

namespace {

namespace pw = fxx::polarwarp;

constexpr int kWidth = 3840, kHeight = 2160;
fxx::Box const kFrame(0, 0, kWidth, kHeight);

pw::Setup const& setup() {
    // The CPU renders with its own turn, as the effect sets it.
    static pw::Setup const s = [] {
        pw::Setup s = pw::makeSetup(pw::Params{}, 0.0, 0.0, fxx::Point2D{1, 1}, 1.0f, kFrame, 0xF);
        s.D = pw::kTwoPi / s.n;
        return s;
    }();
    return s;
}

#define MAPPING_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(0.5)->MinTime(2.0)

// The frame's constants of the plain loop.
struct Plain {
    pw::Setup const& s = setup();
    float x0 = float(s.crop.x0), y0 = float(s.crop.y0), w = float(s.crop.width()), h = float(s.crop.height());
    float ringW = s.Ro - s.Ri, perTurn = w * s.n / pw::kTwoPi;
    float rowDy(int y) const { return (float(y) - s.offset.y - s.center.y) / s.stretch.y; }
    float columnDx(int x) const { return (float(x) - s.offset.x - s.center.x) / s.stretch.x; }
    // The place a pixel samples and its footprint's width, from its offsets from the centre.
    void place(float dx, float dy, float& tpx, float& tpy, float& size) const {
        float const px = s.cosA * dx - s.sinA * dy, py = s.sinA * dx + s.cosA * dy;
        float const r = std::sqrt(px * px + py * py);
        float const ux = px / r, uy = std::min(std::max(py / r, -1.0f), 1.0f);
        float const rho = std::fmod(r - s.Ri, ringW);
        float const a = std::acos(uy);
        float const phi = ux < 0.0f ? a : pw::kTwoPi - a;
        tpy = y0 + h * (1.0f - rho / ringW);
        tpx = x0 + std::fmod(phi, s.D) / s.D * w;
        size = std::min(std::max(std::ceil(perTurn / std::max(r, 1.0f)) * 0.5f, 1.0f), 30.0f);
    }
};

void BM_PolarMapping_plain(benchmark::State& state) {
    Plain const p;
    // A column's offset from the centre depends on the column alone.
    std::vector<float> columnDx(kWidth);
    for (int x = 0; x < kWidth; ++x) columnDx[std::size_t(x)] = p.columnDx(x);
    int const strips = (kHeight + pw::kStripRows - 1) / pw::kStripRows;
    for (auto _ : state) {
        fxx::Parallel::forEachTask(strips, [&](int strip) {
            int const ya = strip * pw::kStripRows, yb = std::min(kHeight, ya + pw::kStripRows);
            float tpx[pw::kBlockColumns], tpy[pw::kBlockColumns], size[pw::kBlockColumns];
            for (int xa = 0; xa < kWidth; xa += pw::kBlockColumns) {
                int const xb = std::min(kWidth, xa + pw::kBlockColumns);
                for (int y = ya; y < yb; ++y) {
                    float const dy = p.rowDy(y);
                    for (int x = xa; x < xb; ++x) p.place(columnDx[std::size_t(x)], dy, tpx[x - xa], tpy[x - xa], size[x - xa]);
                    benchmark::DoNotOptimize(tpx);
                    benchmark::DoNotOptimize(tpy);
                    benchmark::DoNotOptimize(size);
                    benchmark::ClobberMemory();
                }
            }
        });
    }
}
MAPPING_BENCH(BM_PolarMapping_plain);

// Every column's offset, made once a render as the effect makes them.
std::vector<float> columnOffsets(pw::Setup const& s) {
    std::vector<float> dx(kWidth);
    for (int x = 0; x < kWidth; ++x) dx[std::size_t(x)] = pw::columnOffset(s, x);
    return dx;
}

void BM_PolarMapping_effect(benchmark::State& state) {
    pw::Setup const& s = setup();
    int const strips = (kHeight + pw::kStripRows - 1) / pw::kStripRows;
    // As the effect walks: the render's shared values and a column's offset made once.
    pw::Frame const frame = pw::frameOf(s);
    std::vector<float> const columnDx = columnOffsets(s);
    for (auto _ : state) {
        fxx::Parallel::forEachTask(strips, [&](int strip) {
            int const ya = strip * pw::kStripRows, yb = std::min(kHeight, ya + pw::kStripRows);
            pw::Mapped m[pw::kBlockColumns];
            bool inside[pw::kBlockColumns];
            for (int xa = 0; xa < kWidth; xa += pw::kBlockColumns) {
                int const xb = std::min(kWidth, xa + pw::kBlockColumns);
                for (int y = ya; y < yb; ++y) {
                    float const dy = pw::rowOffset(s, y);
                    for (int x = xa; x < xb; ++x) inside[x - xa] = pw::mapPlace(s, frame, columnDx[std::size_t(x)], dy, m[x - xa]);
                    benchmark::DoNotOptimize(m);
                    benchmark::DoNotOptimize(inside);
                    benchmark::ClobberMemory();
                }
            }
        });
    }
}
MAPPING_BENCH(BM_PolarMapping_effect);

void BM_PolarMapping_lanes(benchmark::State& state) {
    pw::Setup const& s = setup();
    int const strips = (kHeight + pw::kStripRows - 1) / pw::kStripRows;
    pw::Frame const frame = pw::frameOf(s);
    if (!pw::lanesSupported() || !pw::mapsEight(s, frame)) {
        state.SkipWithError("no eight-pixel mapping here");
        return;
    }
    std::vector<float> const columnDx = columnOffsets(s);
    for (auto _ : state) {
        fxx::Parallel::forEachTask(strips, [&](int strip) {
            int const ya = strip * pw::kStripRows, yb = std::min(kHeight, ya + pw::kStripRows);
            pw::Mapped m[pw::kBlockColumns];
            bool inside[pw::kBlockColumns];
            for (int xa = 0; xa < kWidth; xa += pw::kBlockColumns)
                for (int y = ya; y < yb; ++y) {
                    float const dy = pw::rowOffset(s, y);
                    for (int x = xa; x < xa + pw::kBlockColumns; x += 8) pw::mapEight(s, frame, columnDx.data() + x, dy, m + (x - xa), inside + (x - xa));
                    benchmark::DoNotOptimize(m);
                    benchmark::DoNotOptimize(inside);
                    benchmark::ClobberMemory();
                }
        });
    }
}
MAPPING_BENCH(BM_PolarMapping_lanes);

// The source the renders sample: a float RGBA frame of varied values.
fxx::Image const& source() {
    static fxx::Image src(kWidth, kHeight, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA);
    static bool const filled = [] {
        for (int y = 0; y < kHeight; ++y) {
            float* row = reinterpret_cast<float*>(src.pixel(0, y));
            for (int x = 0; x < kWidth * 4; ++x) row[x] = float((x * 7 + y * 13) % 256) / 255.0f;
        }
        return true;
    }();
    (void)filled;
    return src;
}

void renderFrame(benchmark::State& state, bool lanes) {
    pw::Setup const& s = setup();
    fxx::Image const& src = source();
    static fxx::Image dst(kWidth, kHeight, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA);
    for (auto _ : state) {
        pw::renderBox<4>(s, src, dst, kFrame, lanes);
        benchmark::ClobberMemory();
    }
}

void BM_PolarSampling_effect(benchmark::State& state) { renderFrame(state, true); }
MAPPING_BENCH(BM_PolarSampling_effect);

void BM_PolarSampling_oneLane(benchmark::State& state) { renderFrame(state, false); }
MAPPING_BENCH(BM_PolarSampling_oneLane);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    // The plain loop must find the places the effect finds, or it times other work.
    {
        Plain const p;
        double worst = 0.0;
        int sizes = 0, pixels = 0;
        for (int y = 1; y < kHeight; y += 7)
            for (int x = 3; x < kWidth; x += 11) {
                pw::Mapped m;
                if (!pw::pixelMapping(p.s, x, y, m)) continue;
                float tpx, tpy, size;
                p.place(p.columnDx(x), p.rowDy(y), tpx, tpy, size);
                // Across the seam at angle 0 the two places are the frame's width apart.
                double const across = std::fabs(double(tpx) - m.tpx);
                worst = std::max({worst, std::min(across, std::fabs(across - p.w)), std::fabs(double(tpy) - m.tpy)});
                sizes += size == m.fscaleX;
                ++pixels;
            }
        std::printf("plain loop against the effect's mapping over %d pixels: places within %.3g pixels, "
                    "footprint widths equal at %d\n",
                    pixels, worst, sizes);
    }
    // The render timed must be the pixels of the one-pixel paths (held to the bit against the
    // loops they replaced by the tests), here over the whole 4K frame.
    {
        fxx::Image eight(kWidth, kHeight, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA);
        fxx::Image one(kWidth, kHeight, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA);
        pw::renderBox<4>(setup(), source(), eight, kFrame, true);
        pw::renderBox<4>(setup(), source(), one, kFrame, false);
        long rows = 0;
        for (int y = 0; y < kHeight; ++y)
            rows += std::memcmp(eight.pixel(0, y), one.pixel(0, y), std::size_t(kWidth) * 4 * sizeof(float)) != 0;
        std::printf("the render with the eight-pixel paths against the one-pixel render over the 4K frame: %s (%ld of %d rows differ)\n",
                    rows == 0 ? "the same bits" : "DIFFERENT", rows, kHeight);
    }
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string const suffix = "/min_time:2.000/min_warmup_time:0.500/process_time/real_time";
    std::printf("\nSummary (3840 x 2160, Polar Warp's defaults, %d threads):\n", peerbench::threads);
    for (char const* name : {"BM_PolarMapping_plain", "BM_PolarMapping_effect", "BM_PolarMapping_lanes", "BM_PolarSampling_effect",
                             "BM_PolarSampling_oneLane"}) {
        double const t = reporter.time(name, suffix);
        if (t < 0) continue;
        double const cores = reporter.cores.at(std::string(name) + suffix);
        std::printf("  %-24s %7.2f ms wall, %7.1f ms of processor time (%.1f cores), %.2f ns a pixel\n", name, t,
                    t * cores, cores, t * cores * 1e6 / (double(kWidth) * kHeight));
    }
    double const plain = reporter.time("BM_PolarMapping_plain", suffix), effect = reporter.time("BM_PolarMapping_effect", suffix);
    if (plain > 0 && effect > 0) std::printf("  the effect's mapping over the plain loop: %.2fx\n", effect / plain);
    double const lanes = reporter.time("BM_PolarMapping_lanes", suffix);
    if (plain > 0 && lanes > 0) std::printf("  the effect's eight-pixel mapping over the plain loop: %.2fx\n", lanes / plain);
    peerbench::finish();
    return 0;
}
