// The hexagon surface: triangle volumes by the mean-height formula, the touched-triangle masks,
// and the search moving exactly the three corners of the triangle under a point onto it.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/keyer_engine/Hexagon.h"

namespace fxx::Hexagon_test {
namespace {

using corvale::Hexagon;

Hexagon flat(double z) {
    Hexagon h;
    for (int c = 0; c < 7; ++c) h.setVertexZ(c, z);
    return h;
}

// Height of the surface at (x, y) from the corner heights, by barycentric interpolation over
// whichever of the six triangles holds the point.
double surfaceAt(Hexagon const& h, double x, double y) {
    for (int s = 0; s < 6; ++s) {
        int f = s + 1, r = s == 5 ? 1 : s + 2;
        double ax = h.vtx[f][0], ay = h.vtx[f][1], bx = h.vtx[r][0], by = h.vtx[r][1];
        double det = ax * by - bx * ay;
        double u = (x * by - bx * y) / det, v = (ax * y - x * ay) / det;
        if (u >= -1e-12 && v >= -1e-12 && u + v <= 1 + 1e-12)
            return h.vtx[0][2] * (1 - u - v) + h.vtx[f][2] * u + h.vtx[r][2] * v;
    }
    return NAN;
}

TEST(HexagonModel, TriangleVolumes) {
    EXPECT_DOUBLE_EQ(Hexagon::getRawVolume(1, 1, 1), 0.5);
    EXPECT_DOUBLE_EQ(Hexagon::getRawVolume(0, 0, 1), 0.166666665);
    EXPECT_DOUBLE_EQ(Hexagon::getRawVolume(0, 0, 0), 0.0);
    // Any order: the mean height times the area 0.5 (with the constant 0.33333333).
    EXPECT_NEAR(Hexagon::getRawVolume(0.7, 0.1, 0.4), (0.1 + 0.4 + 0.7) / 3 * 0.5, 1e-8);
    Hexagon h = flat(0.25);
    h.Zshift(0, 0.75);
    EXPECT_NEAR(h.getVolumeDiff(), 6 * 0.5 * 0.5 / 3, 1e-8);
}

TEST(HexagonModel, ShiftsMarkTheTrianglesOfTheirCorner) {
    struct Case {
        int corner;
        uint8_t touched;
    } const cases[] = {{3, 0x06}, {1, 0x21}, {0, 0x3f}, {6, 0x30}, {2, 0x03}};
    for (Case const& c : cases) {
        Hexagon h = flat(0);
        h.Zshift(c.corner, 0.5);
        EXPECT_EQ(h.touched, c.touched) << c.corner;
    }
    Hexagon h = flat(0);
    h.Zshift(3, 0.5);
    h.Zshift(0, 0.5);  // corner 0 replaces the mask
    EXPECT_EQ(h.touched, 0x3f);
    h.Zshift(9, 0.5);
    EXPECT_EQ(h.touched, 0x3f);
    h.cancelZshift();
    EXPECT_EQ(h.pending_z[0], 0);
    EXPECT_EQ(h.touched, 0);
    h.Zshift(4, 0.8);
    h.applyZshift();
    EXPECT_EQ(h.vertexZ(4), 0.8);
}

TEST(HexagonModel, SetVertexClampsAndSettles) {
    Hexagon h;
    h.setVertexZ(2, 1.5);
    EXPECT_EQ(h.vertexZ(2), 1.0);
    h.setVertexZ(3, -0.2);
    EXPECT_EQ(h.vertexZ(3), 0.0);
    h.Zshift(5, 0.7);
    h.setVertexZ(7, 0.3);  // out of range: stores nothing, still settles the pending heights
    EXPECT_EQ(h.vertexZ(5), 0.7);
    EXPECT_EQ(h.touched, 0);
}

TEST(HexagonModel, NormalGivesThePlaneThroughTheCorners) {
    Hexagon h;
    for (int s = 0; s < 6; ++s) {
        double nx, ny;
        h.getNormal(s, 0.2, 0.5, 0.9, nx, ny);
        int f = s + 1, r = s == 5 ? 1 : s + 2;
        EXPECT_NEAR(0.2 - nx * h.vtx[f][0] - ny * h.vtx[f][1], 0.5, 1e-12) << s;
        EXPECT_NEAR(0.2 - nx * h.vtx[r][0] - ny * h.vtx[r][1], 0.9, 1e-12) << s;
    }
}

TEST(HexagonModel, ConvergenceMovesTheTriangleUnderThePoint) {
    struct Case {
        char const* name;
        double start;
        double point[3];
        Hexagon::HexDir dir;
        int moved[3];
    } const cases[] = {
        {"include", 0.2, {0.5, 0.1, 1.0}, Hexagon::Include, {0, 1, 2}},
        {"exclude", 0.5, {0.3, 0.2, 0.2}, Hexagon::Exclude, {0, 1, 2}},
        {"origin", 0.2, {0, 0, 0.9}, Hexagon::Include, {0, 6, 1}},
        {"onTheLineY2X", 0.2, {0.2, 0.4, 0.7}, Hexagon::Include, {0, 2, 3}},
        {"lowerLeft", 0.6, {-0.5, -0.3, 0.3}, Hexagon::Exclude, {0, 4, 5}},
    };
    for (Case const& c : cases) {
        Hexagon h = flat(c.start);
        h.convergence(c.point, c.dir);
        bool movedAny = false;
        for (int corner = 0; corner < 7; ++corner) {
            bool mine = corner == c.moved[0] || corner == c.moved[1] || corner == c.moved[2];
            if (!mine) {
                EXPECT_EQ(h.vertexZ(corner), c.start) << c.name << " corner " << corner;
            } else if (h.vertexZ(corner) != c.start) {
                movedAny = true;
            }
            EXPECT_GE(h.vertexZ(corner), 0.0);
            EXPECT_LE(h.vertexZ(corner), 1.0);
            EXPECT_EQ(h.pending_z[corner], h.vertexZ(corner));
        }
        EXPECT_TRUE(movedAny) << c.name;
        // On the wanted side of the point, and close to it (a corner held by the min/max rule can
        // keep the plane from passing exactly through).
        double at = surfaceAt(h, c.point[0], c.point[1]);
        if (c.dir == Hexagon::Include) {
            EXPECT_GE(at, c.point[2] - 1e-3) << c.name;
        } else {
            EXPECT_LE(at, c.point[2] + 1e-3) << c.name;
        }
        EXPECT_NEAR(at, c.point[2], 0.01) << c.name;
        EXPECT_EQ(h.touched, 0);
    }
    // The two documented end states.
    Hexagon up = flat(0.2);
    double const in[3] = {0.5, 0.1, 1.0};
    up.includePoint(in);
    for (int corner : {0, 1, 2}) EXPECT_NEAR(up.vertexZ(corner), 1.0, 1e-6);
    Hexagon down = flat(0.5);
    double const out[3] = {0.3, 0.2, 0.2};
    down.excludePoint(out);
    for (int corner : {0, 1, 2}) EXPECT_NEAR(down.vertexZ(corner), 0.2, 1e-6);
}

TEST(HexagonModel, PointsOnTheWantedSideChangeNothing) {
    struct Case {
        double point[3];
        Hexagon::HexDir dir;
    } const cases[] = {{{0.3, 0.2, 0.1}, Hexagon::Include},
                       {{0.3, 0.2, 0.9}, Hexagon::Exclude},
                       {{0.3, 0.2, 0.5005}, Hexagon::Include},
                       {{-0.4, 0.3, 0.4995}, Hexagon::Exclude}};
    for (Case const& c : cases) {
        Hexagon h = flat(0.5);
        h.convergence(c.point, c.dir);
        for (int corner = 0; corner < 7; ++corner) EXPECT_EQ(h.vertexZ(corner), 0.5);
    }
}

}  // namespace
}  // namespace fxx::Hexagon_test
