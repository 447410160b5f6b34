// The classic key against its definition in double precision (ratios from the ray-plane
// reference), the eight installed routines against the key's own loop, and the run loops' masks,
// depths and composite against direct formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "effects/keyer_engine/tests/KeyReference.h"

namespace fxx::ClassicKey_test {
namespace {

using namespace corvale;
using ref::Vec;

// Shapes of one radius each along every axis: a colour straight along an axis meets each shape at
// that radius, so its ratios are radius / distance exactly.
fixcoef uniformRecord(Vec centre, float in, float mid, float out, uint32_t flags) {
    // corvcoef_begin installs a routine in proc16, so the pointer is cleared after it; clearing it
    // first would be undone. The centre is narrowed from double to float and may have a fraction,
    // such as 20000.6.
    fixcoef k{};
    initialize_data(&k);
    for (int i = 0; i < 3; ++i) k.center[i] = float(centre[i]);
    for (int a = 0; a < kAxisCount; ++a) {
        k.shape_in[a] = in;
        k.shape_mid[a] = mid;
        k.shape_out[a] = out;
    }
    k.flags = flags;
    corvcoef_begin(&k);
    k.proc16 = nullptr;  // the key's own loop
    return k;
}

TEST(ClassicKey, BetweenTheShapesTheColourIsPushedOutAndMixed) {
    // Ratios inner 0.5, middle 1.25, outer 1.5 for a colour 10000 above the centre in R.
    fixcoef k = uniformRecord({20000, 30000, 25000}, 5000, 12500, 15000, 0);
    pixeli fg = {30000, 30000, 25000, 65535}, black = {0, 0, 0, 0}, out{};
    key_npm_pixel(&fg, &fg, &black, &out, &k);
    // s = 0.5; P = (35000, 30000, 25000); matte (0.5 / 0.75) x 65535.
    EXPECT_NEAR(out.r, 17500, 1);
    // The colour is mixed by s and not by the matte: 35000 x 0.5 = 17500 and 30000 x 0.5 = 15000,
    // where the matte of two thirds would have given 23333 and 20000.
    EXPECT_NEAR(out.g, 15000, 1);
    EXPECT_NEAR(out.b, 12500, 1);
    // 65535 divides by 3, so two thirds of it is exactly 43690 and no tolerance is needed.
    EXPECT_EQ(out.a, 43690);
    pixeli status{};
    key_npm_status(&fg, &status, &k);
    EXPECT_EQ(status.r, 0);
    EXPECT_EQ(status.g, 0);
    EXPECT_NEAR(status.b, 32767, 1);
    EXPECT_EQ(status.a, 43690);
    // Without background the pushed colour alone.
    k.flags = CF_NOBG;
    // The flag is read at the call, so changing it after corvcoef_begin takes effect here. With
    // CF_NOBG no replacement is needed, hence the null; red stays at 35000 and is not scaled by s,
    // while the matte is unchanged.
    key_npm_pixel(&fg, &fg, nullptr, &out, &k);
    EXPECT_NEAR(out.r, 35000, 1);
    EXPECT_EQ(out.g, 30000);
    EXPECT_EQ(out.a, 43690);
}

TEST(ClassicKey, CentreInsideAndOutside) {
    // The centre falls between two codes: 20000 lies 0.6 below it and 20001 lies 0.4 above, and
    // both must come out fully clear.
    fixcoef k = uniformRecord({20000.6, 30000, 25000}, 5000, 12500, 15000, 0);
    pixeli black = {0, 0, 0, 0}, out{}, status{};
    struct Case {
        pixeli c;
        pixeli want;
        pixeli wantStatus;
    } const cases[] = {
        {{20000, 30000, 25000, 7}, {0, 0, 0, 0}, {0, 0, 0, 0}},                               // the centre
        {{20001, 30000, 25000, 7}, {0, 0, 0, 0}, {0, 0, 0, 0}},                               // inside inner
        {{20000, 30000, 45000, 7}, {20000, 30000, 45000, 65535}, {0, 65535, 65535, 65535}},  // outside outer
    };
    // The third case lies 20000 from the centre in blue, giving an outer ratio of 15000 / 20000 =
    // 0.75, below 1 and so outside. The input alpha of 7 must not show up in the results.
    for (Case const& c : cases) {
        key_npm_pixel(&c.c, &c.c, &black, &out, &k);
        EXPECT_EQ(out.r, c.want.r);
        EXPECT_EQ(out.g, c.want.g);
        EXPECT_EQ(out.b, c.want.b);
        EXPECT_EQ(out.a, c.want.a);
        key_npm_status(&c.c, &status, &k);
        EXPECT_EQ(status.g, c.wantStatus.g);
        EXPECT_EQ(status.b, c.wantStatus.b);
        EXPECT_EQ(status.a, c.wantStatus.a);
    }
    // One unit from the centre is not the centre: with no shapes it passes unchanged.
    fixcoef fresh{};
    initialize_data(&fresh);
    fresh.center[0] = 1000;
    corvcoef_begin(&fresh);
    // With radius 0, a colour one unit away has ratio 0 / 1 = 0 and counts as outside. At the
    // centre itself the distance is 0 and the ratio would be 0 / 0, so that colour needs its own
    // answer: alpha 0.
    pixeli oneOff = {1001, 0, 0, 0}, centre = {1000, 0, 0, 0};
    key_npm_pixel(&oneOff, &oneOff, &black, &out, &fresh);
    EXPECT_EQ(out.r, 1001);
    EXPECT_EQ(out.a, 65535);
    key_npm_pixel(&centre, &centre, &black, &out, &fresh);
    EXPECT_EQ(out.a, 0);
    pixeli x3{}, s3{};
    key_npm3(&centre, &x3, &s3, &fresh);
    EXPECT_EQ(x3.a, 0);
    EXPECT_EQ(s3.b, 0);
    EXPECT_EQ(s3.a, 0);
}

TEST(ClassicKey, MatchesTheRayPlaneDefinition) {
    std::mt19937 rng(17);
    for (uint32_t flags : {0u, CF_NOBG}) {
        Vec centre = {12000.4, 50000.7, 9000.2};
        fixcoef k = ref::randomRecord(rng, centre, flags);
        corvcoef_begin(&k);
        k.proc16 = nullptr;
        int compared = 0;
        for (int i = 0; i < 6000; ++i) {
            pixeli c = ref::randomPixel(rng, centre, 22000);
            pixeli repl = ref::randomPixel(rng, {30000, 30000, 30000}, 30000);
            ref::Keyed want = ref::classicKey(k, {double(c.r), double(c.g), double(c.b)},
                                              {double(repl.r), double(repl.g), double(repl.b)}, flags & CF_NOBG);
            // Next to a region boundary, single and double precision can fall on different sides,
            // and a tolerance of 1 would then mean nothing.
            if (want.nearBoundary) continue;
            ++compared;
            pixeli out{};
            ASSERT_EQ(corvproc(&c, nullptr, &c, &repl, nullptr, &out, 1, &k), 1);
            EXPECT_NEAR(out.r, want.r, 1) << i;
            EXPECT_NEAR(out.g, want.g, 1) << i;
            EXPECT_NEAR(out.b, want.b, 1) << i;
            EXPECT_NEAR(out.a, want.a, 1) << i;
            // The float key decides on the same 16-bit colour and keeps its colour unclamped.
            pixelf cf = {float(c.r), float(c.g), float(c.b), 0}, rf = {float(repl.r), float(repl.g), float(repl.b), 0};
            pixelf of{};
            super_key_npm(&cf, &cf, &rf, &of, &k);
            ref::Keyed wantFloat = ref::classicKey(k, {double(c.r), double(c.g), double(c.b)},
                                                   {double(repl.r), double(repl.g), double(repl.b)}, flags & CF_NOBG, true);
            EXPECT_NEAR(of.r, wantFloat.r, 1.0) << i;
            EXPECT_NEAR(of.g, wantFloat.g, 1.0) << i;
            EXPECT_NEAR(of.b, wantFloat.b, 1.0) << i;
            EXPECT_NEAR(of.a, wantFloat.a, 1.0) << i;
        }
        // Guards against the skip above emptying the comparison: more than 5000 of the 6000 pixels
        // must have been compared.
        EXPECT_GT(compared, 5000);
    }
}

// The eight routines against the key's loop over the same record, on random shapes around an
// integer backing, with the key (gate) the foreground itself and a separate gate.
TEST(ClassicKey, InstalledRoutinesEqualTheLoop) {
    std::mt19937 rng(23);
    int const n = 4000;
    for (uint32_t flags = 0; flags < 8; ++flags) {
        // Bits 4, 2 and 1 of the counter choose the three flags, so 5 stands for CF_CLASSIC1 with
        // CF_EXTMASK, and the eight values cover each combination once.
        uint32_t f = ((flags & 4) ? CF_CLASSIC1 : 0) | ((flags & 2) ? CF_NOBG : 0) | ((flags & 1) ? CF_EXTMASK : 0);
        Vec centre = {9000, 52000, 14000};
        fixcoef k = ref::randomRecord(rng, centre, f);
        corvcoef_begin(&k);
        corvproc16_t routine = k.proc16;
        ASSERT_NE(routine, nullptr);
        std::vector<pixeli> fg(n), gate(n), repl(n), mask(n), a(n), b(n);
        for (int i = 0; i < n; ++i) {
            fg[i] = ref::randomPixel(rng, centre, 20000);
            // Every third gate pixel is drawn on its own, so a routine that took its key from the
            // foreground would be caught there; the others match the foreground.
            gate[i] = i % 3 ? fg[i] : ref::randomPixel(rng, centre, 20000);
            repl[i] = ref::randomPixel(rng, {30000, 30000, 30000}, 30000);
            mask[i] = {0, uint16_t(i % 5 == 0 ? 65535 : (rng() & 0xffff)), 0, 0};
        }
        for (bool separate : {false, true}) {
            pixeli* g = separate ? gate.data() : fg.data();
            pixeli* m = (f & CF_EXTMASK) ? mask.data() : nullptr;
            routine(fg.data(), g, repl.data(), m, a.data(), n, &k);
            // Only the copy loses its routine; k keeps proc16 for the calls that follow.
            fixcoef loop = k;
            loop.proc16 = nullptr;
            ASSERT_EQ(corvproc(fg.data(), nullptr, g, repl.data(), m, b.data(), n, &loop), 1);
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(a[i].r, b[i].r, 1) << std::hex << f << std::dec << " pixel " << i;
                EXPECT_NEAR(a[i].g, b[i].g, 1) << i;
                EXPECT_NEAR(a[i].b, b[i].b, 1) << i;
                EXPECT_NEAR(a[i].a, b[i].a, 1) << i;
            }
        }
        // A mask of 65535 holds a pixel out in every routine, graded or not.
        pixeli held = {0, 65535, 0, 0}, out = {1, 1, 1, 1};
        pixeli c = {40000, 10000, 40000, 0};
        // The mask is handed over even when the record lacks CF_EXTMASK. Unlike corvproc2x2_1_1_0,
        // which leaves a fully masked pixel as it was, these routines write zeros, so the marker
        // of ones must go.
        routine(&c, &c, &c, &held, &out, 1, &k);
        EXPECT_EQ(out.r + out.g + out.b + out.a, 0);
    }
}

TEST(ClassicKey, RunLoopsMasksAndDepths) {
    fixcoef k = uniformRecord({20000, 30000, 25000}, 5000, 12500, 15000, CF_EXTMASK);
    pixeli fg[2] = {{30000, 30000, 25000, 0}, {30000, 30000, 25000, 0}};
    pixeli black[2] = {};
    pixeli mask[2] = {{0, 32768, 0, 0}, {0, 65535, 0, 0}};
    pixeli out[2];
    ASSERT_EQ(corvproc(fg, nullptr, fg, black, mask, out, 2, &k), 1);
    // 43690 x 32767 / 65535 is about 21844.67 and the cast cuts it to 21844. The second pixel's
    // mask of 65535 clears the colour as well as the alpha.
    EXPECT_EQ(out[0].a, uint16_t(43690.0f * (32767.0f / 65535.0f)));
    EXPECT_EQ(out[1].a, 0);
    EXPECT_EQ(out[1].r, 0);

    // 8 bits: widened by 257, narrowed to the high byte; the mask scales the alpha byte.
    fixcoef fresh{};
    initialize_data(&fresh);
    fresh.center[0] = 1000;
    corvcoef_begin(&fresh);
    pixel_bgr8 in8[2] = {{128, 255, 0}, {10, 20, 30}};
    pixel_bgr8 zero8[2] = {};
    pixel_bgr8 out8[2];
    uint8_t alpha[2];
    ASSERT_EQ(corvproc_8(in8, nullptr, in8, zero8, nullptr, out8, alpha, 2, &fresh), 1);
    // 128 x 257 = 32896, whose high byte is 128 again, so widening and narrowing return each byte
    // unchanged. The initialisers of pixel_bgr8 list blue first.
    EXPECT_EQ(out8[0].b, 128);
    EXPECT_EQ(out8[0].g, 255);
    EXPECT_EQ(out8[0].r, 0);
    EXPECT_EQ(alpha[0], 255);
    fresh.flags = CF_EXTMASK;
    pixel_bgr8 mask8[2] = {{0, 128, 0}, {0, 0, 0}};
    ASSERT_EQ(corvproc_8(in8, nullptr, in8, zero8, mask8, out8, alpha, 2, &fresh), 1);
    EXPECT_EQ(alpha[0], uint8_t(255.0f * (127.0f / 255.0f)));
    EXPECT_EQ(alpha[1], 255);

    // Floats: the mask scales alpha with no shortcut.
    pixelf ff[1] = {{30000, 30000, 25000, 0}}, fb[1] = {}, fm[1] = {{0, 16384, 0, 0}}, fo[1];
    ASSERT_EQ(super_corvproc(ff, nullptr, ff, fb, fm, fo, 1, &k), 1);
    // 49151 x 43690 / 65535 is about 32767.33; the tight tolerance shows that the fraction
    // survives.
    EXPECT_NEAR(fo[0].a, (65535.0 - 16384) * (0.5 / 0.75 * 65535) / 65535, 0.05);
}

TEST(ClassicKey, ProcdVariantsAndStatusRun) {
    fixcoef k = uniformRecord({20000, 30000, 25000}, 5000, 12500, 15000, 0);
    k.bg_color[0] = 1000;
    k.bg_color[1] = 2000;
    k.bg_color[2] = 3000;
    pixeli p[1] = {{30000, 30000, 25000, 0}}, out[1], want{};
    // This is the same colour as the record's bg_color, because corvproc_procd takes no
    // replacement and uses the record's colour in its place.
    pixeli repl = {1000, 2000, 3000, 0};
    key_npm_pixel(p, p, &repl, &want, &k);
    EXPECT_EQ(corvproc_procd(p, out, 1, &k), 0);
    EXPECT_EQ(out[0].r, want.r);
    EXPECT_EQ(out[0].a, want.a);
    // Without background for the call's duration, flags restored after.
    k.flags = CF_EXTMASK | CF_SOLIDBG;
    EXPECT_EQ(corvproc_procd_nm(p, out, 1, &k), 1);
    EXPECT_EQ(k.flags, CF_EXTMASK | CF_SOLIDBG);
    EXPECT_NEAR(out[0].r, 35000, 1);
    pixeli status[1];
    corvstatproc(p, nullptr, nullptr, nullptr, status, 1, &k);
    EXPECT_EQ(status[0].a, 43690);
    pixeli x3, s3;
    key_npm3(p, &x3, &s3, &k);
    EXPECT_NEAR(x3.r, 35000, 1);
    EXPECT_EQ(x3.a, 43690);
    EXPECT_NEAR(s3.b, 32767, 1);
}

TEST(ClassicKey, CompositeByForegroundAlpha) {
    std::mt19937 rng(4);
    int const n = 1000;
    std::vector<pixeli> fg(n), bg(n);
    for (int i = 0; i < n; ++i) {
        // A third of the pixels are opaque, a third clear and the rest random, so the exact ends
        // of the mix are met as well as its middle.
        fg[i] = {uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(i % 3 == 0 ? 65535 : (i % 3 == 1 ? 0 : rng()))};
        bg[i] = {uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
    }
    for (int threads : {1, 4}) {
        setCorvaleRenderThreads(threads);
        std::vector<pixeli> out = fg;
        ASSERT_EQ(corvcomposite(out.data(), bg.data(), n), 1);
        for (int i = 0; i < n; ++i) {
            uint64_t a = fg[i].a;
            // The weights add up to 65537. For a = 65535 the sum is 65536 f + b, and the shift
            // drops b, leaving f; for a = 0 it is f + 65536 b, leaving b. With f = b = 65535 the
            // result is 65535 and still fits 16 bits.
            auto mix = [a](uint64_t f, uint64_t b) { return ((a + 1) * f + (65536 - a) * b) >> 16; };
            EXPECT_EQ(out[i].r, mix(fg[i].r, bg[i].r));
            EXPECT_EQ(out[i].g, mix(fg[i].g, bg[i].g));
            EXPECT_EQ(out[i].b, mix(fg[i].b, bg[i].b));
            EXPECT_EQ(out[i].a, fg[i].a);
            if (a == 65535) {
                EXPECT_EQ(out[i].r, fg[i].r);
            } else if (a == 0) {
                EXPECT_EQ(out[i].r, bg[i].r);
            }
        }
    }
    // The thread count outlives the test, so it is put back to 1 for those that follow.
    setCorvaleRenderThreads(1);
}

}  // namespace
}  // namespace fxx::ClassicKey_test
