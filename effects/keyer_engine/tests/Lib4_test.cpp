// Table library 4 against the geometry it stands for: lattice directions, triangles that hold the
// directions they are found for, and planes whose ratios are radius over distance.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

#include "effects/keyer_engine/CorvaleInternal.h"
#include "effects/keyer_engine/CorvaleTools.h"

using namespace fxx::corvale;

namespace lib4_test {

using V = std::array<double, 3>;

V vertex(int a) { return {g_lib4Vertices[a][0], g_lib4Vertices[a][1], g_lib4Vertices[a][2]}; }
double det(V a, V b, V c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}
// Whether direction d lies in the cone of triangle t (Cramer's weights all >= -slack).
bool holds(int t, V d, double slack = 1e-6) {
    V A = vertex(g_lib4Triangles[t][0]), B = vertex(g_lib4Triangles[t][1]), C = vertex(g_lib4Triangles[t][2]);
    double const D = det(A, B, C), l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    V u = {d[0] / l, d[1] / l, d[2] / l};
    return det(u, B, C) / D >= -slack && det(A, u, C) / D >= -slack && det(A, B, u) / D >= -slack;
}

fixcoef lib4Record(float in, float mid, float out, uint32_t flags) {
    fixcoef k{};
    initialize_data(&k);
    for (float& c : k.center) c = 30000.0f;
    for (int a = 0; a < kAxisCount; ++a) k.shape_in[a] = in, k.shape_mid[a] = mid, k.shape_out[a] = out;
    k.flags = flags;
    corvcoef_begin(&k);
    k.flags |= CF_LIB4;
    corvcoef_libcorv4(&k);
    return k;
}

}  // namespace lib4_test

using namespace lib4_test;

TEST(Lib4, EngineLookupBuildsTheTablesFirst) {
    // In a process of its own, where nobody has built the tables: a CF_LIB4 record keyed through
    // the engine's lookup finds its triangle in this library's numbering.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto fresh = [] {
        bool const untouched = g_lib4TriCount == 0 && g_lib4CellTable == nullptr;
        fixcoef k{};
        initialize_data(&k);
        for (float& c : k.center) c = 30000.0f;
        k.flags = CF_LIB4;
        pixeli const c = {40000, 30000, 30000, 0};
        int const t = getsegment(&c, &k);
        std::exit(untouched && t == 96 && g_lib4TriCount == 128 ? 0 : 1);
    };
    EXPECT_EXIT(fresh(), ::testing::ExitedWithCode(0), "");
}

TEST(Lib4, GeometryIsTheCutOctahedron) {
    gen_axtable_libcorv4();
    gen_axtable_libcorv4();  // a second build changes nothing
    ASSERT_EQ(g_lib4VertexCount, 66);
    ASSERT_EQ(g_lib4TriCount, 128);
    ASSERT_EQ(g_lib4Divisions, 4);
    // Every axis is a lattice point (a, b, c) / 4 with |a| + |b| + |c| = 4, normalised; all differ.
    std::set<std::array<int, 3>> lattice;
    for (int a = 0; a < 66; ++a) {
        V v = vertex(a);
        double const l1 = std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
        std::array<int, 3> p{};
        for (int i = 0; i < 3; ++i) {
            double const q = 4.0 * v[i] / l1;
            p[size_t(i)] = int(std::lround(q));
            EXPECT_NEAR(q, p[size_t(i)], 1e-5) << a;
        }
        EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0, 1e-6);
        lattice.insert(p);
    }
    EXPECT_EQ(lattice.size(), 66u);
    auto latticeOf = [&](int a) {
        V v = vertex(a);
        double const l1 = std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
        return std::array<int, 3>{int(std::lround(4 * v[0] / l1)), int(std::lround(4 * v[1] / l1)),
                                  int(std::lround(4 * v[2] / l1))};
    };
    EXPECT_EQ(latticeOf(0), (std::array<int, 3>{4, 0, 0}));
    EXPECT_EQ(latticeOf(1), (std::array<int, 3>{3, 1, 0}));
    EXPECT_EQ(latticeOf(65), (std::array<int, 3>{-1, -1, -2}));
    EXPECT_EQ((std::array<int, 3>{g_lib4Triangles[0][0], g_lib4Triangles[0][1], g_lib4Triangles[0][2]}),
              (std::array<int, 3>{0, 1, 2}));
    EXPECT_EQ((std::array<int, 3>{g_lib4Triangles[127][0], g_lib4Triangles[127][1], g_lib4Triangles[127][2]}),
              (std::array<int, 3>{56, 50, 62}));
    // Counter-clockwise from outside, face by face.
    for (int t = 0; t < 128; ++t) {
        V A = vertex(g_lib4Triangles[t][0]), B = vertex(g_lib4Triangles[t][1]), C = vertex(g_lib4Triangles[t][2]);
        EXPECT_GT(det(A, B, C), 0) << t;
        int const face = t / 16;
        V const m = {A[0] + B[0] + C[0], A[1] + B[1] + C[1], A[2] + B[2] + C[2]};
        EXPECT_EQ(m[0] < 0, bool(face & 1)) << t;
        EXPECT_EQ(m[1] < 0, bool(face & 2)) << t;
        EXPECT_EQ(m[2] < 0, bool(face & 4)) << t;
    }
    std::multiset<int> n0(g_lib4Neighbours[0], g_lib4Neighbours[0] + 6), t0(g_lib4VertexTriangles[0], g_lib4VertexTriangles[0] + 6);
    EXPECT_EQ(n0, (std::multiset<int>{1, 2, 25, 41, -1, -1}));
    EXPECT_EQ(t0, (std::multiset<int>{0, 32, 64, 96, -1, -1}));
    for (int a = 0; a < 66; ++a) {
        int const corner = int(latticeOf(a)[0] == 0) + int(latticeOf(a)[1] == 0) + int(latticeOf(a)[2] == 0) == 2;
        int filled = 0;
        for (int s = 0; s < 6; ++s) filled += g_lib4VertexTriangles[a][s] >= 0;
        EXPECT_EQ(filled, corner ? 4 : 6) << a;
    }
}

TEST(Lib4, Lookups) {
    fixcoef k{};
    for (float& c : k.center) c = 30000.0f;
    struct Case {
        int r, g, b, t;
    } const cases[] = {
        {40000, 30000, 30000, 96}, {30000, 31000, 30000, 89}, {31000, 31000, 31000, 6},
        {30002, 30001, 30001, 6},  {30002, 30002, 30000, 68}, {30000, 30000, 30000, 111},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(getsegment_libcorv4(c.r, c.g, c.b, &k), c.t) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(getsegment_libcorv4(float(c.r) + 0.75f, float(c.g) + 0.75f, float(c.b) + 0.75f, &k), c.t);
        pixeli const p = {uint16_t(c.r), uint16_t(c.g), uint16_t(c.b), 0};
        EXPECT_EQ(getsegment_libcorv4(&p, &k), c.t);
    }
    int cx = 9, cy = 9, cz = 9;
    getThreeNumber(0, 0, 0, cx, cy, cz);
    EXPECT_EQ((std::array<int, 3>{cx, cy, cz}), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(getsegment_libcorv4(1, 2, 3, nullptr), -1);
    // Random directions land in a triangle that holds them.
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> v(0, 65535);
    for (int i = 0; i < 20000; ++i) {
        int const r = v(rng), g = v(rng), b = v(rng);
        if (r == 30000 || g == 30000 || b == 30000) continue;
        int const t = getsegment_libcorv4(r, g, b, &k);
        ASSERT_TRUE(t >= 0 && t < 128);
        EXPECT_TRUE(holds(t, {double(r) - 30000, double(g) - 30000, double(b) - 30000})) << r << " " << g << " " << b << " " << t;
    }
}

TEST(Lib4, PlanesGiveRadiusOverDistance) {
    fixcoef k = lib4Record(1000, 2000, 3000, 0);
    int a0, a1, a2;
    for (int axis : {0, 10, 14, 33, 65}) {
        // A colour 500 out along the axis: in every triangle around it the ratios are r / 500.
        V const d = vertex(axis);
        float const col[3] = {float(30000 + 500 * d[0]), float(30000 + 500 * d[1]), float(30000 + 500 * d[2])};
        int const t = getsegment_libcorv4(col[0], col[1], col[2], &k);
        ASSERT_EQ(getgroup_libcorv4(t, a0, a1, a2), a2);
        float planes[15];
        for (int s = 0; s < 3; ++s) {
            for (int j = 0; j < 3; ++j) planes[5 * s + j] = k.tri_plane[s][t][j];
            planes[5 * s + 3] = k.tri_ncen[s][t];
            planes[5 * s + 4] = k.tri_span[s][t];
        }
        float out[3], out2[3];
        int inside = -1, inside2 = -1;
        crosspoint(col[0], col[1], col[2], out, &inside, 0, planes);
        crosspoint(col[0], col[1], col[2], out2, &inside2, 12345, planes);  // the int is not read
        // A whole-number colour lies within a unit of the ray: a few parts in a thousand.
        EXPECT_NEAR(out[0], 2.0, 0.01) << axis;
        EXPECT_NEAR(out[1], 4.0, 0.02) << axis;
        EXPECT_NEAR(out[2], 6.0, 0.03) << axis;
        EXPECT_EQ(inside, 1);
        EXPECT_EQ(out[2], out2[2]);
        EXPECT_EQ(inside2, inside);
    }
    // Radii of 0: every plane is zero and so are the ratios.
    fixcoef z = lib4Record(0, 0, 0, 0);
    for (int s = 0; s < 3; ++s)
        for (int t = 0; t < 128; ++t) {
            EXPECT_EQ(z.tri_span[s][t], 0.0f);
            EXPECT_EQ(z.tri_ncen[s][t], 0.0f);
            for (int j = 0; j < 4; ++j) EXPECT_EQ(z.tri_plane[s][t][j], 0.0f);
        }
    float planes[15] = {}, out[3] = {9, 9, 9};
    int inside = 0;
    crosspoint(1, 2, 3, out, &inside, 7, planes);
    EXPECT_EQ((std::array<float, 3>{out[0], out[1], out[2]}), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(getgroup_libcorv4(128, a0, a1, a2), -1);
    EXPECT_EQ(corvcoef_libcorv4(nullptr), -1);
}
