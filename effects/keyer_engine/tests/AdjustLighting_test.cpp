// Adjust Lighting: the weight curve, the simulated background and foreground on an unevenly lit
// plate against the relation foreground = backing + (pixel - light) where the weight is 1 (the
// weight from a double-precision hue and chroma distance), the sampled grid against 3 x 3 means,
// and the frames it must leave alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effects/keyer_engine/tests/Plates.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::AdjustLighting_test {
namespace {

using namespace corvale;

TEST(AdjustLighting, WeightFallsFromOneToZeroBetweenASixthAndFiveSixths) {
    for (double d = 0; d <= 1.5; d += 1.0 / 96) {
        double const want = d <= 1.0 / 6 ? 1 : (d >= 5.0 / 6 ? 0 : 1.25 - 1.5 * d);
        ASSERT_NEAR(adjustLightingWeight(float(d)), want, 1e-6) << d;
    }
    setCorvaleAdjustLightingOuterGridBoundry(15);
    EXPECT_EQ(getCorvaleAdjustLightingOuterGridBoundry(), 10);
    setCorvaleAdjustLightingOuterGridBoundry(-3);
    EXPECT_EQ(getCorvaleAdjustLightingOuterGridBoundry(), 0);
    setCorvaleAdjustLightingOuterGridBoundry(5);
}

// A green plate lit from 60 % on the left to 100 % on the right.
plates::Plate litPlate(int w, int h) {
    uint16_t const green[3] = {6000, 48000, 9000};
    auto p = plates::greenPlate(w, h, green, 150, 21);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t const i = size_t(y) * w + x;
            if (p.region[i] != plates::Backing) continue;
            double const light = 0.6 + 0.4 * x / (w - 1);
            p.px[i] = {uint16_t(p.px[i].r * light), uint16_t(p.px[i].g * light), uint16_t(p.px[i].b * light), 65535};
        }
    return p;
}

// Distance of a colour from the backing in hue (sixths of a turn) and relative chroma.
double hueChromaDistance(pixeli const& p, int const c[3]) {
    auto chroma = [](double r, double g, double b, double& ch, double& h) {
        double const u = (g + b - 2 * r) * 0.70710677, v = (b - g) * 0.70710677;
        ch = std::min(1.0, std::sqrt(u * u + v * v));
        h = std::atan2(u, v) / (2 * M_PI);
    };
    double chb, hb, ch, h;
    chroma(c[0] / 65535.0, c[1] / 65535.0, c[2] / 65535.0, chb, hb);
    chroma(p.r / 65535.0, p.g / 65535.0, p.b / 65535.0, ch, h);
    if (h - hb > 0.5) h -= 1;
    if (hb - h > 0.5) h += 1;
    double const s = chb >= 0.05 ? 1 / chb : 1, o = chb >= 0.05 ? 1 : chb;
    return std::hypot(6 * h - 6 * hb, std::min(1.0, ch) * s - o);
}

TEST(AdjustLighting, SimulatedForegroundIsTheBackingPlusThePixelLessTheLight) {
    int const w = 160, h = 120;
    auto plate = litPlate(w, h);
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 6000, k.center[1] = 48000, k.center[2] = 9000;
    k.adjust_strength = 40000;  // lenient enough to take the dim side of the backing as backing
    std::vector<pixeli> fg(plate.px.size()), bg(plate.px.size());
    setCorvaleRenderThreads(4);
    generateAdjustLightingSimulatedFG(plate.px.data(), fg.data(), w, h, &k, nullptr);
    generateAdjustLightingSimulatedBG(plate.px.data(), bg.data(), w, h, &k, nullptr);
    setCorvaleRenderThreads(1);
    std::vector<pixeli> fg1(plate.px.size());
    generateAdjustLightingSimulatedFG(plate.px.data(), fg1.data(), w, h, &k, nullptr);
    ASSERT_EQ(std::memcmp(fg.data(), fg1.data(), sizeof(pixeli) * fg.size()), 0);
    int const c[3] = {6000, 48000, 9000};
    int full = 0;
    double spreadIn = 0, spreadOut = 0;
    for (size_t i = 0; i < fg.size(); ++i) {
        ASSERT_EQ(fg[i].a, 65535);
        ASSERT_EQ(bg[i].a, 65535);
        // The weight of the pixel's distance from the backing in hue and relative chroma.
        double const d = hueChromaDistance(plate.px[i], c);
        double const wgt = d <= 1.0 / 6 ? 1 : (d >= 5.0 / 6 ? 0 : 1.25 - 1.5 * d);
        full += wgt == 1;
        if (wgt == 0) {
            ASSERT_EQ(std::memcmp(&fg[i], &plate.px[i], 6), 0) << i;
            continue;
        }
        for (int ch = 0; ch < 3; ++ch) {
            double const p = (&plate.px[i].r)[ch], S = (&bg[i].r)[ch];
            double const want = std::clamp(wgt * (c[ch] - S) + p, 0.0, 65535.0);
            ASSERT_NEAR((&fg[i].r)[ch], want, 1.5) << i << " channel " << ch;
        }
        if (plate.region[i] == plates::Backing) {
            spreadIn = std::max(spreadIn, std::fabs(plate.px[i].g - 48000.0));
            spreadOut = std::max(spreadOut, std::fabs(fg[i].g - 48000.0));
        }
    }
    EXPECT_GT(full, int(fg.size() / 4));
    // The light is evened out: the backing's green varies by 40 % before and far less after.
    EXPECT_GT(spreadIn, 15000);
    EXPECT_LT(spreadOut, spreadIn * 0.6);
}

TEST(AdjustLighting, GridCellsAreThreeByThreeMeans) {
    int const w = 90, h = 70;
    auto plate = litPlate(w, h);
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 6000, k.center[1] = 48000, k.center[2] = 9000;
    k.adjust_grid = 12;
    k.adjust_strength = 40000;
    std::vector<pixeli> grid(13 * 13, pixeli{1, 1, 1, 1});
    generateAdjustLightingSimulatedFG(plate.px.data(), nullptr, w, h, &k, grid.data());
    // Cell (0, 0) sits at (5, 5), cell (row 12, column 0) at (5, h - 1 - 5): backing samples.
    auto mean = [&](int x, int y, int c) {
        double s = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) s += (&plate.px[size_t((y + dy) * w + x + dx)].r)[c];
        return std::trunc(s / 9);
    };
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ((&grid[0].r)[c], mean(5, 5, c));
        EXPECT_EQ((&grid[12].r)[c], mean(5, int((h - 1) / 12.0f * 12) - 5, c));  // column 0 first
    }
    EXPECT_EQ(grid[0].a, 65535);
}

TEST(AdjustLighting, FramesItLeavesAlone) {
    int const w = 40, h = 30;
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 6000, k.center[1] = 48000, k.center[2] = 9000;
    // Grid size 0, and a frame with no backing sample: copies in both modes.
    std::vector<pixeli> red(size_t(w * h), pixeli{50000, 8000, 7000, 123}), out(red.size());
    for (int mode : {0, 1}) {
        generateAdjustLightingSimulated(red.data(), out.data(), w, h, 12, 2550, &k, nullptr, mode);
        ASSERT_EQ(std::memcmp(out.data(), red.data(), sizeof(pixeli) * red.size()), 0) << mode;
        generateAdjustLightingSimulated(red.data(), out.data(), w, h, 0, 2550, &k, nullptr, mode);
        ASSERT_EQ(std::memcmp(out.data(), red.data(), sizeof(pixeli) * red.size()), 0) << mode;
    }
    // Frames one pixel wide or high: the grid has no extent on that axis, whose position is 0;
    // a column and a row of the same pixels come out the same.
    k.adjust_strength = 40000;
    std::vector<pixelf> line(60), column(60), row(60);
    for (size_t i = 0; i < line.size(); ++i) {
        float const light = 0.6f + 0.4f * float(i) / float(line.size() - 1);
        line[i] = {6000 * light, 48000 * light, 9000 * light, 65535};
    }
    generateAdjustLightingSimulatedFG_Float(line.data(), column.data(), 1, 60, &k, nullptr, 65535.0f);
    generateAdjustLightingSimulatedFG_Float(line.data(), row.data(), 60, 1, &k, nullptr, 65535.0f);
    EXPECT_EQ(std::memcmp(column.data(), row.data(), sizeof(pixelf) * row.size()), 0);
    for (auto const& p : column) ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && p.a == 65535.0f);
    EXPECT_LT(std::fabs(column[0].g - column[59].g), std::fabs(line[0].g - line[59].g) * 0.6);
    // Bad arguments write nothing.
    std::vector<pixelf> in(16, pixelf{1, 2, 3, 4}), o(16, pixelf{9, 9, 9, 9});
    generateAdjustLightingSimulatedFG_Float(in.data(), o.data(), 4, 4, &k, nullptr, 0.0f);
    generateAdjustLightingSimulatedFG_Float(in.data(), o.data(), 4, 4, nullptr, nullptr, 65535.0f);
    generateAdjustLightingSimulatedBG_Float(nullptr, o.data(), 4, 4, &k, nullptr, 65535.0f);
    generateAdjustLightingSimulated(nullptr, nullptr, 4, 4, 12, 2550, &k, nullptr, 0);
    for (auto const& p : o) ASSERT_EQ(p.r, 9);
}

}  // namespace
}  // namespace fxx::AdjustLighting_test
