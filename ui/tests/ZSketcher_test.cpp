/*
 * Flattens curves, paths and arcs through a sketcher subclass that records the end of each line
 * drawn, then compares those ends with points computed separately. The base class turns curves
 * into LineTo calls on itself, so one override sees the whole result. Moves are not recorded, so
 * the expected counts and lists hold line ends only. CurveTo and ArcTo take no start argument and
 * need a MoveTo first, while Evaluate is given its start.
 */
#include "ui/ZSketcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace fxx::ZSketcher_test {
namespace {

// Keeps every segment end the sketcher produces.
class Collector : public ZSketcher {
public:
    void LineTo(ZPoint p) override {
        points.push_back(p);
        // Without this call the base class would never see the segment, because the override
        // replaces its LineTo.
        ZSketcher::LineTo(p);
    }
    std::vector<ZPoint> points;
};

ZPoint quadratic(ZPoint p0, ZPoint c, ZPoint p1, double t) {
    // Working in double and rounding once at the end keeps the reference error well below the
    // tolerances used.
    double const u = 1 - t;
    return {float(u * u * p0.x + 2 * u * t * c.x + t * t * p1.x), float(u * u * p0.y + 2 * u * t * c.y + t * t * p1.y)};
}

ZPoint cubic(ZPoint p0, ZPoint c1, ZPoint c2, ZPoint p1, double t) {
    double const u = 1 - t;
    return {float(u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p1.x),
            float(u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p1.y)};
}

TEST(ZSketcher, QuadraticBecomes24SegmentsOnTheCurve) {
    ZPoint const p0{0, 0}, c{12, 24}, p1{24, 0};
    Collector s;
    s.Init();
    s.MoveTo(p0);
    s.CurveTo(c, p1);
    ASSERT_EQ(s.points.size(), 24u);
    for (int i = 1; i <= 24; ++i) {
        ZPoint const expected = quadratic(p0, c, p1, i / 24.0);
        EXPECT_NEAR(s.points[i - 1].x, expected.x, 1e-4) << i;
        EXPECT_NEAR(s.points[i - 1].y, expected.y, 1e-4) << i;
    }
    // Index 11 is step 12 of 24, so t = 0.5: x = 0.5 * 12 + 0.25 * 24 = 12 and y = 0.5 * 24 = 12.
    EXPECT_NEAR(s.points[11].x, 12, 1e-4);
    EXPECT_NEAR(s.points[11].y, 12, 1e-4);
    EXPECT_EQ(s.points.back(), p1);
    EXPECT_EQ(s.CurrentPoint(), p1);
}

TEST(ZSketcher, CubicBecomes24SegmentsUnlessItIsStraight) {
    struct Case {
        ZPoint p0, c1, c2, p1;
        std::size_t segments;
    } const cases[] = {
        {{0, 0}, {0, 10}, {10, 10}, {10, 0}, 24},
        {{0, 0}, {10, 5}, {0, 10}, {0, 20}, 24},   // bulges right though three points share x
        {{-3, 5}, {40, 5}, {7, 5}, {100, 5}, 1},   // all on y = 5
        {{2, 0}, {2, 50}, {2, -9}, {2, 30}, 1},    // all on x = 2
        {{0, 0}, {100, -40}, {-20, 80}, {60, 60}, 24},
    };
    for (Case const& c : cases) {
        Collector s;
        s.Init();
        s.MoveTo(c.p0);
        s.CurveTo(c.c1, c.c2, c.p1);
        ASSERT_EQ(s.points.size(), c.segments);
        EXPECT_EQ(s.points.back(), c.p1);
        // A straight cubic gives just its end point, even when a control point lies beyond the
        // ends, as y = 50 and -9 do between 0 and 30.
        if (c.segments == 1) continue;
        for (int i = 1; i < 24; ++i) {
            ZPoint const expected = cubic(c.p0, c.c1, c.c2, c.p1, i / 24.0);
            EXPECT_NEAR(s.points[i - 1].x, expected.x, 1e-3) << i;
            EXPECT_NEAR(s.points[i - 1].y, expected.y, 1e-3) << i;
        }
    }
    Collector s;
    s.Init();
    s.MoveTo({0, 0});
    s.CurveTo({0, 10}, {10, 10}, {10, 0});
    EXPECT_NEAR(s.points[11].x, 5, 1e-4);
    EXPECT_NEAR(s.points[11].y, 7.5, 1e-4);
}

TEST(ZSketcher, CloseReturnsToTheSubpathsFirstMove) {
    ZPath path;
    path.AddMoveTo({1, 1});   // A
    path.AddLineTo({5, 1});   // B
    path.AddMoveTo({7, 7});   // C, inside the open subpath
    path.AddLineTo({9, 9});   // D
    path.AddClose();          // back to A
    path.AddMoveTo({20, 20}); // a new subpath starts after the close
    path.AddLineTo({30, 20});
    path.AddClose();
    Collector s;
    path.Iterate(&s);
    // The first close goes to A, not C: a move inside an open subpath leaves its start alone. The
    // second returns to (20, 20).
    std::vector<ZPoint> const expected = {{5, 1}, {9, 9}, {1, 1}, {30, 20}, {20, 20}};
    EXPECT_EQ(s.points, expected);
}

TEST(ZSketcher, EvaluateSplitsWhileTheControlIsOffTheChord) {
    struct Case {
        float offset;
        // The limit lies between 0.9 and 1.1. Splitting at 1.1 puts the midpoint at y = 0.55 and
        // each half's control about 0.27 off its chord, so two segments suffice.
        std::size_t segments;
    } const cases[] = {{0.9f, 1}, {1.1f, 2}, {0, 1}};
    for (Case const& c : cases) {
        Collector s;
        s.Init();
        s.MoveTo({0, 0});
        s.Evaluate({0, 0}, {5, c.offset}, {10, 0});
        EXPECT_EQ(s.points.size(), c.segments) << c.offset;
        EXPECT_EQ(s.points.back(), (ZPoint{10, 0}));
    }
    // A curve that ends where it starts, and a non-finite curve, end quickly.
    Collector s;
    s.Evaluate({0, 0}, {0, 0}, {0, 0});
    EXPECT_EQ(s.points.size(), 1u);
    s.Evaluate({0, 0}, {NAN, 1}, {1, 1});
    // The points accumulate over both calls, so the non-finite curve adds exactly one.
    EXPECT_EQ(s.points.size(), 2u);
    // A loop (control far from the closed chord) is subdivided within the depth limit.
    s.points.clear();
    s.Evaluate({0, 0}, {1e9f, 0}, {0, 0});
    EXPECT_LE(s.points.size(), 4096u);
    EXPECT_EQ(s.points.back(), (ZPoint{0, 0}));
}

TEST(ZSketcher, ArcStepsAlongTheEllipse) {
    double const step = 2 * std::numbers::pi / 96;
    double const end = 100 * std::numbers::pi / 180;
    ZPoint const r{10, 10}, current{10, 0};
    // Both radii are subtracted, giving (0, -10). The current point is therefore about 14.1 from
    // the centre, not on the ellipse, yet the steps count from angle 0.
    ZPoint const centre{current.x - r.x, current.y - r.y};
    ZPoint const e{float(centre.x + 10 * std::cos(end)), float(centre.y + 10 * std::sin(end))};
    struct Case {
        int direction;
        // A step is 3.75 degrees. Up to 100 degrees, 25 steps reach 93.75 and the exact end is the
        // 26th point; downwards, 68 steps reach -255 and the end is the 69th.
        std::size_t points;
    } const cases[] = {{1, 26}, {0, 69}};  // 25 steps up to 100 degrees, 68 down to -260
    for (Case const& c : cases) {
        Collector s;
        s.Init();
        s.MoveTo(current);
        s.ArcTo(r, e, 0, c.direction);
        ASSERT_EQ(s.points.size(), c.points);
        EXPECT_EQ(s.points.back(), e);
        ZPoint const first = s.points.front();
        double const firstAngle = std::atan2(first.y - centre.y, first.x - centre.x);
        EXPECT_NEAR(firstAngle, c.direction ? step : -step, 1e-5);
        for (ZPoint p : s.points) EXPECT_NEAR(std::hypot(p.x - centre.x, p.y - centre.y), 10, 1e-4);
    }
}

}  // namespace
}  // namespace fxx::ZSketcher_test
