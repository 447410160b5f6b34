// The pixel passes of Depth Map ML on the CPU against their formulas: the normalisation (range and
// absolute forms), the heat map against ColorBrewer's Spectral scheme from its published hex
// colours, the matte extraction, the five output modes (float and 8-bit mattes, each picture read
// at its nearest edge pixel outside its box) and the raw depth's extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "image/CpuEngine.h"
#include "ml/ops/DepthPasses.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::depthPasses_test {
namespace {

using depth::OutputMode;
using test::ImagePtr;

// A one-channel float depth over the box, d(x, y) from the function.
template <class F>
ImagePtr rawDepth(Box const& box, F const& f) {
    ImagePtr d(new Image(
        Image::Descriptor{{box.x1, box.y1}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box}));
    // The function gets frame coordinates, while a row starts at the box's left edge, hence the
    // subtraction of x0.
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) d->row<float>(y)[x - box.x0] = f(x, y);
    return d;
}

ImagePtr rgba(Box const& box) {
    return ImagePtr(new Image(Image::Descriptor{
        {box.x1, box.y1}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box}));
}

// Takes frame coordinates, unlike row, and is meant for float pictures only, since the cast does
// not check the format. The point must lie inside the picture's box.
float const* at(Image const& image, int x, int y) {
    return reinterpret_cast<float const*>(image.pixel(x, y));
}

TEST(DepthNormalization, RangeAndAbsoluteFormsByFormula) {
    auto engine = test::cpuEngine();
    Box const box(2, 1, 14, 9);
    // Over the box this runs from -2.36 at (2, 8) to 2.48 at (13, 1), so the range -1 to 2 is
    // passed at both ends.
    auto const d = [](int x, int y) { return float(x - 6) * 0.37f - float(y) * 0.11f; };
    ImagePtr const raw = rawDepth(box, d);
    struct Case {
        char const* name;
        depth::Normalization n;
    };
    Case const cases[] = {
        {"rising", {-1.0f, 2.0f, 0, false}},
        {"falling (start above end)", {2.0f, -1.0f, 0, false}},
        {"start = end", {0.5f, 0.5f, 0, false}},
        {"absolute, not clamped", {0, 0, 0.1f * 15.0f, true}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr const map = rgba(box);
        depth::normalizeDepth(*engine, raw, *map, c.n);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                double v;
                if (c.n.useAbsolute) {
                    // The product is expected as it is: 2.48 at (13, 1) times 1.5 gives 3.72, well
                    // above 1.
                    v = double(d(x, y)) * c.n.absolute;
                } else if (c.n.end == c.n.start) {
                    // Equal ends have no width to divide by; the whole map is expected to be 0.
                    v = 0;
                } else {
                    // std::clamp needs its bounds in order, so they are sorted for a falling
                    // range. The formula still subtracts the unsorted start: for 2 to -1, a depth
                    // of 1.4 gives (1.4 - 2) / -3 = 0.2, where the rising range gives 0.8.
                    double const lo = std::min(c.n.start, c.n.end), hi = std::max(c.n.start, c.n.end);
                    v = (std::clamp(double(d(x, y)), lo, hi) - c.n.start) / (c.n.end - c.n.start);
                }
                float const* p = at(*map, x, y);
                ASSERT_NEAR(p[0], v, 1e-6) << x << "," << y;
                // Grey must be exact across the three channels, as they carry one value; only its
                // distance from the formula has a tolerance.
                ASSERT_EQ(p[0], p[1]);
                ASSERT_EQ(p[0], p[2]);
                ASSERT_EQ(p[3], 1.0f);
            }
    }
}

// The scheme's published colours, #9e0142 ... #5e4fa2.
Pixel fromHex(char const* hex) {
    // Skips the '#' and reads two hex digits per channel: i = 1 starts at character 3.
    auto const byte = [&](int i) { return std::stoi(std::string(hex + 1 + 2 * i, 2), nullptr, 16); };
    // Rounding to four decimals matters at this tolerance: 0x9e is 158, and 158 / 255 = 0.619608
    // becomes 0.6196, a change of about 8e-6, more than the 1e-6 allowed below.
    auto const four = [](int b) { return float(std::round(b / 255.0 * 10000.0) / 10000.0); };
    return Pixel{four(byte(0)), four(byte(1)), four(byte(2)), 1.0f};
}
char const* const kSpectral[11] = {"#9e0142", "#d53e4f", "#f46d43", "#fdae61", "#fee08b", "#ffffbf",
                                   "#e6f598", "#abdda4", "#66c2a5", "#3288bd", "#5e4fa2"};

TEST(DepthHeatMap, IsTheSpectralSchemeInterpolated) {
    // The table is checked first, so a wrong colour is told apart from a wrong interpolation.
    for (int i = 0; i < 11; ++i) {
        Pixel const want = fromHex(kSpectral[i]), got = depth::heatMapTable()[std::size_t(i)];
        EXPECT_NEAR(got.r, want.r, 1e-6) << i;
        EXPECT_NEAR(got.g, want.g, 1e-6) << i;
        EXPECT_NEAR(got.b, want.b, 1e-6) << i;
    }
    auto engine = test::cpuEngine();
    struct Case {
        float value;
        Pixel want;
    };
    // Eleven colours over 0 to 1 lie 0.1 apart, so 0.05 and 0.95 fall halfway between two
    // neighbours and the plain mean is the expected colour.
    auto const mean = [](Pixel a, Pixel b) { return Pixel{(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, 1}; };
    Case const cases[] = {
        {0.0f, fromHex(kSpectral[0])},  {0.05f, mean(fromHex(kSpectral[0]), fromHex(kSpectral[1]))},
        {0.5f, fromHex(kSpectral[5])},  {0.95f, mean(fromHex(kSpectral[9]), fromHex(kSpectral[10]))},
        {1.0f, fromHex(kSpectral[10])}, {1.7f, fromHex(kSpectral[10])},
        {-0.3f, fromHex(kSpectral[0])},
    };
    // One pixel per case: the width and both loops must follow the number of cases.
    Box const box(0, 0, 7, 1);
    ImagePtr const map = rgba(box);
    for (int x = 0; x < 7; ++x) {
        float* p = map->row<float>(0) + x * 4;
        p[0] = p[1] = p[2] = cases[x].value;
        // An alpha other than 1 goes in, so the check for 1 at the end shows that the pass sets it
        // itself.
        p[3] = 0.5f;
    }
    ImagePtr const coloured = depth::heatMap(*engine, map);
    for (int x = 0; x < 7; ++x) {
        SCOPED_TRACE(cases[x].value);
        float const* p = at(*coloured, x, 0);
        EXPECT_NEAR(p[0], cases[x].want.r, 1e-6);
        EXPECT_NEAR(p[1], cases[x].want.g, 1e-6);
        EXPECT_NEAR(p[2], cases[x].want.b, 1e-6);
        EXPECT_EQ(p[3], 1.0f);
    }
}

// A straight source and mattes of both formats over boxes that do not cover the region: outside
// its box each picture reads its nearest edge pixel.
TEST(DepthComposition, TheFiveModesByFormulaAndTransparentBlackOutsideTheMenu) {
    auto engine = test::cpuEngine();
    Box const region(0, 0, 10, 8);
    // Column 0 and row 7 of the region lie outside the source, and row 0 and columns 8 and 9
    // outside the mattes, so the two pictures need different edge pixels.
    ImagePtr const source = rgba(Box(1, 0, 10, 7));
    for (int y = 0; y < 7; ++y)
        for (int x = 1; x < 10; ++x) {
            float* p = source->row<float>(y) + (x - 1) * 4;
            p[0] = 0.1f * x, p[1] = 0.05f * y, p[2] = 0.3f, p[3] = 0.2f + 0.08f * x;
        }
    Box const mb(0, 1, 8, 8);
    // The pixel (3, 4) is fully opaque for the exact stencil check below; the others stay at or
    // below 0.84.
    ImagePtr const floatMatte =
        rawDepth(mb, [](int x, int y) { return (x == 3 && y == 4) ? 1.0f : 0.1f * x + 0.02f * y; });
    ImagePtr bytes(
        new Image(Image::Descriptor{{10, 8}, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, mb}));
    // The largest ordinary value is 20 * 7 + 7 = 147, so nothing wraps and only (3, 4) holds 255.
    for (int y = mb.y0; y < mb.y1; ++y)
        for (int x = mb.x0; x < mb.x1; ++x) *bytes->pixel(x, y) = std::uint8_t((x == 3 && y == 4) ? 255 : 20 * x + y);

    // The upper bound is exclusive, as in a box: column 9 with bounds 0 and 8 reads column 7.
    auto const clampTo = [](int v, int lo, int hi) { return std::min(std::max(v, lo), hi - 1); };
    for (bool eight : {false, true}) {
        Image const& matte = eight ? *bytes : *floatMatte;
        for (OutputMode mode :
             {OutputMode::BwMatte, OutputMode::AlphaChannel, OutputMode::MultiplyAlpha, OutputMode::ScreenAlpha,
              OutputMode::StencilAlpha, OutputMode::HeatMap, OutputMode::Unlisted}) {
            SCOPED_TRACE(testing::Message() << int(mode) << (eight ? " 8-bit" : " float"));
            ImagePtr const out = rgba(region);
            // The target is filled with 7, a value no mode yields, so a pixel left unwritten
            // fails, even where zeros are expected.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 10; ++x) std::fill_n(out->row<float>(y) + x * 4, 4, 7.0f);
            depth::composeOutput(*engine, mode, *source, matte, *out, region);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 10; ++x) {
                    int const mx = clampTo(x, mb.x0, mb.x1), my = clampTo(y, mb.y0, mb.y1);
                    double const m = eight ? *bytes->pixel(mx, my) / 255.0 : *at(*floatMatte, mx, my);
                    float const* s = at(*source, clampTo(x, 1, 10), clampTo(y, 0, 7));
                    // The alpha modes keep the source's colour unmultiplied, as its alpha is
                    // straight, and replace the fourth value alone.
                    double want[4] = {s[0], s[1], s[2], 0};
                    switch (mode) {
                    case OutputMode::BwMatte: want[0] = want[1] = want[2] = m, want[3] = 1; break;
                    case OutputMode::AlphaChannel: want[3] = m; break;
                    // At (5, 4) the source alpha is 0.6 and the float matte 0.58: multiply gives
                    // 0.348, screen 1 - 0.4 * 0.42 = 0.832 and stencil 0.6 * 0.42 = 0.252.
                    case OutputMode::MultiplyAlpha: want[3] = s[3] * m; break;
                    case OutputMode::ScreenAlpha: want[3] = 1 - (1 - s[3]) * (1 - m); break;
                    case OutputMode::StencilAlpha: want[3] = s[3] * (1 - m); break;
                    // HeatMap and Unlisted both end here: neither is a composition with the matte,
                    // and all four channels must be zero.
                    default: want[0] = want[1] = want[2] = want[3] = 0; break;
                    }
                    float const* o = at(*out, x, y);
                    for (int c = 0; c < 4; ++c) ASSERT_NEAR(o[c], want[c], 1e-6) << x << "," << y << " c" << c;
                }
            if (mode == OutputMode::StencilAlpha) {
                // Exact, not near: byte 255 has to become precisely 1 for the stencil to leave no
                // trace of alpha.
                EXPECT_EQ(at(*out, 3, 4)[3], 0.0f);  // matte 1 (255 too)
            }
        }
    }
}

TEST(DepthExtremes, SmallestAndLargestFromTheirStartsIgnoringNaN) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* name;
        std::vector<float> values;
        float smallest, largest;
    };
    // The search starts at 1,000,000 for the smallest and 0 for the largest, and a start survives
    // when no value passes it. Hence NaN alone gives back both starts, with the smallest above the
    // largest.
    Case const cases[] = {
        {"mixed", {0.5f, -2.0f, 3.0f, nan, 1.0f, 0.25f}, -2.0f, 3.0f},
        {"all negative: the largest stays 0", {-0.5f, -2.0f, -3.0f, -1.0f, -0.75f, -4.0f}, -4.0f, 0.0f},
        {"all beyond 1,000,000: the smallest stays there", {2e6f, 3e6f, 4e6f, 5e6f, 6e6f, 7e6f}, 1e6f, 7e6f},
        {"NaN only", {nan, nan, nan, nan, nan, nan}, 1e6f, 0.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Lays the six values out row by row over a box 3 wide and 2 high that is off the origin:
        // (6, 4) takes index 3 + 1 = 4.
        ImagePtr const d =
            rawDepth(Box(5, 3, 8, 5), [&](int x, int y) { return c.values[std::size_t((y - 3) * 3 + x - 5)]; });
        depth::Extremes const e = depth::rowExtremes(*d);
        EXPECT_EQ(e.smallest, c.smallest);
        EXPECT_EQ(e.largest, c.largest);
    }
}

TEST(DepthExtract, TheMapsFirstChannelWhereTheMapCoversTheRegion) {
    auto engine = test::cpuEngine();
    ImagePtr const map = rgba(Box(0, 0, 6, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            float* p = map->row<float>(y) + x * 4;
            // The 9s in the second and third channels would show at once if the wrong channel were
            // read.
            p[0] = 0.1f * x + y, p[1] = 9, p[2] = 9, p[3] = 1;
        }
    // The matte starts at -1, which the map never holds, so untouched pixels can be recognised.
    ImagePtr const matte = rawDepth(Box(2, 1, 8, 4), [](int, int) { return -1.0f; });
    depth::extractMatte(*engine, *map, *matte, Box(3, 0, 8, 3));
    for (int y = 1; y < 4; ++y)
        for (int x = 2; x < 8; ++x) {
            // The written part is the overlap of three boxes: the region starts at column 3 and
            // ends before row 3, the map ends before column 6, and the matte starts at row 1. That
            // leaves columns 3 to 5 of rows 1 and 2.
            bool const inside = x >= 3 && x < 6 && y < 3;
            // Equality is exact because the value is copied, not computed: (5, 2) holds 2.5 in
            // both.
            EXPECT_EQ(*at(*matte, x, y), inside ? 0.1f * x + y : -1.0f) << x << "," << y;
        }
}

}  // namespace
}  // namespace fxx::depthPasses_test
