// Colour correction and record blending against their formulas worked in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "effects/keyer_engine/CorvaleInternal.h"
#include "effects/keyer_engine/CorvaleTools.h"

using namespace fxx::corvale;

namespace colour_test {

void defaults(float* set) {
    float const d[12] = {0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    std::memcpy(set, d, sizeof d);
}

// The correction by its meaning: luma and two colour differences, the differences rotated by the
// hue and scaled by the saturation, the luma by the value; then black-to-white levels and a gamma.
std::array<double, 3> correctRef(double r, double g, double b, float const* set) {
    double const Y = 0.30 * r + 0.59 * g + 0.11 * b, U = r - Y, V = b - Y;
    double const co = std::cos(set[0]), si = std::sin(set[0]);
    double const y2 = set[1] * Y, u2 = set[2] * (co * U + si * V), v2 = set[2] * (-si * U + co * V);
    double const rgb[3] = {y2 + u2, y2 - (0.30 * u2 + 0.11 * v2) / 0.59, y2 + v2};
    std::array<double, 3> out{};
    for (int k = 0; k < 3; ++k) {
        double const t = std::clamp(std::trunc(rgb[k]), 0.0, 65535.0);
        double const black = std::trunc(set[3 + k] * 65535.0), white = std::trunc(set[6 + k] * 65535.0);
        double const x = std::clamp(t * (white - black) / 65535.0 + black, 0.0, 65535.0) / 65535.0;
        out[k] = std::clamp(std::pow(x, 1.0 / set[9 + k]) * 65535.0, 0.0, 65535.0);
    }
    return out;
}

}  // namespace colour_test

using namespace colour_test;

TEST(ColourCorrection, MatrixIsTheLumaDifferenceRotation) {
    for (float hue : {0.0f, 0.7f, -2.0f, 3.1f})
        for (float sat : {0.0f, 1.0f, 1.7f})
            for (float val : {0.5f, 1.0f}) {
                float m[9];
                makehsvmatrix(m, hue, sat, val);
                // Apply to the three unit colours and compare with the reference's linear part.
                for (int j = 0; j < 3; ++j) {
                    double const c[3] = {double(j == 0), double(j == 1), double(j == 2)};
                    double const Y = 0.30 * c[0] + 0.59 * c[1] + 0.11 * c[2], U = c[0] - Y, V = c[2] - Y;
                    double const u2 = sat * (std::cos(hue) * U + std::sin(hue) * V);
                    double const v2 = sat * (-std::sin(hue) * U + std::cos(hue) * V);
                    double const ref[3] = {val * Y + u2, val * Y - (0.30 * u2 + 0.11 * v2) / 0.59, val * Y + v2};
                    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[3 * k + j], ref[k], 2e-6) << hue << " " << sat << " " << j << k;
                }
            }
}

TEST(ColourCorrection, SixteenBitAgainstReference) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> v(0, 65535);
    std::vector<pixeli> src(257);
    for (auto& p : src) p = {uint16_t(v(rng)), uint16_t(v(rng)), uint16_t(v(rng)), uint16_t(v(rng))};
    struct Case {
        float set[12];
    } const cases[] = {
        {{0, 1, 1, 0, 0, 0, 1, 1, 1, 2, 1, 1}},
        {{0.5f, 0.9f, 1.3f, 0.1f, 0.0f, 0.05f, 0.9f, 1.0f, 0.8f, 1.0f, 0.45f, 1.8f}},
        {{-1.0f, 1.2f, 0.0f, 0, 0, 0, 0.5f, 1, 1, 1, 1, 1}},
    };
    fixcoef k{};
    for (int threads : {1, 4}) {
        setCorvaleRenderThreads(threads);
        for (auto const& c : cases) {
            std::memcpy(k.fg_colset, c.set, sizeof c.set);
            std::vector<pixeli> dst(src.size());
            fg_colcor(dst.data(), src.data(), int(src.size()), &k);
            for (size_t i = 0; i < src.size(); ++i) {
                auto const ref = correctRef(src[i].r, src[i].g, src[i].b, c.set);
                uint16_t const got[3] = {dst[i].r, dst[i].g, dst[i].b};
                // Single-precision matrix and levels against double: a few code values where a
                // gamma below 1 steepens the curve near black.
                for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], ref[size_t(ch)], 24) << i << " " << ch;
                EXPECT_EQ(dst[i].a, src[i].a);
            }
            // In place gives the same.
            std::vector<pixeli> inplace = src;
            fg_colcor(inplace.data(), inplace.data(), int(inplace.size()), &k);
            EXPECT_EQ(0, std::memcmp(inplace.data(), dst.data(), dst.size() * sizeof(pixeli)));
        }
    }
    setCorvaleRenderThreads(1);
}

TEST(ColourCorrection, KnownValuesAndDefaults) {
    fixcoef k{};
    defaults(k.fg_colset);
    defaults(k.bg_colset);
    k.fg_colset[9] = 2.0f;  // gamma R 2
    pixeli p = {32768, 32768, 32768, 77}, q{};
    fg_colcor(&q, &p, 1, &k);
    EXPECT_EQ(q.r, 46340);
    EXPECT_EQ(q.a, 77);
    defaults(k.fg_colset);
    k.fg_colset[6] = 0.5f;  // white R 0.5
    p = {65535, 0, 0, 0};
    fg_colcor(&q, &p, 1, &k);
    EXPECT_EQ(q.r, 32767);
    // Default settings copy exactly, all eight bytes.
    std::vector<pixeli> src = {{1, 2, 3, 4}, {65535, 0, 65534, 9}}, dst(2, pixeli{7, 7, 7, 7});
    bg_colcor(dst.data(), src.data(), 2, &k);
    EXPECT_EQ(0, std::memcmp(src.data(), dst.data(), 2 * sizeof(pixeli)));
    // The 8-bit form rebuilds its tables and maps every byte to itself with default settings.
    // (Runs of 4-byte pixels: alpha, B, G, R.)
    std::vector<uint64_t> bytes(128), out(128);
    auto* in8 = reinterpret_cast<uint8_t*>(bytes.data());
    for (int v = 0; v < 256; ++v) {
        uint8_t const px[4] = {uint8_t(255 - v), uint8_t(v), uint8_t(v ^ 0x55), uint8_t(v ^ 0xAA)};
        std::memcpy(in8 + 4 * v, px, 4);
    }
    guibg_colcor(reinterpret_cast<unsigned long*>(out.data()), reinterpret_cast<unsigned long*>(bytes.data()), 256, &k);
    EXPECT_EQ(bytes, out);
    // Bad input writes nothing.
    dst.assign(2, pixeli{7, 7, 7, 7});
    fg_colcor(dst.data(), src.data(), 2, nullptr);
    fg_colcor(dst.data(), src.data(), -1, &k);
    fg_colcor(dst.data(), nullptr, 2, &k);
    colcor16(dst.data(), src.data(), 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 65535, 65535, 65535);
    make_sup_color(dst.data(), src.data(), 2, nullptr);
    EXPECT_EQ(dst[0].r, 7);
    EXPECT_EQ(dst[1].a, 7);
}

TEST(ColourCorrection, SpillColour) {
    fixcoef k{};
    // A neutral grey backing copies R, G, B and leaves channel 3.
    for (float& c : k.center) c = 30000.0f;
    std::vector<pixeli> src = {{100, 40000, 200, 1}, {65535, 0, 0, 2}}, dst(2, pixeli{0, 0, 0, 999});
    make_sup_color(dst.data(), src.data(), 2, &k);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dst[size_t(i)].r, src[size_t(i)].r);
        EXPECT_EQ(dst[size_t(i)].g, src[size_t(i)].g);
        EXPECT_EQ(dst[size_t(i)].b, src[size_t(i)].b);
        EXPECT_EQ(dst[size_t(i)].a, 999);
    }
    // A green backing: a pixel straight out from it along -G (u = (0, -1, 0)) has w = (1, 1): it
    // is moved to the point where the ray meets the backing's level plus 2550, clamped.
    k.center[0] = 10000;
    k.center[1] = 50000;
    k.center[2] = 12000;
    std::vector<pixeli> g = {{10000, 20000, 12000, 5}};
    std::vector<pixeli> o(1, pixeli{0, 0, 0, 6});
    make_sup_color(o.data(), g.data(), 1, &k);
    // L = max(e0 / w0, e1 / w1) + 2550 with e = (40000, 38000), w = (1, 1): 42550 down from G.
    EXPECT_EQ(o[0].r, 10000);
    EXPECT_EQ(o[0].g, 50000 - 42550);
    EXPECT_EQ(o[0].b, 12000);
    EXPECT_EQ(o[0].a, 6);
    // Out of range results are clamped rather than wrapped.
    g = {{65535, 0, 65535, 5}};
    make_sup_color(o.data(), g.data(), 1, &k);
    EXPECT_LE(o[0].g, 65535);
}

TEST(RecordBlend, Weightave) {
    fixcoef a{}, b{}, out{};
    initialize_data(&a);
    initialize_data(&b);
    for (float& c : b.center) c = 65535.0f;
    b.bg_color[0] = 65535;
    a.flags = 0x10 | CF_RTPLUS;
    b.flags = 0x8000;
    std::strcpy(a.name0, "first");
    std::strcpy(b.name0, "second");
    a.garbwipe[0] = -1;
    b.garbwipe[0] = 999999;
    a.garbwipe[1] = b.garbwipe[1] = -1;
    a.shape_mid[5] = 100.0f;
    b.shape_mid[5] = 300.0f;
    a.rt_adjust[1] = 0.2f;
    b.rt_adjust[1] = 0.6f;
    a.rtp_adjust[3][2] = 1.0f;
    b.rtp_adjust[3][2] = 3.0f;
    a.grain_level = 2;
    b.grain_level = 3;
    out.bg_color[3] = 4321;
    weightave(&out, &a, &b, 0.5f);
    for (float c : out.center) EXPECT_EQ(c, 32767.5f);
    EXPECT_EQ(out.flags, 0u);
    EXPECT_EQ(out.bg_color[0], 32767);
    EXPECT_EQ(out.bg_color[3], 4321);
    EXPECT_STREQ(out.name0, "first");
    EXPECT_EQ(out.garbwipe[0], 499999);
    EXPECT_EQ(out.garbwipe[1], -1);
    EXPECT_EQ(out.shape_mid[5], 200.0f);
    EXPECT_FLOAT_EQ(out.rt_adjust[1], 0.4f);
    EXPECT_FLOAT_EQ(out.rtp_adjust[3][2], 2.0f);
    EXPECT_EQ(out.grain_level, 2);
    weightave(&out, &a, &b, 1.0f);
    EXPECT_STREQ(out.name0, "first");
    EXPECT_EQ(out.center[0], 65535.0f);
    // Null records, or out the same as an input: nothing.
    fixcoef before = out;
    weightave(&out, nullptr, &b, 0.5f);
    weightave(&out, &a, nullptr, 0.5f);
    EXPECT_EQ(0, std::memcmp(&before, &out, sizeof out));
    weightave(&a, &a, &b, 0.5f);
    EXPECT_EQ(a.flags, 0x10u | CF_RTPLUS);
}
