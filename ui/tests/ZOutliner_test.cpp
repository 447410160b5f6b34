#include "ui/ZOutliner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui/tests/AreaOracle.h"

namespace fxx::ZOutliner_test {
namespace {

using Points = std::vector<ZPoint>;

// The outline's subpaths as point lists (move point, then line points), each checked to end with
// a close element.
std::vector<Points> subpaths(ZPath const& outline) {
    std::vector<Points> result;
    for (ZPath::Element const& e : outline.Elements()) {
        if (e.kind == ZPath::kMove) result.emplace_back();
        if (e.kind == ZPath::kMove || e.kind == ZPath::kLine) result.back().push_back(e.point);
    }
    int closes = 0;
    for (ZPath::Element const& e : outline.Elements()) closes += e.kind == ZPath::kClose;
    EXPECT_EQ(closes, int(result.size()));
    return result;
}

void expectPoints(Points const& actual, Points const& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(actual[k].x, expected[k].x, 1e-5) << k;
        EXPECT_NEAR(actual[k].y, expected[k].y, 1e-5) << k;
    }
}

ZPath polyline(Points const& points, bool close = false) {
    ZPath path;
    path.AddMoveTo(points[0]);
    for (std::size_t k = 1; k < points.size(); ++k) path.AddLineTo(points[k]);
    if (close) path.AddClose();
    return path;
}

TEST(ZOutliner, OpenCornerWithEachJoinAndCap) {
    ZPath const corner = polyline({{0, 0}, {10, 0}, {10, 10}});
    struct Case {
        int join, cap;
        float limit;
        Points expected;
    } const cases[] = {
        {ZOutliner::kJoinMiter, ZOutliner::kCapButt, 4, {{9, 1}, {9, 10}, {11, 10}, {11, -1}, {0, -1}, {0, 1}, {9, 1}}},
        {ZOutliner::kJoinBevel, ZOutliner::kCapButt, 4,
         {{9, 1}, {9, 10}, {11, 10}, {11, 0}, {10, -1}, {0, -1}, {0, 1}, {9, 1}}},
        // The default miter limit 0 bevels every corner, and so does 1; 1.5 reaches the tip.
        {ZOutliner::kJoinMiter, ZOutliner::kCapButt, 0,
         {{9, 1}, {9, 10}, {11, 10}, {11, 0}, {10, -1}, {0, -1}, {0, 1}, {9, 1}}},
        {ZOutliner::kJoinMiter, ZOutliner::kCapButt, 1,
         {{9, 1}, {9, 10}, {11, 10}, {11, 0}, {10, -1}, {0, -1}, {0, 1}, {9, 1}}},
        {ZOutliner::kJoinMiter, ZOutliner::kCapButt, 1.5f,
         {{9, 1}, {9, 10}, {11, 10}, {11, -1}, {0, -1}, {0, 1}, {9, 1}}},
        {ZOutliner::kJoinMiter, ZOutliner::kCapSquare, 4,
         {{9, 1}, {9, 11}, {11, 11}, {11, -1}, {-1, -1}, {-1, 1}, {9, 1}}},
        {ZOutliner::kJoinMiter, 7, 4, {{9, 1}, {11, -1}, {9, 1}}},  // an unknown cap draws none
    };
    for (Case const& c : cases) {
        ZOutliner outliner;
        outliner.join = c.join;
        outliner.cap = c.cap;
        outliner.miterLimit = c.limit;
        auto const result = subpaths(outliner.ComputeOutline(corner, 1));
        ASSERT_EQ(result.size(), 1u);
        expectPoints(result[0], c.expected);
    }
}

TEST(ZOutliner, RoundJoinsAndCapsStayOnTheCircle) {
    ZOutliner outliner;
    outliner.join = ZOutliner::kJoinRound;
    outliner.cap = ZOutliner::kCapRound;
    auto const result = subpaths(outliner.ComputeOutline(polyline({{0, 0}, {10, 0}, {10, 10}}), 1));
    ASSERT_EQ(result.size(), 1u);
    Points const& p = result[0];
    // (9, 1); the end cap: 2 + 11; the 90 degree join: 2 + 5; the start cap: 2 + 11; back to (9, 1).
    ASSERT_EQ(p.size(), 1u + 13 + 7 + 13 + 1);
    auto onCircle = [](ZPoint q, ZPoint c) { return std::fabs(std::hypot(q.x - c.x, q.y - c.y) - 1) < 1e-5; };
    for (std::size_t k = 1; k <= 13; ++k) EXPECT_TRUE(onCircle(p[k], {10, 10})) << k;
    for (std::size_t k = 14; k <= 20; ++k) EXPECT_TRUE(onCircle(p[k], {10, 0})) << k;
    for (std::size_t k = 21; k <= 33; ++k) EXPECT_TRUE(onCircle(p[k], {0, 0})) << k;
    EXPECT_NEAR(p[7].y, 11, 1e-5);  // the cap's middle point reaches a half width beyond the end
}

TEST(ZOutliner, ClosedSquareIsARing) {
    ZOutliner outliner;
    outliner.miterLimit = 4;
    auto const result = subpaths(outliner.ComputeOutline(polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true), 1));
    ASSERT_EQ(result.size(), 1u);
    expectPoints(result[0],
                 {{1, 1}, {9, 1}, {9, 9}, {1, 9}, {1, 1}, {11, -1}, {-1, -1}, {-1, 11}, {11, 11}, {11, -1}});

    // Ending with an end element after the close strokes it open, with caps.
    ZPath ended = polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
    ended.AddEnd();
    auto const open = subpaths(outliner.ComputeOutline(ended, 1));
    ASSERT_EQ(open.size(), 1u);
    // Three mitered joins on each side, a cap at each end of the square's start, the closing line.
    EXPECT_EQ(open[0].size(), 3u + 2 + 3 + 2 + 1);
    expectPoints(Points(open[0].begin() + 3, open[0].begin() + 5), {{1, 0}, {-1, 0}});
}

TEST(ZOutliner, DegenerateSubpathsDrawNothing) {
    ZOutliner outliner;
    ZPath onlyMove;
    onlyMove.AddMoveTo({5, 5});
    EXPECT_TRUE(outliner.ComputeOutline(onlyMove, 2).IsEmpty());
    EXPECT_TRUE(outliner.ComputeOutline(polyline({{5, 5}, {5, 5.0000001f}, {5.0000001f, 5}}), 2).IsEmpty());
    EXPECT_TRUE(outliner.ComputeOutline(polyline({{0, 0}, {10, 0}}), 0).IsEmpty());
    EXPECT_TRUE(outliner.ComputeOutline(ZPath(), 2).IsEmpty());
    // Two subpaths, one of them empty, give one ring.
    ZPath two = polyline({{0, 0}, {10, 0}});
    two.AddMoveTo({20, 20});
    EXPECT_EQ(subpaths(outliner.ComputeOutline(two, 1)).size(), 1u);
}

TEST(ZOutliner, SharpReversalPutsThreePointsOnTheInnerSide) {
    ZOutliner outliner;
    outliner.join = ZOutliner::kJoinBevel;
    // Back almost along itself, far beyond where the inner offsets could meet.
    auto const result = subpaths(outliner.ComputeOutline(polyline({{0, 0}, {10, 0}, {0, 1}}), 1));
    ASSERT_EQ(result.size(), 1u);
    Points const& p = result[0];
    // The turn is to the left of the direction: the inner side is the first one, and gets the
    // offset of the first segment, the vertex itself and the offset of the second.
    ASSERT_GE(p.size(), 3u);
    EXPECT_NEAR(p[0].x, 10, 1e-5);
    EXPECT_NEAR(p[0].y, 1, 1e-5);
    EXPECT_EQ(p[1], (ZPoint{10, 0}));
    float const len = std::hypot(10.0f, 1.0f);
    EXPECT_NEAR(p[2].x, 10 - 1 / len, 1e-5);
    EXPECT_NEAR(p[2].y, -10 / len, 1e-5);
}

// Filled with the non-zero rule, a stroke with round joins and caps covers exactly the points
// within half the width of the path (up to the arcs' chord tolerance).
TEST(ZOutliner, RoundStrokeCoversThePointsWithinHalfTheWidth) {
    struct Case {
        Points points;
        bool closed;
        float halfWidth;
    } const cases[] = {
        {{{10, 30}, {40, 10}, {70, 40}, {100, 15}, {130, 35}}, false, 4},
        {{{20, 20}, {60, 12}, {90, 40}, {55, 70}, {15, 55}}, true, 3},
        {{{10, 10}, {120, 10}}, false, 6},
    };
    for (Case const& c : cases) {
        ZOutliner outliner;
        outliner.join = ZOutliner::kJoinRound;
        outliner.cap = ZOutliner::kCapRound;
        ZPath const& outline = outliner.ComputeOutline(polyline(c.points, c.closed), c.halfWidth);
        test::Shape shape;
        for (Points const& sub : subpaths(outline)) {
            shape.emplace_back();
            for (ZPoint p : sub) shape.back().push_back({p.x, p.y});
        }
        Points path = c.points;
        if (c.closed) path.push_back(c.points[0]);
        int checked = 0;
        for (double y = 0.25; y < 90; y += 0.5) {
            for (double x = 0.25; x < 150; x += 0.5) {
                double d = 1e9;
                for (std::size_t k = 0; k + 1 < path.size(); ++k) {
                    double const ax = path[k].x, ay = path[k].y, bx = path[k + 1].x, by = path[k + 1].y;
                    double const dx = bx - ax, dy = by - ay;
                    double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
                    t = std::clamp(t, 0.0, 1.0);
                    d = std::min(d, std::hypot(x - (ax + t * dx), y - (ay + t * dy)));
                }
                if (std::fabs(d - c.halfWidth) < 0.02 * c.halfWidth) continue;
                EXPECT_EQ(test::winding(shape, {x, y}) != 0, d < c.halfWidth) << x << "," << y;
                ++checked;
            }
        }
        EXPECT_GT(checked, 50000);
    }
}

TEST(ZOutliner, DashesCutThePathIntoOpenSubpaths) {
    float const lengths[2] = {4, 2};
    ZOutliner::Dash const dash{1, lengths, 2};
    ZOutliner outliner;
    outliner.dash = &dash;
    // Along 0..20 with phase 1: on 0..3, off 3..5, on 5..9, off 9..11, on 11..15, off 15..17, on 17..20.
    auto const dashes = subpaths(outliner.ComputeOutline(polyline({{0, 0}, {20, 0}}), 1));
    ASSERT_EQ(dashes.size(), 4u);
    float const starts[4] = {0, 5, 11, 17}, ends[4] = {3, 9, 15, 20};
    for (int k = 0; k < 4; ++k) {
        float lo = 1e9f, hi = -1e9f;
        for (ZPoint p : dashes[k]) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
        EXPECT_NEAR(lo, starts[k], 1e-5) << k;
        EXPECT_NEAR(hi, ends[k], 1e-5) << k;
    }
    // A pattern without length strokes solid.
    float const zeros[2] = {0, 0};
    ZOutliner::Dash const none{0, zeros, 2};
    outliner.dash = &none;
    EXPECT_EQ(subpaths(outliner.ComputeOutline(polyline({{0, 0}, {20, 0}}), 1)).size(), 1u);
}

}  // namespace
}  // namespace fxx::ZOutliner_test
