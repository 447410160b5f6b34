// The CPU drawing of the audio visualiser against a naive double-precision evaluation of the cells,
// shapes and edges, for all 22 kernels; and the known answers of the column layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "AudioDrawReference.h"
#include "audio/vis/AudioDraw.h"
#include "core/Exception.h"
#include "image/CpuEngine.h"

namespace fxx::AudioDraw_test {
namespace {

using audiovis::DrawParams;
using audiovis::Kernel;

TEST(AudioDraw, EveryKernelMatchesTheNaiveEvaluation) {
    // Tolerance: components differ by at most 1e-3, except samples that land within rounding of a
    // hard edge or a cell boundary (at most 2 % of the components, each off by one sample's weight).
    int const W = 157, H = 93;  // edges off the sampling grid, so rounding rarely decides a sample
    for (auto const& c : audiovis::test::drawCases(W, H)) {
        for (Kernel const& K : audiovis::kernels()) {
            SCOPED_TRACE(std::string(c.name) + " " + K.name);
            DrawParams p = c.params;
            p.values = c.values.data();
            int off = 0;
            double worst = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    Pixel const a = audiovis::shadePixel(K, p, float(x), float(y));
                    Pixel const b = audiovis::test::referencePixel(K, p, x, y);
                    double const d = std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b),
                                               std::fabs(a.a - b.a)});
                    if (d > 1e-3) ++off;
                    worst = std::max(worst, d);
                }
            EXPECT_LE(off, W * H / 50) << "worst " << worst;
            EXPECT_LE(worst, 0.5);
        }
    }
}

TEST(AudioDraw, TheCpuPassDrawsItsBoxRowForRow) {
    // The pass over a region that starts off the frame's origin, of a height that is no multiple of
    // the rows its threads take at a time: every pixel of the box as the naive evaluation gives it
    // (premultiplied when asked), every pixel around it left as it was.
    int const W = 157, H = 93;
    Box const box(3, 5, W - 2, H - 1);
    Image::Descriptor const d{Size{W, H}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                              Box(0, 0, W, H)};
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    float const untouched = -7.0f;
    for (auto const& c : audiovis::test::drawCases(W, H)) {
        for (char const* name : {"audio.freq_rect", "audio.freq_bars_rect", "audio.time_abs_ellipse"}) {
            Kernel const& K = audiovis::kernel(ID(name));
            for (bool premultiplied : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " " + name + (premultiplied ? " premultiplied" : ""));
                DrawParams p = c.params;
                p.values = c.values.data();
                boost::intrusive_ptr<Image> const image = cpu->create(d, Image::kType_Host);
                for (int y = 0; y < H; ++y) std::fill_n(image->row<float>(y), 4 * W, untouched);
                audiovis::drawCpu(box, *image, K, p, premultiplied);
                int off = 0, drawn = 0, spilled = 0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        float const* got = image->row<float>(y) + 4 * x;
                        if (!box.contains(x, y)) {
                            spilled += got[0] != untouched || got[3] != untouched;
                            continue;
                        }
                        Pixel const b = audiovis::test::referencePixel(K, p, x, y);
                        float const k = premultiplied ? b.a : 1.0f;
                        float const want[4] = {b.r * k, b.g * k, b.b * k, b.a};
                        for (int i = 0; i < 4; ++i) off += std::fabs(got[i] - want[i]) > 1e-3f;
                        drawn += got[3] > 0.5f;
                    }
                EXPECT_EQ(spilled, 0);
                EXPECT_LE(off, 4 * W * H / 50);
                EXPECT_GT(drawn, 0);
            }
        }
    }
}

TEST(AudioDraw, ColumnsShowThePreviousValue) {
    // N 8 on 1920 × 1080: columns 240 pixels wide, a unit 135 pixels; columns 0 and 1 show value 0.
    std::vector<float> values(8, 0.0f);
    values[0] = 0.5f;
    DrawParams p;
    p.values = values.data();
    p.samples = 8;
    p.imageSize[0] = 1920;
    p.imageSize[1] = 1080;
    p.width = 1.0f;
    p.height = 0.5f;
    Kernel const& bars = audiovis::kernel(ID("audio.freq_bars_rect"));
    // Value 0.5 of 8 units: 4 units = 540 pixels tall, from the bottom.
    for (int x : {120, 360}) {
        EXPECT_GT(audiovis::shadePixel(bars, p, float(x), 1079).a, 0.99f) << x;
        EXPECT_GT(audiovis::shadePixel(bars, p, float(x), 1080 - 530).a, 0.99f) << x;
        EXPECT_EQ(audiovis::shadePixel(bars, p, float(x), 1080 - 560).a, 0.0f) << x;
    }
    for (int x : {600, 1900}) EXPECT_EQ(audiovis::shadePixel(bars, p, float(x), 1079).a, 0.0f) << x;
    // Pitch 240: the bar of column 1 ends at its column's edges (width 1 covers the pitch).
    EXPECT_GT(audiovis::shadePixel(bars, p, 241, 1000).a, 0.5f);
    EXPECT_EQ(audiovis::shadePixel(bars, p, 481, 1000).a, 0.0f);
}

TEST(AudioDraw, SingleDotDrawsOnlyTheTopCell) {
    // Value 0.5, N 64, 640 × 360: 32 units of 5.625 pixels; with showPeak only unit 31 … 32.
    std::vector<float> values(64, 0.5f);
    DrawParams p;
    p.values = values.data();
    p.samples = 64;
    p.imageSize[0] = 640;
    p.imageSize[1] = 360;
    p.width = 0.5f;
    p.height = 0.5f;
    p.showPeak = 1;
    Kernel const& rect = audiovis::kernel(ID("audio.freq_rect"));
    float const unit = 360.0f / 64;
    float const x = 5.5f * 10;  // the middle of column 5
    EXPECT_GT(audiovis::shadePixel(rect, p, x, 360 - 31.5f * unit).a, 0.99f);
    EXPECT_EQ(audiovis::shadePixel(rect, p, x, 360 - 30.5f * unit).a, 0.0f);
    EXPECT_EQ(audiovis::shadePixel(rect, p, x, 360 - 1.5f * unit).a, 0.0f);
    EXPECT_EQ(audiovis::shadePixel(rect, p, x, 360 - 33.5f * unit).a, 0.0f);
    p.showPeak = 0;
    EXPECT_GT(audiovis::shadePixel(rect, p, x, 360 - 1.5f * unit).a, 0.99f);
    // Below half a unit after scaling: the column is empty.
    p.scale = 0.25f / 64;
    EXPECT_EQ(audiovis::shadePixel(rect, p, x, 359).a, 0.0f);
}

TEST(AudioDraw, KernelChoice) {
    struct Case {
        int domain, dot, display, wave;
        bool solid;
        char const* name;
    };
    for (Case const& c : {Case{1, 0, 0, 0, false, "audio.freq_bars_rect"}, Case{1, 2, 1, 0, false, "audio.freq_circle"},
                          Case{1, 3, 2, 0, false, "audio.freq_half_circle"}, Case{1, 0, 0, 0, true, "audio.freq_solid"},
                          Case{0, 1, 1, 1, false, "audio.time_ellipse"}, Case{0, 0, 0, 1, false, "audio.time_bars_rect"},
                          Case{0, 0, 0, 0, false, "audio.time_abs_bars_rect"}, Case{0, 2, 1, 0, false, "audio.time_abs_circle"},
                          Case{0, 3, 2, 0, false, "audio.time_abs_single_half_circle"},
                          Case{0, 0, 1, 1, true, "audio.time_solid"}, Case{0, 0, 1, 0, true, "audio.time_abs_solid"}})
        EXPECT_EQ(audiovis::kernelName(c.domain, c.dot, c.display, c.wave, c.solid), ID(c.name));
    EXPECT_THROW(audiovis::kernel(ID("audio.nothing")), Exception);
}

}  // namespace
}  // namespace fxx::AudioDraw_test
