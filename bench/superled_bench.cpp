// Super LED's CPU LED passes on a 3840x2160 float RGBA frame with 20-pixel LEDs, beside OpenCV:
// the cell colours (one mean per cell) against cv::resize INTER_AREA to the grid, and the direct
// drawing of the grid against cv::remap INTER_LINEAR over the frame (one bilinear read per pixel,
// as the drawing's shape lookup). Same run, same thread count (--threads=N).
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>

#include "effects/stylize/superLED/superLED.h"

namespace {

using namespace fxx;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

struct Frame {
    cv::Mat src = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat dst = cv::Mat(kHeight, kWidth, CV_32FC4);
    cv::Mat mapX = cv::Mat(kHeight, kWidth, CV_32FC1), mapY = cv::Mat(kHeight, kWidth, CV_32FC1);
    superled::LedGrid g;
    boost::intrusive_ptr<Image> source, out, cells, texture;
    cv::Mat grid;

    static boost::intrusive_ptr<Image> wrap(cv::Mat& m, Box box) {
        Image::Descriptor d;
        d.size = Size{box.x1, box.y1};
        d.format = Image::kFormat_Float;
        d.channelMask = Image::kChannelMask_RGBA;
        d.alphaType = Image::ALPHA_STRAIGHT;
        d.dod = box;
        return boost::intrusive_ptr<Image>(new Image(d, m.data, int(m.step)));
    }

    Frame() {
        cv::randu(src, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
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
        Box const frame(0, 0, kWidth, kHeight);
        g = superled::layoutGrid(s, frame);
        source = wrap(src, frame);
        out = wrap(dst, frame);
        grid = cv::Mat(g.rows, g.columns, CV_32FC4);
        cells = wrap(grid, Box(0, 0, g.columns, g.rows));
        Image::Descriptor td = source->descriptor();
        td.dod = superled::shapeTextureBox(g);
        texture.reset(new Image(td));
        superled::shapeTextureCpu(g, Point2D{1, 1}, *texture);
        superled::cellColoursCpu(g, *source, nullptr, *cells);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                mapX.at<float>(y, x) = float(x) * 0.999f + 0.37f;
                mapY.at<float>(y, x) = float(y) * 0.999f + 0.61f;
            }
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

#define LED_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()

void BM_CellColours_fxx(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) superled::cellColoursCpu(f.g, *f.source, nullptr, *f.cells);
}
LED_BENCH(BM_CellColours_fxx);

void BM_ResizeArea_opencv(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) cv::resize(f.src, f.grid, f.grid.size(), 0, 0, cv::INTER_AREA);
}
LED_BENCH(BM_ResizeArea_opencv);

void BM_DrawLedGrid_fxx(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) superled::drawLedGridCpu(f.g, *f.cells, *f.texture, nullptr, *f.out);
}
LED_BENCH(BM_DrawLedGrid_fxx);

void BM_RemapLinear_opencv(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) cv::remap(f.src, f.dst, f.mapX, f.mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}
LED_BENCH(BM_RemapLinear_opencv);

}  // namespace

int main(int argc, char** argv) {
    if (!peerbench::start(argc, argv)) return 1;
    cv::setNumThreads(peerbench::threads);
    frame();
    peerbench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string const suffix = "/process_time/real_time";
    std::printf("\nSummary (3840x2160 float RGBA, 20-px LEDs, %d threads):\n", peerbench::threads);
    peerbench::printBudget("cell colours vs cv::resize INTER_AREA to the grid", reporter.time("BM_CellColours_fxx", suffix),
                           reporter.time("BM_ResizeArea_opencv", suffix), 1.0);
    peerbench::printBudget("LED grid drawing vs cv::remap INTER_LINEAR", reporter.time("BM_DrawLedGrid_fxx", suffix),
                           reporter.time("BM_RemapLinear_opencv", suffix), 1.0);
    peerbench::finish();
    return 0;
}
