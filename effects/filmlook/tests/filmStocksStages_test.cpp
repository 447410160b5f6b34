// The Film Stocks stage record and its steps against independent references: the response tables
// against a natural cubic spline solved in double precision, the table lookup at and beyond its
// ends and for NaN, the hue conversion against OpenCV's float HLS, the hue bands, the filter's
// highlight protection, the colour matrix, the saturation and the gammas, and the stage bits.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "core/Curves.h"
#include "core/Exception.h"
#include "effects/filmlook/FilmStocksStages.h"
#include "effects/filmlook/tests/FilmStocksReference.h"
#include "tests/support/Cases.h"

namespace fxx::filmStocksStages_test {
namespace {

using Params = ops::FilmStocks::Params;
using namespace fxx::filmstocks;

Value curvesText(char const* text) { return Value(String(text)); }

struct TableCase {
    char const* name;
    Params p;
};

// Curves in percent, as a project stores them: an S-curve on the master, a lift on red, two points
// on blue, green empty.
constexpr char kCurves[] = "a[0.0000,0.0000 25.0000,18.0000 75.0000,86.0000 100.0000,100.0000]"
                           "r[0.0000,10.0000 50.0000,62.0000 100.0000,95.0000]b[0.0000,5.0000 100.0000,90.0000]";

TableCase const kTables[] = {
    {"contrastUp", {.ccCon = 100}},
    {"contrastDown", {.ccCon = -60}},
    {"shadows", {.ccShadows = 80}},
    {"midtonesUp", {.ccMidtones = 100}},
    {"midtonesDown", {.ccMidtones = -100}},
    {"midtonesHalf", {.ccMidtones = 50}},
    {"highlights", {.ccHighlights = -70}},
    {"allTones", {.ccCon = 30, .ccShadows = -40, .ccMidtones = 25, .ccHighlights = 55}},
    {"masterExponentUp", {.frData = Value(), .frRGB = 100}},
    {"curves", {.frData = curvesText(kCurves)}},
    {"curvesDoubled", {.frData = curvesText(kCurves), .frRGB = 100, .frRed = 100, .frGrn = -50, .frBlu = 100}},
    {"curvesFlattened", {.frData = curvesText(kCurves), .frRGB = -100, .frRed = -100, .frBlu = -100}},
    {"curvesAndTones", {.frData = curvesText(kCurves), .frRGB = 40, .ccCon = 50, .ccMidtones = -30}},
};

int const tables = test::cases("FilmStocksTables", "EqualADoubleSpline", kTables, [](TableCase const& c) {
    Params p = c.p;
    if (p.frData.empty()) p.frData = Value(boost::intrusive_ptr<CustomValueType>(new Curves));
    StageParams const s = colourStages(p);
    ASSERT_EQ((s.stages & kResponse) != 0, test::filmstocks::responseOn(p));
    ASSERT_TRUE(s.stages & kResponse);
    auto const want = test::filmstocks::tables(p);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < kLutSize; ++i)
            EXPECT_NEAR(s.luts[std::size_t(k * kLutSize + i)], want[std::size_t(k)][std::size_t(i)], 1e-5) << k << " " << i;
});

TEST(FilmStocksTables, ExponentsFollowTheStrengthsOfEmptyCurves) {
    for (float f : {100.0f, -100.0f, 50.0f}) {
        Params p{.frData = Value(boost::intrusive_ptr<CustomValueType>(new Curves)), .frRGB = f};
        StageParams const s = colourStages(p);
        double const e = 1 - f / 200.0;  // 0.5 at 100, 1.5 at -100
        for (int i = 0; i < kLutSize; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(s.luts[std::size_t(k * kLutSize + i)], std::pow(i / 63.0, e), 1e-6) << f << " " << i;
    }
    // A curve with points at strength 0 still turns the stage on, as the identity.
    Params flat{.frData = curvesText("a[0.0000,0.0000 40.0000,70.0000 100.0000,100.0000]"), .frRGB = -100};
    StageParams const s = colourStages(flat);
    EXPECT_TRUE(s.stages & kResponse);
    for (int i = 0; i < kLutSize; ++i) EXPECT_NEAR(s.luts[std::size_t(i)], i / 63.0, 1e-6);
    // Without curve points, tone controls or strengths the stage stays off.
    EXPECT_FALSE(colourStages(Params{.frData = Value(boost::intrusive_ptr<CustomValueType>(new Curves))}).stages & kResponse);
    EXPECT_FALSE(colourStages(Params{}).stages & kResponse);
}

// A master S-curve dips below 0 near black; with an exponent on an empty channel the tables stay
// numbers: the dip is raised as 0.
TEST(FilmStocksTables, ADipBelowBlackMeetsAnExponentAsZero) {
    Params p{.frData = curvesText("a[0.0000,0.0000 20.0000,1.0000 35.0000,60.0000 100.0000,100.0000]"), .frBlu = -100};
    std::vector<test::filmstocks::Point> const master{{0, 0}, {0.2, 0.01}, {0.35, 0.6}, {1, 1}};
    bool dips = false;
    for (int i = 0; i < kLutSize; ++i) dips = dips || test::filmstocks::spline(master, i / 63.0) < 0;
    ASSERT_TRUE(dips) << "the curve no longer dips: the case tests nothing";
    StageParams const s = colourStages(p);
    for (int i = 0; i < kLutSize; ++i) {
        double const v = test::filmstocks::spline(master, i / 63.0);
        EXPECT_NEAR(s.luts[std::size_t(2 * kLutSize + i)], std::pow(std::max(v, 0.0), 1.5), 1e-5) << i;
        EXPECT_NEAR(s.luts[std::size_t(i)], v, 1e-5) << i;  // red has no exponent: the dip stays
    }
}

TEST(FilmStocksTables, MidtonesMoveTheMiddleAndTheOtherTonesKeepIt) {
    auto atHalf = [](Params const& p) {
        StageParams const s = colourStages(p);
        return sampleLUT(s.luts.data(), kLutSize, 0.5f);
    };
    EXPECT_NEAR(atHalf({.ccMidtones = 100}), 0.912, 2e-3);
    EXPECT_NEAR(atHalf({.ccMidtones = -100}), 0.064, 2e-3);
    std::vector<test::filmstocks::Point> up{{0, 0}, {7 / 255.0, 60 / 255.0}, {31 / 255.0, 160 / 255.0},
                                            {70 / 255.0, 210 / 255.0}, {121 / 255.0, 231 / 255.0}, {1, 1}};
    EXPECT_NEAR(atHalf({.ccMidtones = 100}), test::filmstocks::spline(up, 0.5), 1e-4);
    // The other tone curves pass through (0.5, 0.5): the contrast's S is symmetric about it, the
    // shadows and highlights bend on one side of it, so their tables meet it as closely as linear
    // interpolation between entries 31 and 32 of a bent curve can.
    for (float v : {100.0f, -100.0f, 37.0f}) {
        EXPECT_NEAR(atHalf({.ccCon = v}), 0.5, 1e-6) << v;
        EXPECT_NEAR(atHalf({.ccShadows = v}), 0.5, 5e-4) << v;
        EXPECT_NEAR(atHalf({.ccHighlights = v}), 0.5, 5e-4) << v;
    }
}

TEST(FilmStocksTables, BadCurveTextNamesTheFault) {
    Params p{.frData = curvesText("a[0.0000,0.0000 50.0000")};
    EXPECT_THROW(colourStages(p), Exception);
}

TEST(FilmStocksLookup, EndsLinesAndNaN) {
    float t[kLutSize];
    for (int i = 0; i < kLutSize; ++i) t[i] = 0.2f + 0.01f * float(i) + 0.0003f * float(i * i);
    EXPECT_EQ(sampleLUT(t, kLutSize, 1.0f), t[63]);
    EXPECT_EQ(sampleLUT(t, kLutSize, 0.0f), t[0]);
    EXPECT_FLOAT_EQ(sampleLUT(t, kLutSize, 0.5f), (t[31] + t[32]) / 2);
    EXPECT_FLOAT_EQ(sampleLUT(t, kLutSize, -1.0f), 2 * t[0] - t[1]);
    EXPECT_FLOAT_EQ(sampleLUT(t, kLutSize, 2.0f), 2 * t[63] - t[62]);
    // A NaN reads the first entry: its index is never made.
    EXPECT_EQ(sampleLUT(t, kLutSize, std::numeric_limits<float>::quiet_NaN()), t[0]);
    EXPECT_EQ(sampleLUT(t, kLutSize, -std::numeric_limits<float>::quiet_NaN()), t[0]);
}

TEST(FilmStocksHue, ConversionsEqualOpenCvHls) {
    cv::Mat colours(1, 0, CV_32FC3);
    std::vector<cv::Vec3f> list;
    for (float r : {0.0f, 0.13f, 0.5f, 0.77f, 1.0f})
        for (float g : {0.0f, 0.31f, 0.5f, 0.92f, 1.0f})
            for (float b : {0.0f, 0.05f, 0.5f, 0.66f, 1.0f}) list.push_back({r, g, b});
    cv::Mat rgbM(1, int(list.size()), CV_32FC3, list.data()), hlsM, back;
    cv::cvtColor(rgbM, hlsM, cv::COLOR_RGB2HLS);
    for (std::size_t i = 0; i < list.size(); ++i) {
        cv::Vec3f const want = hlsM.at<cv::Vec3f>(0, int(i));
        float h, l, s;
        rgb2hls(list[i][0], list[i][1], list[i][2], h, l, s);
        SCOPED_TRACE(::testing::Message() << list[i][0] << "," << list[i][1] << "," << list[i][2]);
        EXPECT_NEAR(l, want[1], 1e-5);
        EXPECT_NEAR(s, want[2], 1e-5);
        if (s > 0) {
            EXPECT_NEAR(std::fmod(h * 360.0f + 360.0f, 360.0f), std::fmod(want[0], 360.0f), 1e-3);
        }
    }
    // Back from HLS.
    std::vector<cv::Vec3f> hlsList;
    for (float h : {0.0f, 0.1f, 0.3f, 0.45f, 0.6f, 0.83f, 0.97f})
        for (float l : {0.1f, 0.5f, 0.8f})
            for (float s : {0.0f, 0.4f, 1.0f}) hlsList.push_back({h * 360.0f, l, s});
    cv::Mat hm(1, int(hlsList.size()), CV_32FC3, hlsList.data());
    cv::cvtColor(hm, back, cv::COLOR_HLS2RGB);
    for (std::size_t i = 0; i < hlsList.size(); ++i) {
        float r, g, b;
        hls2rgb(hlsList[i][0] / 360.0f, hlsList[i][1], hlsList[i][2], r, g, b);
        cv::Vec3f const want = back.at<cv::Vec3f>(0, int(i));
        EXPECT_NEAR(r, want[0], 1e-5) << i;
        EXPECT_NEAR(g, want[1], 1e-5) << i;
        EXPECT_NEAR(b, want[2], 1e-5) << i;
    }
}

TEST(FilmStocksHue, EachBandMovesItsOwnPrimaryAndGreyStays) {
    struct Primary {
        Pixel colour;
        int band;
    };
    for (Primary const& c : {Primary{{0.8f, 0.2f, 0.2f, 1}, 0}, Primary{{0.2f, 0.8f, 0.2f, 1}, 1}, Primary{{0.2f, 0.2f, 0.8f, 1}, 2}}) {
        double h, l, s;
        test::filmstocks::hls(c.colour.r, c.colour.g, c.colour.b, h, l, s);
        Pixel const w = hueBands(float(h));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR((&w.r)[k], k == c.band ? 1.0 : 0.0, 1e-6) << c.band << " " << k;
            Pixel sat{0, 0, 0, 0};
            (&sat.r)[k] = -0.5f;
            Pixel const got = saturate(c.colour, sat);
            double h2, l2, s2;
            test::filmstocks::hls(got.r, got.g, got.b, h2, l2, s2);
            // Its own band halves the saturation; the others leave it.
            EXPECT_NEAR(s2, k == c.band ? s * 0.5 : s, 1e-5) << c.band << " " << k;
            EXPECT_NEAR(l2, l, 1e-6);
        }
    }
    for (float v : {0.0f, 0.3f, 1.0f, 1.7f}) {
        Pixel const grey{v, v, v, 0.5f};
        EXPECT_EQ(saturate(grey, Pixel{1, -1, 0.7f, 0}), grey);
    }
}

TEST(FilmStocksFilter, HighlightsProtectBrightPixels) {
    // Black keeps about 1.12 % of its colour, mid grey about 54.7 %, white all of it.
    EXPECT_NEAR(bandWeight(1.0f, 1.6f, 0.0f), 0.0112, 5e-5);
    EXPECT_NEAR(bandWeight(1.0f, 1.6f, 0.5f), 0.547, 5e-4);
    Pixel const black{0, 0, 0, 1}, grey{0.5f, 0.5f, 0.5f, 1}, white{1, 1, 1, 1}, bright{1.5f, 1.5f, 1.5f, 1};
    Pixel const ink{0, 0, 0, 1};  // a black filter at full opacity: what is left is the protected share
    EXPECT_NEAR(gel(grey, ink, 1.0f).r, 0.5 * 0.547, 3e-4);
    EXPECT_EQ(gel(white, ink, 1.0f), white);
    EXPECT_EQ(gel(bright, ink, 1.0f), bright);  // the CPU protects fully from luminance 1 on
    EXPECT_EQ(gel(black, ink, 1.0f), black);
    // Opacity 0 and no protection leave the pixel alone.
    Pixel const p{0.3f, 0.6f, 0.9f, 0.4f};
    EXPECT_EQ(gel(p, Pixel{0.2f, 0.5f, 0.1f, 0}, 0.0f), p);
    // Full opacity without protection multiplies by the colour.
    Pixel const f = gel(p, Pixel{0.2f, 0.5f, 0.1f, 1}, 0.0f);
    EXPECT_NEAR(f.r, 0.06, 1e-6);
    EXPECT_NEAR(f.g, 0.3, 1e-6);
    EXPECT_NEAR(f.b, 0.09, 1e-6);
    EXPECT_EQ(f.a, 0.4f);
}

struct MatrixCase {
    char const* name;
    Params p;
    double red, green, blue;  // the diagonal
};

MatrixCase const kMatrices[] = {
    {"defaults", {}, 1, 1, 1},
    {"warm", {.ccTemp = 200}, 0.7, 1, 1.3},
    {"cool", {.ccTemp = -200}, 1.3, 1, 0.7},
    {"magenta", {.ccCyanMagenta = 200}, 1.3, 0.7, 1.3},
    {"cyan", {.ccCyanMagenta = -200}, 0.7, 1.3, 1.3},
    {"gainsAndBrightness", {.ccRed = 50, .ccGrn = -20, .ccBlu = 10, .ccBri = -40}, 0.9, 0.48, 0.66},
};

int const matrices = test::cases("FilmStocksMatrix", "Diagonal", kMatrices, [](MatrixCase const& c) {
    StageParams const s = colourStages(c.p);
    double const want[16] = {c.red, 0, 0, 0, 0, c.green, 0, 0, 0, 0, c.blue, 0, 0, 0, 0, 1};
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(s.matrix.m[k], want[k], 1e-6) << k;
    EXPECT_EQ(s.stages, kColourCorrection);
    EXPECT_TRUE(s.matrixOnly);
});

TEST(FilmStocksMatrix, MasterSaturationGreysAfterTheGains) {
    StageParams const s = colourStages(Params{.ccRed = 50, .ccMasSat = -100});
    for (Pixel const& p : {Pixel{0.2f, 0.5f, 0.9f, 1}, Pixel{1, 0, 0, 1}, Pixel{0.3f, 0.3f, 0.7f, 1}}) {
        Pixel const got = transform(s.matrix, p);
        double const grey = 0.299 * p.r * 1.5 + 0.587 * p.g + 0.114 * p.b;
        EXPECT_NEAR(got.r, grey, 1e-6);
        EXPECT_NEAR(got.g, grey, 1e-6);
        EXPECT_NEAR(got.b, grey, 1e-6);
    }
}

TEST(FilmStocksMatrix, GammasAndTheMatrixOnlyCase) {
    StageParams const up = colourStages(Params{.ccMasGam = 100});
    EXPECT_EQ(up.gamma, (Pixel{0, 0, 0, 1}));
    // 2 - 2 x 2 for blue, 2 - 2 x 1.5 for red: below 0, held at the flat curve.
    StageParams const past = colourStages(Params{.ccMasGam = 100, .ccRedGam = 50, .ccBluGam = 100});
    EXPECT_EQ(past.gamma, (Pixel{0, 0, 0, 1}));
    EXPECT_FALSE(up.matrixOnly);
    StageParams const down = colourStages(Params{.ccMasGam = -100, .ccRedGam = 70, .ccGrnGam = -30});
    EXPECT_EQ(down.gamma, (Pixel{2, 2, 2, 1}));
    StageParams const channel = colourStages(Params{.ccMasGam = 20, .ccRedGam = -50});
    EXPECT_NEAR(channel.gamma.r, 2 - 1.2 * 0.5, 1e-6);
    EXPECT_NEAR(channel.gamma.g, 0.8, 1e-6);
    EXPECT_FALSE(colourStages(Params{.ccGrnSat = 10}).matrixOnly);
}

TEST(FilmStocksStageBits, EachGroupTurnsOnItsStage) {
    EXPECT_EQ(colourStages(Params{}).stages, kColourCorrection);
    EXPECT_EQ(colourStages(Params{.bwEnable = true}).stages, kColourCorrection | kBlackAndWhite);
    StageParams const bw = colourStages(Params{.bwEnable = true, .bwRed = 0, .bwGrn = 0, .bwBlu = 0});
    EXPECT_EQ(bw.bw, (Pixel{1, 1, 1, 3}));  // all weights 0: the plain average
    StageParams const w = colourStages(Params{.bwEnable = true, .bwRed = 30, .bwGrn = 60, .bwBlu = 10});
    EXPECT_NEAR(w.bw.a, 1.0, 1e-6);
    // The filter needs an opacity, whatever its colour and highlights.
    EXPECT_EQ(colourStages(Params{.fColor = {0.1f, 0.2f, 0.3f, 1}, .fHighlights = 80}).stages, kColourCorrection);
    StageParams const f = colourStages(Params{.fColor = {0.1f, 0.2f, 0.3f, 0.5f}, .fOpacity = 40, .fHighlights = 80});
    EXPECT_EQ(f.stages, kColourCorrection | kFilter);
    EXPECT_EQ(f.gelColor, (Pixel{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_NEAR(f.gelHighlights, 0.8, 1e-6);
}

}  // namespace
}  // namespace fxx::filmStocksStages_test
