// Super LED on a 3840x2160 float RGBA frame on the CPU, beside what its budgets are measured
// against, in one run with one thread count for every library (--threads=N):
//
// - its LED passes with 20-pixel LEDs: the cell colours (one mean per cell) against cv::resize
//   INTER_AREA to the grid, and the direct drawing of the grid against cv::remap INTER_LINEAR over
//   the frame (one bilinear read per pixel, as the drawing's shape lookup): no slower than either;
// - the effect at its defaults through the host road (bench/HostRoad.h, float RGBA tiles) against
//   its children run alone at the values it gives them ("vyxTint", "flicker", the three
//   "perlinNoise" runs of the blink map, "keyLight", "prismBlur"; its blend "None" hands the LED
//   frame on without the composite) plus its LED stage alone at the defaults' grid (layout, shape
//   texture, cell colours with blinking, drawing): at most that sum plus 25 %.
//
// Measured on cores 0-7 of the shared machine (--threads=8, real time): cell colours 0.20 to
// 0.55 times the resize (load 9 to 40), the drawing 0.68 to 0.82 times the remap (load 9 to 40;
// 2.4 to 3.7 times at load 18 to 28 before its rows ran eight pixels at a time, the same bits);
// Super LED 952 ms against 942 for its children and LED stage (1.01 times, load 7) and 1617
// against 1452 (1.11 times, load 40), the key light (604 to 813 ms) and the prism (284 to 569)
// most of it.
//
//   build-rel/bench/superled_bench [--benchmark_filter=...] [--threads=N]
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>

#include "bench/EffectFrames.h"
#include "bench/HostRoad.h"
#include "effects/stylize/superLED/superLED.h"

namespace {

using namespace fxx;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

boost::intrusive_ptr<Image> wrapStraight(cv::Mat& m, Box box) {
    Image::Descriptor d;
    d.size = Size{kWidth, kHeight};
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_RGBA;
    d.alphaType = Image::ALPHA_STRAIGHT;
    d.dod = box;
    return boost::intrusive_ptr<Image>(new Image(d, m.data, int(m.step)));
}

// The LED passes over one frame for a settings record.
struct Leds {
    cv::Mat dst = cv::Mat(kHeight, kWidth, CV_32FC4);
    superled::LedGrid g;
    boost::intrusive_ptr<Image> source, out, cells, blink, texture;
    cv::Mat grid, blinkMap;

    explicit Leds(superled::Settings const& s) {
        Box const frame(0, 0, kWidth, kHeight);
        g = superled::layoutGrid(s, frame);
        source = wrapStraight(effectframes::frames().floats, frame);
        out = wrapStraight(dst, frame);
        grid = cv::Mat(g.rows, g.columns, CV_32FC4);
        cells = wrapStraight(grid, Box(0, 0, g.columns, g.rows));
        // A blink map over the cells, every other one lit.
        blinkMap = cv::Mat(g.rows, g.columns, CV_32FC1);
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.columns; ++x) blinkMap.at<float>(y, x) = (x + y) % 2 ? 0.5f : -0.5f;
        Image::Descriptor bd = cells->descriptor();
        bd.channelMask = Image::kChannelMask_A;
        blink.reset(new Image(bd, blinkMap.data, int(blinkMap.step)));
        Image::Descriptor td = source->descriptor();
        td.dod = superled::shapeTextureBox(g);
        texture.reset(new Image(td));
        render();
    }
    // One LED stage as Super LED runs it on the CPU: the grid, the shape, the cells, the drawing.
    void render() {
        superled::shapeTextureCpu(g, Point2D{1, 1}, *texture);
        superled::cellColoursCpu(g, *source, g.blinkLeds > 0 ? blink.get() : nullptr, *cells);
        superled::drawLedGridCpu(g, *cells, *texture, nullptr, *out);
    }
};

// 20-pixel round LEDs in staggered rows with a black gap (the passes' own budgets).
superled::Settings twentyPixels() {
    superled::Settings s;
    s.led.scale = 100;
    s.led.cellScale = Point2D{20, 20};
    s.led.gap = 2;
    s.led.gapScale = Point2D{100, 100};
    s.led.shapeType = 1;
    s.led.stagger = 1;
    s.led.gapFillType = 1;
    s.led.gapFillColor = Pixel{0, 0, 0, 1};
    s.fadeMap.amount = 1;
    return s;
}

// The effect's defaults on a 3840-wide frame: scale 18 % of 100 x 2, gap 2 %, round, staggered
// rows, a black gap, blinking LEDs (30, intensity 25).
superled::Settings defaults() {
    superled::Settings s = twentyPixels();
    s.led.scale = 18;
    s.led.cellScale = Point2D{200, 200};
    s.led.gapScale = Point2D{200, 200};
    s.flicker.enable = true;
    s.flicker.blinkLEDs = 30;
    s.flicker.blinkIntensity = 25;
    return s;
}

Leds& passes() {
    static Leds l(twentyPixels());
    return l;
}

struct Peers {
    cv::Mat mapX = cv::Mat(kHeight, kWidth, CV_32FC1), mapY = cv::Mat(kHeight, kWidth, CV_32FC1);
    Peers() {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                mapX.at<float>(y, x) = float(x) * 0.999f + 0.37f;
                mapY.at<float>(y, x) = float(y) * 0.999f + 0.61f;
            }
    }
};

Peers& peers() {
    static Peers p;
    return p;
}

#define LED_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()

void BM_CellColours_fxx(benchmark::State& state) {
    Leds& f = passes();
    for (auto _ : state) superled::cellColoursCpu(f.g, *f.source, nullptr, *f.cells);
}
LED_BENCH(BM_CellColours_fxx);

void BM_ResizeArea_opencv(benchmark::State& state) {
    Leds& f = passes();
    for (auto _ : state) cv::resize(effectframes::frames().floats, f.grid, f.grid.size(), 0, 0, cv::INTER_AREA);
}
LED_BENCH(BM_ResizeArea_opencv);

void BM_DrawLedGrid_fxx(benchmark::State& state) {
    Leds& f = passes();
    for (auto _ : state) superled::drawLedGridCpu(f.g, *f.cells, *f.texture, nullptr, *f.out);
}
LED_BENCH(BM_DrawLedGrid_fxx);

void BM_RemapLinear_opencv(benchmark::State& state) {
    Peers& p = peers();
    for (auto _ : state) cv::remap(effectframes::frames().floats, passes().dst, p.mapX, p.mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}
LED_BENCH(BM_RemapLinear_opencv);

// ---- the effect at its defaults, its children and its LED stage ----

void BM_SuperLEDHostRoad(benchmark::State& state) {
    static benchsupport::HostRoad& r = effectframes::roadFor("superLED");
    r.run(state);
}
LED_BENCH(BM_SuperLEDHostRoad);

void BM_LedStageAlone(benchmark::State& state) {
    static Leds l(defaults());
    for (auto _ : state) {
        superled::LedGrid const g = superled::layoutGrid(defaults(), Box(0, 0, kWidth, kHeight));
        benchmark::DoNotOptimize(g.columns);
        l.render();
    }
}
LED_BENCH(BM_LedStageAlone);

using effectframes::Child;

void BM_TintAlone(benchmark::State& state) {
    effectframes::drive(state, "tint", "vyxTint", [](OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("color.color"), Value(Pixel{1, 1, 1, 1})).setParam(ID("color.opacity"), Value(0.0f));
    });
}
LED_BENCH(BM_TintAlone);

// Brightness 10 %, saturation 0: the flicker in grey at a tenth, the effect's flicker settings.
void BM_FlickerAlone(benchmark::State& state) {
    effectframes::drive(state, "flicker", "flicker", [](OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(ID("input"), c.input)
            .setParam(ID("speed"), Value(25.0f))
            .setParam(ID("flickerType"), Value(std::uint32_t(1)))
            .setParam(ID("flickerRandomness"), Value(35.0f))
            .setParam(ID("intensityRandomness"), Value(15.0f))
            .setParam(ID("redAmount"), Value(10.0f))
            .setParam(ID("greenAmount"), Value(10.0f))
            .setParam(ID("blueAmount"), Value(10.0f))
            .setParam(ID("amount"), Value(100.0f));
    });
}
LED_BENCH(BM_FlickerAlone);

// The three noise runs of the blink map, over the cells it is read at (one pixel per LED).
void BM_BlinkNoiseAlone(benchmark::State& state) {
    static Child c("perlinNoise");
    superled::LedGrid const g = superled::layoutGrid(defaults(), Box(0, 0, kWidth, kHeight));
    superled::NoiseRuns const n = superled::noiseRuns(g, 0, 0, 25);
    Box const cells(0, 0, g.columns, g.rows);
    auto once = [&] {
        for (int r = 0; r < 3; ++r)
            c.rig.render(c.adapter, cells, Image::kChannelMask_A, [&](OpAdapter::ExecContext& ec) {
                ec.setParam(ID("detail"), Value(0.0f)).setParam(ID("amplitude"), Value(100.0f)).setParam(ID("offset"), Value(n.offset[r]))
                    .setParam(ID("seed"), Value(n.seed[r])).setParam(ID("zpos"), Value(r == 2 ? n.zpos : 0.0f));
            });
    };
    once();
    for (auto _ : state) once();
}
LED_BENCH(BM_BlinkNoiseAlone);

void BM_KeyLightAlone(benchmark::State& state) {
    effectframes::drive(state, "keyLight", "keyLight", [](OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(ID("input"), c.input).setParam(ID("strength"), Value(20.0f));
    });
}
LED_BENCH(BM_KeyLightAlone);

void BM_PrismAlone(benchmark::State& state) {
    effectframes::drive(state, "prism", "prismBlur", [](OpAdapter::ExecContext& ec, Child& c) {
        ec.setInput(ID("input"), c.input)
            .setParam(ID("transform.xformScale"), Value(19.0))
            .setParam(ID("prism.weight"), Value(100.0f))
            .setParam(ID("prism.color1"), Value(Pixel{0, 0, 1, 1}))
            .setParam(ID("prism.color2"), Value(Pixel{0, 1, 0, 1}))
            .setParam(ID("prism.color3"), Value(Pixel{1, 0, 0, 1}));
    });
}
LED_BENCH(BM_PrismAlone);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    effectframes::frames();
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string const suffix = "/process_time/real_time";
    auto time = [&](char const* name) { return reporter.time(name, suffix); };
    std::printf("\nSummary (3840x2160 float RGBA, CPU, %d threads):\n", peerbench::threads);
    peerbench::printBudget("cell colours (20 px) vs cv::resize INTER_AREA to the grid", time("BM_CellColours_fxx"),
                           time("BM_ResizeArea_opencv"), 1.0, 60);
    peerbench::printBudget("LED grid drawing (20 px) vs cv::remap INTER_LINEAR", time("BM_DrawLedGrid_fxx"),
                           time("BM_RemapLinear_opencv"), 1.0, 60);
    double sum = time("BM_LedStageAlone");
    for (char const* child : {"BM_TintAlone", "BM_FlickerAlone", "BM_BlinkNoiseAlone", "BM_KeyLightAlone", "BM_PrismAlone"})
        sum = sum < 0 || time(child) < 0 ? -1 : sum + time(child);
    peerbench::printBudget("superLED at defaults (host road) vs children + LED stage", time("BM_SuperLEDHostRoad"), sum, 1.25, 60);
    peerbench::finish();
    return 0;
}
