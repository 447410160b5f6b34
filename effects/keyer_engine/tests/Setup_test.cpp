// The key record's set-up: defaults, the tolerances and routine `corvcoef_begin` chooses, the
// planes it derives, the algorithm objects it makes and releases, and the process-wide settings.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "effects/keyer_engine/tests/KeyReference.h"

namespace fxx::Setup_test {
namespace {

using namespace corvale;

fixcoef freshRecord() {
    fixcoef k;
    std::memset(static_cast<void*>(&k), 0x5a, sizeof k);  // defaults must not lean on zeroed memory
    k.layers = nullptr;
    k.algo = nullptr;
    initialize_data(&k);
    return k;
}

TEST(KeyRecord, DefaultsOfAFreshRecord) {
    fixcoef k = freshRecord();
    EXPECT_EQ(k.center[0], 0);
    EXPECT_EQ(k.flags, 0u);
    EXPECT_EQ(k.aux0, 0);
    EXPECT_EQ(k.aux1, 5);
    EXPECT_EQ(k.bg_color[0] + k.bg_color[1] + k.bg_color[2], 0);
    for (int a = 0; a < kAxisCount; ++a) EXPECT_EQ(k.shape_in[a] + k.shape_mid[a] + k.shape_out[a], 0.0f);
    EXPECT_EQ(k.algo, nullptr);
    EXPECT_EQ(k.grain_level, 0);
    EXPECT_EQ(k.grain_tolerance, 0.0f);
    EXPECT_EQ(k.layers, nullptr);
    EXPECT_EQ(k.adjust_grid, 12);
    EXPECT_EQ(k.adjust_strength, 2550);
    int32_t const wipe[12] = {-1, -1, -1, -1, -1, -1, 999999, 999999, -1, -1, -1, -1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(k.garbwipe[i], wipe[i]);
    float const colour[12] = {0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(k.fg_colset[i], colour[i]);
        EXPECT_EQ(k.bg_colset[i], colour[i]);
    }
    // A black centre is a dark grey backing for both algorithms (RT Plus heights 1.732 and 0.866).
    EXPECT_FLOAT_EQ(k.rt_adjust[0], 0.05f);
    EXPECT_FLOAT_EQ(k.rt_adjust[1], 1.732f);
    EXPECT_FLOAT_EQ(k.rtp_adjust[0][1], 1.732f);
    EXPECT_FLOAT_EQ(k.rtp_adjust[3][2], 0.866f);
}

TEST(KeyRecord, BeginChoosesTheRoutineByTheFlags) {
    struct Case {
        uint32_t flags;
        corvproc16_t routine;
    } const cases[] = {
        {CF_RTPLUS | CF_RT | CF_EXTMASK, corvproc_rtplus_extmask},
        {CF_RTPLUS, corvproc_rtplus},
        {CF_RT | CF_EXTMASK, corvproc_rt_extmask},
        {CF_RT, corvproc_rt},
        {0, corvproc_0_0_0},
        {CF_EXTMASK, corvproc_0_0_1},
        {CF_NOBG, corvproc_0_1_0},
        {CF_NOBG | CF_EXTMASK, corvproc_0_1_1},
        {CF_CLASSIC1, corvproc_1_0_0},
        {CF_CLASSIC1 | CF_EXTMASK, corvproc_1_0_1},
        {CF_CLASSIC1 | CF_NOBG, corvproc_1_1_0},
        {CF_CLASSIC1 | CF_NOBG | CF_EXTMASK | CF_SOLIDBG, corvproc_1_1_1},
    };
    for (Case const& c : cases) {
        fixcoef k = freshRecord();
        k.flags = c.flags;
        k.proc8 = [](pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int, fixcoef*) {};
        EXPECT_EQ(corvcoef_begin(&k), 1);
        EXPECT_EQ(k.proc16, c.routine) << std::hex << c.flags;
        EXPECT_EQ(k.proc8, nullptr);
        bool algorithm = c.flags & (CF_RT | CF_RTPLUS);
        EXPECT_EQ(k.algo != nullptr, algorithm);
        if (c.flags & CF_RT) {
            EXPECT_NE(dynamic_cast<CorvaleRT*>(k.algo), nullptr);
        } else if (c.flags & CF_RTPLUS) {
            EXPECT_NE(dynamic_cast<CorvaleRTPlus*>(k.algo), nullptr);
        }
        EXPECT_EQ(corvcoef_finish(&k), 1);
        EXPECT_EQ(k.algo, nullptr);
    }
}

TEST(KeyRecord, TolerancesFollowTheGrainSetting) {
    fixcoef k = freshRecord();
    k.grain_level = 0;
    k.grain_tolerance = 0.5f;
    corvcoef_begin(&k);
    EXPECT_EQ(k.center_tol, 1.0f);
    EXPECT_EQ(k.center_tol_i, 1);
    EXPECT_EQ(k.center_tol8, 1.0f);
    EXPECT_EQ(k.center_tol8_i, 1);
    k.grain_level = 3;
    k.grain_tolerance = 0.01f;
    corvcoef_begin(&k);
    EXPECT_NEAR(k.center_tol, 656.35, 1e-3);
    EXPECT_EQ(k.center_tol_i, 656);
    EXPECT_NEAR(k.center_tol8, 3.55, 1e-5);
    EXPECT_EQ(k.center_tol8_i, 3);
}

TEST(KeyRecord, PlanesFollowTheShapeMode) {
    std::mt19937 rng(2);
    fixcoef k = ref::randomRecord(rng, {30000, 30000, 30000}, 0);
    struct Case {
        uint32_t flags;
        float const* in;
        float const* mid;
        float const* out;
    } const cases[] = {{0, k.shape_in, k.shape_mid, k.shape_out},
                       {CF_ONESHAPE, k.shape_mid, k.shape_mid, k.shape_mid},
                       {CF_TWOSHAPE, k.shape_in, k.shape_mid, k.shape_mid},
                       {CF_ONESHAPE | CF_TWOSHAPE, k.shape_mid, k.shape_mid, k.shape_mid}};
    for (Case const& c : cases) {
        fixcoef r = k;
        r.flags = c.flags;
        corvcoef_begin(&r);
        float const* shapes[3] = {c.in, c.mid, c.out};
        for (int s = 0; s < 3; ++s) {
            for (int t = 0; t < kSegmentCount; t += 9) {
                float p[9];
                gettripoint(p, t, shapes[s], r.center);
                // Each corner lies on its plane; the span is n . (P0 - centre).
                float const* plane = r.tri_plane[s][t];
                double scale = std::fabs(plane[0]) + std::fabs(plane[1]) + std::fabs(plane[2]);
                for (int j = 0; j < 3; ++j) {
                    double onPlane = plane[0] * p[3 * j] + plane[1] * p[3 * j + 1] + plane[2] * p[3 * j + 2] + plane[3];
                    EXPECT_NEAR(onPlane / scale, 0.0, 0.05) << c.flags << " shape " << s << " triangle " << t;
                }
                double span = plane[0] * (p[0] - r.center[0]) + plane[1] * (p[1] - r.center[1]) +
                              plane[2] * (p[2] - r.center[2]);
                EXPECT_NEAR(r.tri_span[s][t] / scale, span / scale, 0.05);
            }
        }
    }
}

TEST(KeyRecord, ProcessSettings) {
    setCorvaleRenderThreads(100);
    EXPECT_EQ(g_corvRenderThreads, 32);
    setCorvaleRenderThreads(0);
    EXPECT_EQ(g_corvRenderThreads, 0);
    setCorvaleRenderThreads(4);
    EXPECT_EQ(g_corvRenderThreads, 4);
    setCorvaleRenderThreads(1);
    CorvaleVersion const* v = corvale_version_info();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::strlen(v->date), 11u);
    EXPECT_EQ(std::strlen(v->time), 8u);
    EXPECT_EQ(v->time[2], ':');
}

TEST(KeyRecord, CopySharesTheAlgorithmObject) {
    fixcoef k = freshRecord();
    k.center[1] = 65535;
    k.flags = CF_RTPLUS;
    corvcoef_begin(&k);
    fixcoef copy;
    copyKEYp(&copy, &k);
    EXPECT_EQ(std::memcmp(&copy, &k, sizeof k), 0);
    EXPECT_EQ(copy.algo, k.algo);
    corvcoef_finish(&k);
}

TEST(KeyRecord, BadInputReturnsMinusOneAndChangesNothing) {
    EXPECT_EQ(corvcoef_begin(nullptr), -1);
    EXPECT_EQ(corvcoef_finish(nullptr), -1);
    initialize_data(nullptr);
    corvale_memory_funcs_callback(nullptr);
    fixcoef k = freshRecord();
    corvcoef_begin(&k);
    pixeli in[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    pixeli out[2] = {{9, 9, 9, 9}, {9, 9, 9, 9}};
    EXPECT_EQ(corvproc(in, nullptr, in, in, nullptr, out, -1, &k), -1);
    EXPECT_EQ(corvproc(nullptr, nullptr, in, in, nullptr, out, 2, &k), -1);
    EXPECT_EQ(corvproc(in, nullptr, in, in, nullptr, out, 2, nullptr), -1);
    k.flags = CF_EXTMASK;
    k.proc16 = nullptr;
    EXPECT_EQ(corvproc(in, nullptr, in, in, nullptr, out, 2, &k), -1);  // a mask is needed
    k.flags = 0;
    EXPECT_EQ(corvproc(in, nullptr, nullptr, in, nullptr, out, 2, &k), -1);  // the classic key needs its key
    EXPECT_EQ(corvproc(in, nullptr, in, nullptr, nullptr, out, 2, &k), -1);  // ...and a replacement
    EXPECT_EQ(out[0].r, 9);
    EXPECT_EQ(out[1].a, 9);
    EXPECT_EQ(corvcomposite(nullptr, in, 5), -1);
    EXPECT_EQ(super_corvproc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3, &k), -1);
    EXPECT_EQ(corvproc_8(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3, &k), -1);
    int axes[3];
    float w[3];
    EXPECT_EQ(getcontrib(nullptr, axes, w, &k), -1);
    EXPECT_EQ(getgroup(128, axes), -1);
}

}  // namespace
}  // namespace fxx::Setup_test
