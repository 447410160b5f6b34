// The RT and RT Plus keys against their geometric definitions in double precision (the hue
// distance as the chroma offset from the backing towards grey; RT Plus heights along the hue line
// at the hexagon centre), their defaults around a backing, and the edits of their adjustments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/Mutex.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::Algorithms_test {
namespace {

using namespace corvale;

struct Chroma {
    double u, v;
};
// Chroma of a colour on 0..65535, normalised: its offset from the grey axis.
Chroma chroma(double r, double g, double b) {
    r /= 65535, g /= 65535, b /= 65535;
    return {(-2 * r + g + b) / std::sqrt(6.0), (b - g) / std::sqrt(2.0)};
}

// How far a colour's chroma lies from the backing's, along the line from the backing to grey.
double hueDistance(fixcoef const& k, double r, double g, double b) {
    Chroma B = chroma(k.center[0], k.center[1], k.center[2]), P = chroma(r, g, b);
    double len = std::hypot(B.u, B.v);
    return ((P.u - B.u) * -B.u + (P.v - B.v) * -B.v) / len;
}

fixcoef begun(float r, float g, float b, uint32_t flags) {
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = r;
    k.center[1] = g;
    k.center[2] = b;
    k.flags = flags;
    {
        Mutex::ScopedLock lock(corvaleLock());
        g_corvRt()->initialize(&k);
        g_corvRtPlus()->initialize(&k);
    }
    corvcoef_begin(&k);
    return k;
}

TEST(RtKey, MatchesTheHueLineDefinition) {
    fixcoef k = begun(8000, 52000, 12000, CF_RT);
    k.rt_adjust[0] = 0.1f;
    k.rt_adjust[1] = 0.5f;
    k.rt_adjust[2] = 0.7f;
    Mutex::ScopedLock lock(corvaleLock());
    corvcoef_begin(&k);
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> channel(0, 65535);
    int const n = 5000;
    std::vector<pixeli> fg(n), repl(n), out(n);
    for (int i = 0; i < n; ++i) {
        fg[i] = {uint16_t(channel(rng)), uint16_t(channel(rng)), uint16_t(channel(rng)), 0};
        repl[i] = {uint16_t(channel(rng)), uint16_t(channel(rng)), uint16_t(channel(rng)), 0};
    }
    ASSERT_EQ(corvproc(fg.data(), nullptr, fg.data(), repl.data(), nullptr, out.data(), n, &k), 1);
    int checked = 0;
    for (int i = 0; i < n; ++i) {
        double d = hueDistance(k, fg[i].r, fg[i].g, fg[i].b);
        double E = std::clamp((d - 0.1) / 0.4, 0.0, 1.0) * 65535;
        if (E == 0) {
            EXPECT_EQ(out[i].a, 0) << i;
        }
        if (E < 1) continue;
        ++checked;
        double J = std::clamp(65536 - 65535 * (d - 0.1) / 0.6, 0.0, 65535.0) / 65535;
        double const f[3] = {double(fg[i].r), double(fg[i].g), double(fg[i].b)};
        double const R[3] = {double(repl[i].r), double(repl[i].g), double(repl[i].b)};
        uint16_t const got[3] = {out[i].r, out[i].g, out[i].b};
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(got[j], std::trunc(std::clamp(f[j] + (R[j] - k.center[j]) * J, 0.0, 65535.0)), 1) << i;
        EXPECT_NEAR(out[i].a, std::trunc(E), 1) << i;
    }
    EXPECT_GT(checked, 1000);
    // The record's own object keys one pixel as the run does.
    pixeli one{};
    key_npm_pixel(&fg[7], &fg[7], &repl[7], &one, &k);
    EXPECT_EQ(one.a, out[7].a);
    EXPECT_EQ(one.r, out[7].r);
    corvcoef_finish(&k);
}

TEST(RtKey, GreyIsOpaqueAndKeptAfterInitialising) {
    for (uint32_t flags : {CF_RT, CF_RTPLUS}) {
        fixcoef k = begun(3000, 60000, 9000, flags);
        Mutex::ScopedLock lock(corvaleLock());
        corvcoef_begin(&k);
        pixeli grey[3] = {{20000, 20000, 20000, 0}, {40000, 40000, 40000, 0}, {65535, 65535, 65535, 0}};
        pixeli black[3] = {};
        pixeli out[3];
        k.proc16(grey, grey, black, nullptr, out, 3, &k);
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(out[i].a, 65534) << flags;
            EXPECT_NEAR(out[i].r, grey[i].r, 1) << flags;
            EXPECT_NEAR(out[i].g, grey[i].g, 1) << flags;
            EXPECT_NEAR(out[i].b, grey[i].b, 1) << flags;
        }
        // Near the backing (outside the tolerance) it is backing.
        pixeli nearBacking = {3010, 59990, 9005, 0}, o{};
        k.proc16(&nearBacking, &nearBacking, black, nullptr, &o, 1, &k);
        EXPECT_EQ(o.a, 0) << flags;
        EXPECT_EQ(o.r + o.g + o.b, 0) << flags;
        corvcoef_finish(&k);
    }
}

TEST(RtKey, AFreshRecordPassesEveryPixel) {
    for (uint32_t flags : {CF_RT, CF_RTPLUS, 0u}) {
        fixcoef k{};
        initialize_data(&k);
        k.flags = flags;
        Mutex::ScopedLock lock(corvaleLock());
        corvcoef_begin(&k);
        std::mt19937 rng(1);
        for (int i = 0; i < 500; ++i) {
            pixeli p = {uint16_t(rng() | 1), uint16_t(rng()), uint16_t(rng()), 0}, black = {}, out{};
            k.proc16(&p, &p, &black, nullptr, &out, 1, &k);
            EXPECT_NEAR(out.r, p.r, 1) << flags;
            EXPECT_NEAR(out.g, p.g, 1) << flags;
            EXPECT_NEAR(out.b, p.b, 1) << flags;
            EXPECT_EQ(out.a, 65535) << flags;
        }
        corvcoef_finish(&k);
    }
}

TEST(RtKey, MasksAndZeroSpans) {
    fixcoef k = begun(3000, 60000, 9000, CF_RT | CF_EXTMASK);
    Mutex::ScopedLock lock(corvaleLock());
    corvcoef_begin(&k);
    pixeli grey = {30000, 30000, 30000, 0}, black = {}, held = {0, 65535, 0, 0}, half = {0, 32768, 0, 0}, out{};
    corvproc_rt_extmask(&grey, &grey, &black, &held, &out, 1, &k);
    EXPECT_EQ(out.a, 0);
    EXPECT_NEAR(out.r, 30000, 1);  // the colour is still written
    corvproc_rt_extmask(&grey, &grey, &black, &half, &out, 1, &k);
    EXPECT_NEAR(out.a, 65535.0 * 32767 / 65535, 1);
    corvproc_rt(&grey, &grey, &black, &held, &out, 1, &k);
    EXPECT_GE(out.a, 65534);  // the plain routine reads no mask
    // Base equal to key: a hard step where the hue distance reaches 65535 (a chroma distance of
    // 1), whatever base is. Grey lies at the backing's chroma distance, 0.76, below the step.
    k.rt_adjust[0] = k.rt_adjust[1] = 0.3f;
    corvcoef_begin(&k);
    pixelf below = {30000, 30000, 30000, 0}, belowOut{};
    g_corvRt()->super_pixelproc(&below, &below, nullptr, &belowOut, &k);
    EXPECT_LT(belowOut.a, 0);  // the float key leaves the matte unclamped
    corvproc_rt(&grey, &grey, &black, nullptr, &out, 1, &k);
    EXPECT_EQ(out.a, 0);
    corvcoef_finish(&k);
}

TEST(RtKey, EditsOfTheThreeRadii) {
    CorvaleRT rt;
    fixcoef k{};
    initialize_data(&k);
    rt.set_center_backing(0, 65535, 0, &k);
    EXPECT_FLOAT_EQ(k.rt_adjust[0], 0.05f);
    EXPECT_NEAR(k.rt_adjust[1], 0.8164966, 1e-6);
    pixeli one = {0, 0, 0, 0};
    // Steps of 0.04, with their repairs.
    EXPECT_EQ(rt.spillMinus(&one, 0, &k), -1);
    k.rt_adjust[0] = 0.02f;
    EXPECT_EQ(rt.detailPlus(&one, 1, &k), 1);
    EXPECT_EQ(k.rt_adjust[0], 0.0f);
    k.rt_adjust[2] = 0.95f;
    rt.csm_ljut_out(nullptr, 0, &k);
    EXPECT_EQ(k.rt_adjust[2], 1.0f);
    k.rt_adjust[0] = 0.3f;
    k.rt_adjust[1] = 0.32f;
    rt.mattePlus(&one, 1, &k);
    EXPECT_FLOAT_EQ(k.rt_adjust[1], 0.3f);  // key below base lifted back to base
    // Sliders act only after a registration, relative to it.
    float before[3] = {k.rt_adjust[0], k.rt_adjust[1], k.rt_adjust[2]};
    rt.modify_key(0.9f, &k);
    EXPECT_EQ(k.rt_adjust[1], before[1]);
    EXPECT_EQ(rt.registerTuneColor(one, &k), 1);
    rt.modify_key(0.9f, &k);
    EXPECT_NEAR(k.rt_adjust[1], before[1] + 0.4, 1e-6);
    rt.modify_key(0.5f, &k);
    EXPECT_EQ(k.rt_adjust[1], before[1]);
    // A dent to a sample's hue distance.
    fixcoef g{};
    initialize_data(&g);
    rt.set_center_backing(0, 65535, 0, &g);
    pixeli sample = {0, 40000, 0, 0};  // darker green: same chroma direction, 0.33 of the way to grey
    rt.csm_dent_key(&sample, 1, &g);
    double want = hueDistance(g, 0, 40000, 0);
    EXPECT_NEAR(g.rt_adjust[1], std::max(0.0, want), 1e-4);
    EXPECT_LE(g.rt_adjust[0], g.rt_adjust[1]);
    fixcoef a = g, b = g, w = g;
    a.rt_adjust[2] = 0.2f;
    b.rt_adjust[2] = 0.6f;
    rt.weightave(&w, &a, &b, 0.25f);
    EXPECT_FLOAT_EQ(w.rt_adjust[2], 0.3f);
}

TEST(RtPlusKey, DefaultsAroundABacking) {
    struct Case {
        float r, g, b;
        int mode;
        float centre, outer;
    } const cases[] = {{0, 65535, 0, 0, 0.8164966f, 0.8164966f},
                       {0, 0, 0, 1, 1.732f, 0.866f},
                       {65535, 65535, 65535, 2, 1.732f, 0.866f}};
    for (Case const& c : cases) {
        CorvaleRTPlus algo;
        fixcoef k{};
        algo.set_center_backing(c.r, c.g, c.b, &k);
        EXPECT_EQ(algo.bw_mode, c.mode);
        for (int corner = 0; corner < 7; ++corner) {
            EXPECT_FLOAT_EQ(k.rtp_adjust[corner][0], 0.05f);
            EXPECT_NEAR(k.rtp_adjust[corner][1], corner ? c.outer : c.centre, 1e-6);
            EXPECT_NEAR(k.rtp_adjust[corner][2], corner ? c.outer : c.centre, 1e-6);
        }
    }
}

TEST(RtPlusKey, SectorsOfThePlane) {
    struct Case {
        float x, y;
        int sector;
    } const cases[] = {{1, 0.5f, 0}, {0.25f, 0.5f, 1}, {-0.5f, 0.5f, 2}, {0, 0, 3}, {0.5f, -0.5f, 3},
                       {-0.1f, -0.5f, 4}, {-0.5f, -0.5f, 5}, {-1, 0.5f, 2}};
    for (Case const& c : cases) EXPECT_EQ(CorvaleRTPlus::sectorOf(c.x, c.y), c.sector) << c.x << " " << c.y;
    CorvaleRTPlus algo;
    fixcoef k{};
    algo.set_center_backing(0, 65535, 0, &k);
    algo.translate(&k);
    float o[4];
    algo.pixelstat(0, 65535, 0, o, o + 1, o + 2, o + 3);  // the backing sits at the centre: sector 3
    EXPECT_EQ(o[0], 65535);
    EXPECT_EQ(o[1], 65535);
    EXPECT_EQ(o[2], 0);
    EXPECT_EQ(o[3], 65535);
}

// Colours of the backing's brightness on the line from the backing to grey sit over the
// hexagon's centre at height lambda x o: their key depends on the centre corner's heights alone.
TEST(RtPlusKey, AlongTheHueLineTheCentreHeightsKey) {
    fixcoef k = begun(8000, 52000, 12000, CF_RTPLUS);
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> height(0, 1);
    for (int corner = 1; corner < 7; ++corner) {
        k.rtp_adjust[corner][0] = height(rng) * 0.2f;
        k.rtp_adjust[corner][1] = k.rtp_adjust[corner][0] + height(rng);
        k.rtp_adjust[corner][2] = k.rtp_adjust[corner][1] + height(rng);
    }
    k.rtp_adjust[0][0] = 0.1f;
    k.rtp_adjust[0][1] = 0.6f;
    k.rtp_adjust[0][2] = 0.9f;
    Mutex::ScopedLock lock(corvaleLock());
    corvcoef_begin(&k);
    Chroma B = chroma(8000, 52000, 12000);
    double o = std::hypot(B.u, B.v);
    double mean = (8000.0 + 52000 + 12000) / 3;
    pixelf repl = {1000, 2000, 3000, 0};
    for (double lambda = 0.02; lambda < 1.3; lambda += 0.01) {
        pixelf p = {float(8000 + lambda * (mean - 8000)), float(52000 + lambda * (mean - 52000)),
                    float(12000 + lambda * (mean - 12000)), 0};
        pixelf out{};
        k.algo->super_pixelproc(&p, &p, &repl, &out, &k);
        double z = lambda * o;
        double alpha = std::clamp((z - 0.1) / 0.5, 0.0, 1.0) * 65535;
        double spill = std::clamp((z - 0.1) / 0.8, 0.0, 1.0) * 65535;
        if (alpha < 1) continue;
        double f = 1 - spill / 65535;
        EXPECT_NEAR(out.a, alpha, 2) << lambda;
        EXPECT_NEAR(out.r, p.r + f * (repl.r - 8000), 2) << lambda;
        EXPECT_NEAR(out.g, p.g + f * (repl.g - 52000), 2) << lambda;
        EXPECT_NEAR(out.b, p.b + f * (repl.b - 12000), 2) << lambda;
    }
    // The 16-bit row keys as the float key does, truncated; a full mask leaves alpha 0 only.
    pixeli p16[2] = {{20000, 30000, 22000, 0}, {20000, 30000, 22000, 0}};
    pixeli r16[2] = {{1000, 2000, 3000, 0}, {1000, 2000, 3000, 0}};
    pixeli mask[2] = {{0, 0, 0, 0}, {0, 65535, 0, 0}};
    pixeli out16[2];
    corvproc_rtplus_extmask(p16, p16, r16, mask, out16, 2, &k);
    pixelf pf = {20000, 30000, 22000, 0}, rf = {1000, 2000, 3000, 0}, of{};
    k.algo->pixelproc(&pf, &pf, &rf, &of, &k);
    EXPECT_NEAR(out16[0].r, of.r, 1);
    EXPECT_NEAR(out16[0].a, of.a, 1);
    EXPECT_EQ(out16[1].a, 0);
    EXPECT_EQ(out16[1].r, out16[0].r);
    corvcoef_finish(&k);
}

// The 16-bit row, which runs block by block, keys every pixel as the record's one-pixel float key
// does, clamped and truncated, with and without a separate pre-test colour.
TEST(RtPlusKey, RowKeysAsTheSinglePixelKey) {
    fixcoef k = begun(6000, 45000, 15000, CF_RTPLUS);
    Mutex::ScopedLock lock(corvaleLock());
    corvcoef_begin(&k);
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> near(-9000, 9000), any(0, 65535);
    int const n = 3001;
    std::vector<pixeli> p(n), q(n), r(n), out(n), same(n);
    for (int i = 0; i < n; ++i) {
        auto around = [&](int c) { return uint16_t(std::clamp(c + near(rng), 0, 65535)); };
        p[i] = i % 4 ? pixeli{around(6000), around(45000), around(15000), 0}
                     : pixeli{uint16_t(any(rng)), uint16_t(any(rng)), uint16_t(any(rng)), 0};
        q[i] = i % 3 ? p[i] : pixeli{around(6000), around(45000), around(15000), 0};
        r[i] = {uint16_t(any(rng)), uint16_t(any(rng)), uint16_t(any(rng)), 0};
    }
    corvproc_rtplus(p.data(), q.data(), r.data(), nullptr, out.data(), n, &k);
    corvproc_rtplus(p.data(), p.data(), r.data(), nullptr, same.data(), n, &k);
    for (int i = 0; i < n; ++i) {
        pixelf pf = {float(p[i].r), float(p[i].g), float(p[i].b), 0}, qf = {float(q[i].r), float(q[i].g), float(q[i].b), 0};
        pixelf rf = {float(r[i].r), float(r[i].g), float(r[i].b), 0}, want{}, wantSame{};
        k.algo->pixelproc(&pf, (q[i].r == p[i].r && q[i].g == p[i].g && q[i].b == p[i].b) ? &pf : &qf, &rf, &want, &k);
        k.algo->pixelproc(&pf, &pf, &rf, &wantSame, &k);
        EXPECT_NEAR(out[i].r, want.r, 1) << i;
        EXPECT_NEAR(out[i].g, want.g, 1) << i;
        EXPECT_NEAR(out[i].b, want.b, 1) << i;
        EXPECT_NEAR(out[i].a, want.a, 1) << i;
        EXPECT_NEAR(same[i].r, wantSame.r, 1) << i;
        EXPECT_NEAR(same[i].a, wantSame.a, 1) << i;
    }
    corvcoef_finish(&k);
}

TEST(RtPlusEdits, StepsSlidersAndRepairs) {
    CorvaleRTPlus algo;
    fixcoef k{};
    initialize_data(&k);
    algo.set_center_backing(0, 65535, 0, &k);
    algo.translate(&k);
    fixcoef before = k;
    // Sliders before any registration change nothing; the tune fields start empty.
    for (float w : algo.tune_w) EXPECT_EQ(w, 0.0f);
    algo.modify_col(0.9f, &k);
    algo.modify_key(0.1f, &k);
    algo.modify_base(0.8f, &k);
    EXPECT_EQ(std::memcmp(k.rtp_adjust, before.rtp_adjust, sizeof k.rtp_adjust), 0);
    pixeli backing = {0, 65535, 0, 0};
    EXPECT_EQ(algo.spillMinus(&backing, 0, &k), -1);
    // The backing itself weighs the centre alone.
    algo.get_contribute(&backing, 1);
    EXPECT_EQ(algo.tune_w[0], 1.0f);
    for (int c = 1; c < 7; ++c) EXPECT_EQ(algo.tune_w[c], 0.0f);
    // A far colour weighs two outer corners fully and the centre by 0.3.
    pixeli red = {65535, 0, 0, 0};
    algo.get_contribute(&red, 1);
    EXPECT_FLOAT_EQ(algo.tune_w[0], 0.3f);
    int full = 0;
    for (int c = 1; c < 7; ++c) full += algo.tune_w[c] == 1.0f;
    EXPECT_EQ(full, 2);
    // Steps move by 0.04 x weight; detailPlus stops at 0; mattePlus never leaves key below base.
    k.rtp_adjust[0][0] = 0.02f;
    EXPECT_EQ(algo.detailPlus(&backing, 1, &k), 1);
    EXPECT_EQ(k.rtp_adjust[0][0], 0.0f);
    k.rtp_adjust[0][0] = 0.3f;
    k.rtp_adjust[0][1] = 0.31f;
    algo.mattePlus(&backing, 1, &k);
    EXPECT_GE(k.rtp_adjust[0][1], k.rtp_adjust[0][0]);
    // Registration, then sliders relative to it; 0.5 restores the registered surface.
    EXPECT_EQ(algo.registerTuneColor(red, &k), 1);
    fixcoef registered = k;
    algo.modify_key(0.75f, &k);
    EXPECT_NEAR(k.rtp_adjust[0][1], registered.rtp_adjust[0][1] + 0.3 * 0.25, 1e-6);
    algo.modify_key(0.5f, &k);
    for (int c = 0; c < 7; ++c) EXPECT_EQ(k.rtp_adjust[c][1], std::max(registered.rtp_adjust[c][1], k.rtp_adjust[c][0]));
    // Blend of two records.
    fixcoef a = k, b = k, out = k;
    b.rtp_adjust[4][2] = a.rtp_adjust[4][2] + 1.0f;
    algo.weightave(&out, &a, &b, 0.0f);
    EXPECT_EQ(out.rtp_adjust[4][2], a.rtp_adjust[4][2]);
    algo.weightave(&out, &a, &b, 1.0f);
    EXPECT_EQ(out.rtp_adjust[4][2], b.rtp_adjust[4][2]);
    EXPECT_EQ(algo.modifyKey(0.5f, 7, &k), -1);
    EXPECT_EQ(algo.modifyKey(0.5f, 6, &k), 1);
    EXPECT_EQ(k.rtp_adjust[6][1], 0.5f);
}

TEST(RtPlusEdits, SampledColoursMoveTheirSurfaceOntoThemselves) {
    fixcoef k = begun(8000, 52000, 12000, CF_RTPLUS);
    double mean = (8000.0 + 52000 + 12000) / 3;
    auto onLine = [mean](double lambda) {
        return pixeli{uint16_t(8000 + lambda * (mean - 8000)), uint16_t(52000 + lambda * (mean - 52000)),
                      uint16_t(12000 + lambda * (mean - 12000)), 0};
    };
    Mutex::ScopedLock lock(corvaleLock());
    CorvaleRTPlus* algo = g_corvRtPlus();
    // A sample already below the base: cleaning the background changes nothing but clamps.
    pixeli backing = {8000, 52000, 12000, 0};
    fixcoef before = k;
    EXPECT_EQ(algo->cleanBGColor(&backing, 1, &k), 1);
    for (int c = 0; c < 7; ++c) EXPECT_EQ(k.rtp_adjust[c][0], before.rtp_adjust[c][0]);
    // A sample 30 % of the way to grey: the base rises to it, so it keys to nothing.
    pixeli sample = onLine(0.3);
    pixeli black = {}, out{};
    corvcoef_begin(&k);
    k.proc16(&sample, &sample, &black, nullptr, &out, 1, &k);
    EXPECT_GT(out.a, 10000);
    EXPECT_EQ(algo->cleanBGColor(&sample, 1, &k), 1);
    for (int c = 0; c < 7; ++c) EXPECT_LE(k.rtp_adjust[c][0], k.rtp_adjust[c][1]);
    corvcoef_begin(&k);
    k.proc16(&sample, &sample, &black, nullptr, &out, 1, &k);
    EXPECT_LT(out.a, 200);
    // The matte sponge lowers the key surface to a sample: it keys fully opaque afterwards.
    pixeli inner = onLine(0.6);
    EXPECT_EQ(algo->matteSponge(&inner, 1, &k), 1);
    corvcoef_begin(&k);
    k.proc16(&inner, &inner, &black, nullptr, &out, 1, &k);
    EXPECT_GT(out.a, 65000);
    corvcoef_finish(&k);
}

}  // namespace
}  // namespace fxx::Algorithms_test
