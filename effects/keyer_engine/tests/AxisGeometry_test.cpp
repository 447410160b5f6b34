// The direction tables against their construction (a twice-subdivided octahedron), the triangle
// lookup against a search of every triangle's cone, the shape ratios against the ray-plane
// distance in double precision, and the shape-edit primitives against their geometric promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "effects/keyer_engine/tests/KeyReference.h"

namespace fxx::AxisGeometry_test {
namespace {

using namespace corvale;
using ref::Vec;

// The axis and triangle tables are globals, so the fixture fills them before each test. That way a
// test can run alone or in any order.
class AxisTables : public ::testing::Test {
protected:
    void SetUp() override { gen_axtable(); }
};

// The input must not be the zero vector: its length of 0 would turn the result into NaN.
Vec normalised(Vec v) {
    double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

TEST_F(AxisTables, AxesAreUnitAndNamedAxesSitAtTheirMidpoints) {
    for (int a = 0; a < kAxisCount; ++a) {
        Vec v = ref::axis(a);
        EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0, 1e-6) << a;
    }
    struct Named {
        int axis;
        // Directions are written as points of the flat octahedron, where the absolute coordinates
        // sum to 1, and are normalised afterwards. Axis 18 is the midpoint of (0, 1, 0) and (0.5,
        // 0.5, 0), which is (0.25, 0.75, 0). Projecting to the sphere before the second
        // subdivision would give a different direction.
        Vec direction;
    } const named[] = {{0, {1, 0, 0}},      {1, {0, 1, 0}},         {2, {0, 0, 1}},           {3, {-1, 0, 0}},
                       {4, {0, -1, 0}},     {5, {0, 0, -1}},        {6, {0.5, 0.5, 0}},       {18, {0.25, 0.75, 0}},
                       {42, {0.25, 0.25, -0.5}}};
    for (Named const& n : named) {
        Vec want = normalised(n.direction);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(g_axtable[n.axis][i], want[i], 1e-6) << n.axis;
    }
    // All 66 directions distinct.
    for (int a = 0; a < kAxisCount; ++a)
        for (int b = a + 1; b < kAxisCount; ++b) {
            Vec u = ref::axis(a), v = ref::axis(b);
            // A dot product of 0.999 between unit vectors is an angle of about 2.6 degrees, so
            // near duplicates fail as well as exact ones.
            EXPECT_LT(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], 0.999) << a << " " << b;
        }
}

TEST_F(AxisTables, TrianglesArePositiveAndTileTheSphere) {
    struct Named {
        int segment;
        int axes[3];
    } const named[] = {{0, {39, 37, 4}}, {3, {1, 18, 20}}, {81, {26, 0, 34}}, {120, {59, 57, 58}}};
    for (Named const& n : named)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(g_segtable[n.segment][j], n.axes[j]) << n.segment;
    // Counts how many triangles meet at each axis. The six octahedron corners have 4 and the other
    // sixty have 6, which adds up to 6 * 4 + 60 * 6 = 384, the three corners of 128 triangles.
    int uses[kAxisCount] = {};
    for (int t = 0; t < kSegmentCount; ++t) {
        // A positive determinant fixes the order of the corners. Swapping two of them would flip
        // the sign, and with it the direction of the normals computed from them.
        EXPECT_GT(ref::det3(ref::axis(g_segtable[t][0]), ref::axis(g_segtable[t][1]), ref::axis(g_segtable[t][2])), 0)
            << t;
        for (int j = 0; j < 3; ++j) ++uses[g_segtable[t][j]];
    }
    for (int a = 0; a < kAxisCount; ++a) EXPECT_EQ(uses[a], a < 6 ? 4 : 6) << a;
    int found[6];
    // The return value is the number of entries written. The caller's array needs room for six,
    // although an octahedron corner fills only four.
    EXPECT_EQ(getsegmentbyaxis(0, found), 4);
    EXPECT_EQ(getsegmentbyaxis(30, found), 6);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(g_segtable[found[i]][0] == 30 || g_segtable[found[i]][1] == 30 ||
                                            g_segtable[found[i]][2] == 30);
    // Calling again keeps the same tables.
    float before = g_axtable[42][2];
    gen_axtable();
    EXPECT_EQ(g_axtable[42][2], before);
}

TEST_F(AxisTables, EveryDirectionFallsInTheConeOfItsTriangle) {
    fixcoef k{};
    initialize_data(&k);
    // The fractions matter: the float lookup measures from 30000.5, while the 16-bit lookup
    // further down measures from 30000.
    k.center[0] = 30000.5f;
    k.center[1] = 20000.25f;
    k.center[2] = 41000.75f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> offset(-20000, 20000);
    for (int i = 0; i < 20000; ++i) {
        // Float colours, and some lying on the octant planes and the subdivision lines.
        float d[3] = {offset(rng), offset(rng), offset(rng)};
        // Every seventh colour gets one zero offset, with the channel rotating, which puts it on a
        // plane between octants.
        if (i % 7 == 0) d[i % 3] = 0;
        // Every eleventh colour gets a green offset of three times the red one, the 3 to 1 ratio
        // at which the triangle choice switches. The sign drawn for green is kept.
        if (i % 11 == 0) d[1] = 3 * std::fabs(d[0]) * (d[1] < 0 ? -1 : 1);
        pixelf c = {k.center[0] + d[0], k.center[1] + d[1], k.center[2] + d[2], 0};
        int t = getsegment(&c, &k);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kSegmentCount);
        // The direction is taken from the stored colour and not from d, because adding the offset
        // to the centre rounds in float.
        Vec dir = {double(c.r - k.center[0]), double(c.g - k.center[1]), double(c.b - k.center[2])};
        EXPECT_TRUE(ref::inCone(t, dir, 1e-5)) << "triangle " << t << " for (" << dir[0] << ", " << dir[1] << ", "
                                               << dir[2] << ")";
    }
    // 16-bit colours measure from the truncated centre.
    for (int i = 0; i < 5000; ++i) {
        pixeli c = ref::randomPixel(rng, {30000, 20000, 41000}, 20000);
        int t = getsegment(&c, &k);
        Vec dir = {double(c.r) - 30000, double(c.g) - 20000, double(c.b) - 41000};
        // A colour on the truncated centre has no direction, so no cone can be checked for it.
        if (dir == Vec{0, 0, 0}) continue;
        EXPECT_TRUE(ref::inCone(t, dir, 1e-6)) << t;
        // The overload taking three integers has to agree with the one taking a pixel.
        EXPECT_EQ(getsegment(int(c.r), int(c.g), int(c.b), &k), t);
    }
}

// The sub-triangle choice as a list of decisions, first match wins, boundaries to the later one.
int decisionList(int o, float a1, float b1, float a2, float b2, float a3, float b3) {
    if (a1 > b1) {
        if (a1 > 3 * b1) return o;
        if (3 * a2 > b2) return o + 32;
        if (3 * a3 > b3) return o + 64;
        return o + 96;
    }
    if (a2 > b2) {
        if (3 * a1 > b1) return o + 8;
        if (a2 > 3 * b2) return o + 40;
        if (3 * a3 > b3) return o + 72;
        return o + 104;
    }
    if (a3 > b3) {
        if (3 * a1 > b1) return o + 16;
        if (3 * a2 > b2) return o + 48;
        if (a3 > 3 * b3) return o + 80;
        return o + 112;
    }
    if (b1 > 3 * a1) return o + 24;
    if (b2 > 3 * a2) return o + 56;
    if (b3 > 3 * a3) return o + 88;
    return o + 120;
}

TEST_F(AxisTables, TriangleChoiceFollowsItsDecisionList) {
    std::mt19937 rng(31);
    // Small integers make ties and exact thirds common.
    std::uniform_int_distribution<int> small(0, 6), octant(0, 7);
    for (int i = 0; i < 200000; ++i) {
        int o = octant(rng);
        int v[6];
        for (int& x : v) x = small(rng);
        int want = decisionList(o, float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]), float(v[5]));
        ASSERT_EQ(drawtritable(o, v[0], v[1], v[2], v[3], v[4], v[5]), want);
        // Integers this small are exact in float, so both overloads must give the same answer even
        // on ties.
        ASSERT_EQ(drawtritable(o, float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]), float(v[5])), want);
    }
}

TEST_F(AxisTables, LookupAnswersOfNamedDirections) {
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 1000.7f;
    k.center[1] = 500;
    k.center[2] = 500;
    pixelf centre = {1000.7f, 500, 500, 0};
    // A colour on the centre has no positive offset, which means octant 0, and all of its
    // comparisons tie, which leads to the last choice: 0 + 120.
    EXPECT_EQ(getsegment(&centre, &k), 120);
    pixelf plusR = {2000.7f, 500, 500, 0};
    EXPECT_EQ(getsegment(&plusR, &k), 81);
    // The 16-bit centre truncates to 1000, so R = 1000 has no positive R part: octant 0.
    pixeli onCentre = {1000, 500, 500, 0};
    EXPECT_EQ(getsegment(&onCentre, &k), 120);
    pixeli plusR16 = {1001, 500, 500, 0};
    EXPECT_EQ(getsegment(&plusR16, &k), 81);
    EXPECT_EQ(drawtritable(0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), 120);
    // These are the arguments of a pure +R direction. The first two groups fail on 0 > 1, the
    // third is entered on 1 > 0, both of its 3 * 0 > 1 tests fail, and 1 > 3 * 0 holds, giving 1 +
    // 80 = 81.
    EXPECT_EQ(drawtritable(1, 0, 1, 0, 1, 1, 0), 81);
    // Without a record there is no centre to measure from, and the answer is -1.
    EXPECT_EQ(getsegment(&plusR, nullptr), -1);
}

TEST_F(AxisTables, RatiosEqualTheRayPlaneDistance) {
    std::mt19937 rng(11);
    Vec centre = {20000, 45000, 12000};
    fixcoef k = ref::randomRecord(rng, centre, 0);
    // The centre and shapes are final before corvcoef_begin runs, and crosspoint is called only
    // after it.
    ASSERT_EQ(corvcoef_begin(&k), 1);
    for (int i = 0; i < 3000; ++i) {
        pixeli c = ref::randomPixel(rng, centre, 25000);
        float ratio[3];
        int inMid = -1;
        int t = getsegment(&c, &k);
        crosspoint(&c, ratio, &inMid, t, &k);
        ref::Ratios want = ref::ratios(k, centre, {double(c.r), double(c.g), double(c.b)});
        // The tolerance is absolute up to a ratio of 1 and relative above it: a ratio of 50 may be
        // off by 0.005. The slots are ordered inner, outer, middle, which is not the nesting
        // order.
        EXPECT_NEAR(ratio[0], want.in, 1e-4 * std::max(1.0, want.in));
        EXPECT_NEAR(ratio[1], want.out, 1e-4 * std::max(1.0, want.out));
        EXPECT_NEAR(ratio[2], want.mid, 1e-4 * std::max(1.0, want.mid));
        EXPECT_EQ(inMid, ratio[2] > 1 ? 1 : 0);
        CorvPoint e;
        // The second entry point returns the same three ratios as x, y and z in the same slot
        // order, and the comparison is exact.
        Ecrosspoint(&c, &e, t, &k);
        EXPECT_EQ(e.x, ratio[0]);
        EXPECT_EQ(e.y, ratio[1]);
        EXPECT_EQ(e.z, ratio[2]);
    }
}

TEST_F(AxisTables, UniformInnerShapeAlongAnAxis) {
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 10000;
    k.center[1] = 20000;
    k.center[2] = 30000;
    for (float& r : k.shape_in) r = 10000;
    corvcoef_begin(&k);
    float ratio[3];
    int inMid;
    pixeli near = {15000, 20000, 30000, 0};
    crosspoint(&near, ratio, &inMid, getsegment(&near, &k), &k);
    // The ratio is the shape's radius over the colour's distance along the ray: 10000 / 5000 = 2
    // here, and 10000 / 20000 = 0.5 for the far colour. Above 1 means the colour lies inside the
    // shape.
    EXPECT_FLOAT_EQ(ratio[0], 2.0f);
    pixeli far = {30000, 20000, 30000, 0};
    crosspoint(&far, ratio, &inMid, getsegment(&far, &k), &k);
    EXPECT_FLOAT_EQ(ratio[0], 0.5f);
    // The middle and outer shapes are degenerate: ratio 0, and the colour counts as inside middle.
    EXPECT_EQ(ratio[1], 0.0f);
    EXPECT_EQ(ratio[2], 0.0f);
    EXPECT_EQ(inMid, 1);
}

TEST_F(AxisTables, CentreTestUsesTheToleranceStrictly) {
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 1000.7f;
    k.center[1] = 2000;
    k.center[2] = 3000;
    corvcoef_begin(&k);
    // For 16-bit colours the centre truncates to 1000, so the first colour matches it exactly. The
    // second is off by exactly 1, which already counts as outside.
    pixeli same = {1000, 2000, 3000, 0}, oneOff = {1001, 2000, 3000, 0};
    EXPECT_EQ(iscenter(&same, &k), 1);
    EXPECT_EQ(iscenter(&oneOff, &k), 0);
    // Float colours measure from 1000.7: the largest channel difference is 0.8 for the first and
    // 1.1 for the second.
    pixelf close = {1001.5f, 2000.5f, 2999.5f, 0}, away = {1001.8f, 2000, 3000, 0};
    EXPECT_EQ(iscenter(&close, &k), 1);
    EXPECT_EQ(iscenter(&away, &k), 0);
}

TEST_F(AxisTables, AccessorsGiveTriangleCornersAndTheirNormal) {
    float radii[kAxisCount];
    // Every axis gets its own radius, so a corner built with another axis's radius cannot pass.
    for (int a = 0; a < kAxisCount; ++a) radii[a] = 1000.0f + 10.0f * a;
    float centre[3] = {100, 200, 300};
    int axes[3];
    // Triangle 81 has the corners 26, 0 and 34. The return value is the third of them, and the
    // first two are read from the array.
    EXPECT_EQ(getgroup(81, axes), 34);
    EXPECT_EQ(axes[0], 26);
    EXPECT_EQ(axes[1], 0);
    float points[9];
    gettripoint(points, 81, radii, centre);
    // The nine floats hold corner j at offset 3 * j, each as the centre plus the radius times the
    // unit axis.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(points[3 * j + i], centre[i] + radii[axes[j]] * g_axtable[axes[j]][i]);
    float n[3];
    getnormal(n, points, points + 3, points + 6);
    // (P2 - P0) x (P1 - P0) points inward for a positive triangle: towards the centre.
    double inward = 0;
    for (int i = 0; i < 3; ++i) inward += n[i] * (centre[i] - points[i]);
    EXPECT_GT(inward, 0);
}

TEST_F(AxisTables, ContributionsAreTheRaysPointOnTheFlatTriangle) {
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 20000;
    k.center[1] = 30000;
    k.center[2] = 25000;
    std::mt19937 rng(3);
    int ok = 0;
    for (int i = 0; i < 2000; ++i) {
        pixeli c = ref::randomPixel(rng, {20000, 30000, 25000}, 15000);
        int axes[3];
        float w[3];
        int result = getcontrib(&c, axes, w, &k);
        // Results other than 1 carry no weights to check. The count after the loop makes sure that
        // skipping did not empty the test.
        if (result != 1) continue;
        ++ok;
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-5);
        // w0 A0 + w1 A1 + w2 A2 is parallel to the colour's direction.
        Vec p = {0, 0, 0};
        for (int j = 0; j < 3; ++j)
            for (int d = 0; d < 3; ++d) p[d] += w[j] * g_axtable[axes[j]][d];
        Vec dir = normalised({c.r - 20000.0, c.g - 30000.0, c.b - 25000.0});
        Vec pn = normalised(p);
        // The dot product of two unit vectors is 1 only if they point the same way; an opposite
        // direction would give -1 and fail.
        EXPECT_NEAR(pn[0] * dir[0] + pn[1] * dir[1] + pn[2] * dir[2], 1.0, 1e-5);
    }
    EXPECT_GT(ok, 1900);
    // Along an axis: that axis alone.
    pixeli alongR = {30000, 30000, 25000, 0};
    int axes[3];
    float w[3] = {-7, -7, -7};
    ASSERT_EQ(getcontrib(&alongR, axes, w, &k), 1);
    // The triangle has axis 0 as one of its corners, in whichever slot. That slot gets the weight
    // 1 and the other two exactly 0.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(w[j], axes[j] == 0 ? 1.0f : 0.0f);
    // Too close to the centre: -1 and the weights untouched.
    fixcoef half = k;
    // Moving the centre by half a unit leaves the colour 0.5 away from it in red alone.
    half.center[0] = 20000.5f;
    pixeli close = {20000, 30000, 25000, 0};
    float untouched[3] = {-7, -7, -7};
    EXPECT_EQ(getcontrib(&close, axes, untouched, &half), -1);
    EXPECT_EQ(untouched[0], -7);
}

TEST_F(AxisTables, PlaneSideSwellAndPushEndJustBeyondTheColour) {
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 20000;
    k.center[1] = 30000;
    k.center[2] = 25000;
    std::mt19937 rng(5);
    int tested = 0;
    for (int i = 0; i < 300; ++i) {
        pixeli c = ref::randomPixel(rng, {20000, 30000, 25000}, 15000);
        int axes[3];
        float w[3];
        if (getcontrib(&c, axes, w, &k) != 1) continue;
        // Weights this close to one take the separate path checked at the end of this test, where
        // a single radius moves and there is no L to recover.
        if (w[0] > 0.999f || w[1] > 0.999f || w[2] > 0.999f) continue;
        ++tested;
        // Swell: radii max(L w, r0); the search ends with the colour on the plane at L to within
        // its last step of 1, so the plane at L + 2 holds the colour and the plane at L - 2 not.
        float const small = 1000;
        float radii[3] = {small, small, small};
        // The sign convention: 1 means the colour lies beyond the plane through the three radii,
        // -1 means the plane holds it. Swelling starts from the first state and pushing from the
        // second.
        ASSERT_EQ(planeside(radii, axes, &c, &k), 1);
        ASSERT_EQ(swell_plane(&c, axes, w, radii, &k), 1);
        // L is read back from the heaviest weight, because that radius is the first to rise above
        // the floor of 1000. A lighter corner may still sit on the floor and would give a wrong L.
        int j = int(std::max_element(w, w + 3) - w);
        double L = radii[j] / w[j];
        auto swollen = [&](double at, float* out) {
            for (int m = 0; m < 3; ++m) out[m] = std::max(float(at * w[m]), small);
        };
        float probe[3];
        swollen(L + 2, probe);
        EXPECT_EQ(planeside(probe, axes, &c, &k), -1);
        swollen(L - 2, probe);
        EXPECT_EQ(planeside(probe, axes, &c, &k), 1);

        // Push: radii min(65535 / (L w), r0); its search ends within a step of 0.1 of L.
        float const large = 60000;
        float big[3] = {large, large, large};
        ASSERT_EQ(planeside(big, axes, &c, &k), -1);
        ASSERT_EQ(push_plane(&c, axes, w, big, &k), 1);
        // Here the radii shrink as L grows, the reverse of swelling. The colour is therefore held
        // just below Lp and lies outside just above it.
        double Lp = 65535.0 / (w[j] * big[j]);
        auto pushed = [&](double at, float* out) {
            // A weight of zero would divide by zero, so that corner keeps its starting radius.
            for (int m = 0; m < 3; ++m) out[m] = w[m] > 0 ? std::min(float(65535.0 / (at * w[m])), large) : large;
        };
        pushed(Lp - 0.2, probe);
        EXPECT_EQ(planeside(probe, axes, &c, &k), -1);
        pushed(Lp + 0.2, probe);
        EXPECT_EQ(planeside(probe, axes, &c, &k), 1);
    }
    // Guards against a loop that skipped nearly every colour and so passed without checking
    // anything.
    EXPECT_GT(tested, 250);
    // A weight of one moves that radius alone, to 1.01 (0.99) times the distance.
    pixeli along = {30000, 30000, 25000, 0};
    // The colour lies 10000 from the centre along axis 0, so swelling sets that radius to 1.01 *
    // 10000 = 10100. The push then starts from the swollen radii and brings it to 0.99 * 10000 =
    // 9900.
    int axes[3] = {0, 6, 8};
    float w[3] = {0.9995f, 0.0005f, 0};
    float radii[3] = {5, 6, 7};
    EXPECT_EQ(swell_plane(&along, axes, w, radii, &k), 1);
    EXPECT_FLOAT_EQ(radii[0], 10100.0f);
    EXPECT_EQ(radii[1], 6);
    EXPECT_EQ(push_plane(&along, axes, w, radii, &k), 1);
    EXPECT_FLOAT_EQ(radii[0], 9900.0f);
}

}  // namespace
}  // namespace fxx::AxisGeometry_test
