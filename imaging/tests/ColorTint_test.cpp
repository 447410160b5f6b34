// The tint rule: HLS conversions against OpenCV's cvtColor, the Normal mode against a direct YIQ
// formula in double, the other modes by their definitions, and the CPU bands against the rule.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "core/Exception.h"
#include "image/CpuEngine.h"
#include "imaging/ColorTint.h"
#include "tests/support/ImageFixture.h"

namespace fxx::ColorTint_test {
namespace {

// Eight fixed colours come first, among them black, white, a grey and the primaries, where hue or
// saturation is undefined or at its limit. The n random ones follow, so colours(500, 1) returns
// 508. A fixed seed repeats the list from run to run, and the alphas vary so that a rule that
// changes alpha is noticed.
std::vector<Pixel> colours(int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    std::vector<Pixel> out = {{0, 0, 0, 1}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, {1, 0, 0, 1}, {0, 1, 0, 0.5f},
                              {0, 0, 1, 0}, {1, 1, 0, 1}, {0.2f, 0.9f, 0.9f, 1}};
    for (int i = 0; i < n; ++i) out.push_back({d(rng), d(rng), d(rng), d(rng)});
    return out;
}

TEST(ColorTint, HslToRgbExactPrimaries) {
    float r, g, b;
    // The arguments are hue, lightness, saturation, in that order despite the function's name,
    // with hue counted in turns from 0 to 1. One third of a turn is pure green.
    hslToRgb(1.0f / 3.0f, 0.5f, 1.0f, r, g, b);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(b, 0.0f);
    hslToRgb(2.0f / 3.0f, 0.5f, 1.0f, r, g, b);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(b, 1.0f);
    // Without saturation the hue must drop out and each channel must equal the lightness exactly,
    // with no rounding left over.
    for (float h : {0.0f, 0.3f, 0.9f}) {
        hslToRgb(h, 0.37f, 0.0f, r, g, b);
        EXPECT_EQ(r, 0.37f);
        EXPECT_EQ(g, 0.37f);
        EXPECT_EQ(b, 0.37f);
    }
}

TEST(ColorTint, HlsConversionsMatchOpenCv) {
    for (Pixel const& c : colours(500, 1)) {
        cv::Mat rgb(1, 1, CV_32FC3, cv::Scalar(c.r, c.g, c.b)), hls, back;
        cv::cvtColor(rgb, hls, cv::COLOR_RGB2HLS);
        cv::Vec3f want = hls.at<cv::Vec3f>(0, 0);
        float h, l, s;
        rgbToHls(c.r, c.g, c.b, h, l, s);
        SCOPED_TRACE(testing::Message() << c.r << " " << c.g << " " << c.b);
        // OpenCV gives the hue of float images in degrees, rgbToHls in turns, hence the factor
        // 360. Its channels are ordered hue, lightness, saturation.
        EXPECT_NEAR(h * 360.0f, want[0], 2e-3);
        EXPECT_NEAR(l, want[1], 1e-6);
        EXPECT_NEAR(s, want[2], 2e-6);
        cv::cvtColor(hls, back, cv::COLOR_HLS2RGB);
        float r, g, b;
        // Fed with OpenCV's values and not with h, l and s from above, so an error in one
        // direction cannot cancel one in the other.
        hslToRgb(want[0] / 360.0f, want[1], want[2], r, g, b);
        cv::Vec3f w = back.at<cv::Vec3f>(0, 0);
        EXPECT_NEAR(r, w[0], 2e-5);
        EXPECT_NEAR(g, w[1], 2e-5);
        EXPECT_NEAR(b, w[2], 2e-5);
    }
}

TEST(ColorTint, NormalModeIsTheYiqFormula) {
    for (Pixel const& colour : colours(40, 2))
        for (Pixel const& p : colours(40, 3))
            for (float o : {0.0f, 0.35f, 1.0f}) {
                double R = colour.r, G = colour.g, B = colour.b;
                double I = 0.595716 * R - 0.274453 * G - 0.321263 * B, Q = 0.211456 * R - 0.522591 * G + 0.311135 * B;
                double Y = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
                // The result is not clamped. Pure red over a black pixel has Y = 0, I = 0.595716
                // and Q = 0.211456, which gives about 0.701 in red and -0.299 in green and blue.
                double t[3] = {Y + 0.9563 * I + 0.6210 * Q, Y - 0.2721 * I - 0.6473 * Q, Y - 1.1070 * I + 1.7046 * Q};
                // tintVector folds the colour and the opacity into one value, so tintPixel needs
                // no separate opacity. The expected result mixes o parts of the tint with 1 - o
                // parts of the pixel.
                Pixel got = tintPixel(kTint_Normal, p, tintVector(kTint_Normal, colour, o));
                EXPECT_NEAR(got.r, t[0] * o + p.r * (1 - o), 2e-6);
                EXPECT_NEAR(got.g, t[1] * o + p.g * (1 - o), 2e-6);
                EXPECT_NEAR(got.b, t[2] * o + p.b * (1 - o), 2e-6);
                EXPECT_EQ(got.a, p.a);
            }
    // A grey colour gives the luma itself.
    Pixel p{0.9f, 0.2f, 0.4f, 0.6f};
    // The vector is written out by hand: no chroma in the first three components and full weight
    // in the last. Y is computed in float, about 0.4321 here, because the comparison is exact.
    Pixel grey = tintPixel(kTint_Normal, p, Pixel{0, 0, 0, 1});
    float y = 0.299f * p.r + 0.587f * p.g + 0.114f * p.b;
    EXPECT_EQ(grey, (Pixel{y, y, y, 0.6f}));
}

TEST(ColorTint, OtherModesByTheirDefinitions) {
    Pixel const colour{0.8f, 0.3f, 0.1f, 1};
    for (Pixel const& p : colours(200, 4)) {
        float ch, cl, cs, ph, pl, ps, r, g, b;
        rgbToHls(colour.r, colour.g, colour.b, ch, cl, cs);
        rgbToHls(p.r, p.g, p.b, ph, pl, ps);
        Pixel t = tintPixel(kTint_Tint, p, tintVector(kTint_Tint, colour, 1.0f));
        // Tint takes hue and saturation from the colour and only the lightness from the pixel.
        // Hue, below, takes the hue alone and keeps the pixel's lightness and saturation.
        hslToRgb(ch, pl, cs, r, g, b);
        EXPECT_EQ(t, (Pixel{r, g, b, p.a}));
        Pixel h = tintPixel(kTint_Hue, p, tintVector(kTint_Hue, colour, 1.0f));
        hslToRgb(ch, pl, ps, r, g, b);
        EXPECT_EQ(h, (Pixel{r, g, b, p.a}));
        EXPECT_EQ(tintPixel(kTint_Lighten, p, tintVector(kTint_Lighten, {1, 1, 1, 1}, 1.0f)), (Pixel{1, 1, 1, p.a}));
        EXPECT_EQ(tintPixel(kTint_Darken, p, tintVector(kTint_Darken, {0, 0, 0, 1}, 1.0f)), (Pixel{0, 0, 0, p.a}));
        // At opacity 0 the five modes must return the pixel exactly, so the mixing may not add
        // rounding.
        for (int mode = 0; mode < 5; ++mode) EXPECT_EQ(tintPixel(mode, p, tintVector(mode, colour, 0.0f)), p);
        // An unknown mode returns the pixel unchanged even at full opacity.
        EXPECT_EQ(tintPixel(7, p, tintVector(7, colour, 1.0f)), p);
    }
    // Lighten keeps channels above the colour.
    EXPECT_EQ(tintPixel(kTint_Lighten, {1.5f, 0.2f, 2, 1}, {1, 1, 1, 1}), (Pixel{1.5f, 1, 2, 1}));
    // A grey colour tints to the pixel's lightness; Hue with a grey colour uses hue 0.
    Pixel p{0.9f, 0.1f, 0.3f, 1};
    // The lightness is the mean of the largest and smallest channel, (0.9 + 0.1) / 2 = 0.5, and
    // the grey colour brings a saturation of 0.
    EXPECT_EQ(tintPixel(kTint_Tint, p, tintVector(kTint_Tint, {0.4f, 0.4f, 0.4f, 1}, 1.0f)), (Pixel{0.5f, 0.5f, 0.5f, 1}));
    float r, g, b, h, l, s;
    rgbToHls(p.r, p.g, p.b, h, l, s);
    hslToRgb(0.0f, l, s, r, g, b);
    // The pixel keeps its own saturation of about 0.8, so hue 0 turns it reddish, near (0.9, 0.1,
    // 0.1), and not grey.
    EXPECT_EQ(tintPixel(kTint_Hue, p, tintVector(kTint_Hue, {0.4f, 0.4f, 0.4f, 1}, 1.0f)), (Pixel{r, g, b, 1}));
}

TEST(ColorTint, CpuBandsApplyTheRuleInsideTheBox) {
    CpuEngine engine;
    // The box reaches beyond both images, so tintImage has to cut it to (-2, 0, 35, 29). That
    // leaves 37 pixels in a row, four groups of eight and a rest of five, which covers the end of
    // a row as well.
    Box const sd(-4, -3, 40, 30), dd(-2, -1, 38, 29), box(-10, 0, 35, 40);
    Image src(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, sd));
    test::fillPattern(src, 5);
    // Black gives Normal no chroma: the grey body, eight pixels at a time like the others.
    for (Pixel const colour : {Pixel{0.2f, 0.7f, 0.5f, 1}, Pixel{0, 0, 0, 1}}) {
        for (int mode = 0; mode < 5; ++mode) {
            test::GuardedImage dst(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dd));
            test::fillPattern(*dst, 6);
            auto before = test::snapshot(*dst);
            Pixel const v = tintVector(mode, colour, 0.6f);
            tintImage(engine, src, *dst, box, mode, v);
            Box const b = box.intersect(sd).intersect(dd);
            for (int y = dd.y0; y < dd.y1; ++y)
                for (int x = dd.x0; x < dd.x1; ++x) {
                    Pixel got = *reinterpret_cast<Pixel const*>(dst->pixel(x, y));
                    if (b.contains(x, y)) {
                        // Equality is exact, so the code for groups of pixels must round just as
                        // tintPixel does for one.
                        ASSERT_EQ(got, tintPixel(mode, *reinterpret_cast<Pixel const*>(src.pixel(x, y)), v));
                    } else {
                        // The snapshot is indexed from the corner of dd with 16 bytes for each
                        // pixel: (35, 0) is in row 1, column 37, so it starts at (40 + 37) * 16 =
                        // 1232.
                        std::size_t i = (std::size_t(y - dd.y0) * dd.width() + (x - dd.x0)) * 16;
                        ASSERT_EQ(std::memcmp(&got, before.data() + i, 16), 0) << "written outside at " << x << "," << y;
                    }
                }
            // The loops above visit only pixels of dd, so writes beyond the image's memory need
            // this check of their own.
            EXPECT_TRUE(dst.guardsIntact());
        }
    }
    // A matte is read as its value in all four components, as a kernel reads it, and keeps the
    // first component of the result.
    Image one(4, 4, Image::kFormat_Float, Image::kChannelMask_A);
    test::fillPattern(one, 9);
    Image tinted(4, 4, Image::kFormat_Float, Image::kChannelMask_A);
    Pixel const v = tintVector(kTint_Hue, {0.2f, 0.7f, 0.5f, 1}, 0.6f);
    tintImage(engine, one, tinted, Box(0, 0, 4, 4), kTint_Hue, v);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            float const m = *reinterpret_cast<float const*>(one.pixel(x, y));
            EXPECT_EQ(*reinterpret_cast<float const*>(tinted.pixel(x, y)), tintPixel(kTint_Hue, {m, m, m, m}, v).r);
        }
    // Pixels that are not floats are refused by the caller's name.
    Image bytes(4, 4, Image::kFormat_UInt8, Image::kChannelMask_RGBA);
    // The failure is recorded only if tintImage returns normally. An exception of another type is
    // not caught here and fails the test through gtest.
    try {
        tintImage(engine, bytes, bytes, Box(0, 0, 4, 4), 0, Pixel{}, "tinter");
        ADD_FAILURE() << "8-bit images were tinted";
    } catch (Exception const& e) {
        // rfind with position 0 can match only at the start of the text, so this tests for the
        // prefix made from the name passed in.
        EXPECT_EQ(std::string(e.what()).rfind("tinter: ", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace fxx::ColorTint_test
