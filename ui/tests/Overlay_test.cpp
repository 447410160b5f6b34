#include "ui/Overlay.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/RecordingDrawContext.h"
#include "ui/tests/OverlayFixtures.h"

namespace fxx::Overlay_test {
namespace {

using DC = Overlay::DrawContext;
using test::DrawCall;
using test::RecordingDrawContext;

float const kS = std::sqrt(2.0f);  // the size scale for pixelScale (1, 1)

TEST(OverlayHit, PointRadiiFollowTheControlType) {
    Overlay::OverlayContext const ctx = test::overlayContext(100, 100);
    struct Case {
        Overlay::ControlType type;
        float distance;
        bool hit;
    } const cases[] = {
        {Overlay::PointControl, 16.96f, true},     {Overlay::PointControl, 16.98f, false},
        {Overlay::SmallPointControl, 11.31f, true}, {Overlay::SmallPointControl, 11.32f, false},
        {Overlay::RectControl, 0.0f, true},         {Overlay::RectControl, 0.01f, false},
        {Overlay::ControlType(7), 0.0f, true},      {Overlay::ControlType(7), 0.01f, false},
    };
    Point2D const a{40, 60};
    for (Case const& c : cases) {
        // Along a diagonal, so both coordinates differ.
        Point2D const b{a.x + c.distance * 0.6f, a.y - c.distance * 0.8f};
        EXPECT_EQ(Overlay::hit(ctx, a, b, c.type), c.hit) << c.type << " at " << c.distance;
    }
    // Exactly on the radius still hits.
    for (auto type : {Overlay::PointControl, Overlay::SmallPointControl}) {
        float const r = Overlay::controlSize(ctx, type);
        Point2D const origin{0, 60};
        EXPECT_TRUE(Overlay::hit(ctx, origin, Point2D{r, 60}, type));
        EXPECT_FALSE(Overlay::hit(ctx, origin, Point2D{std::nextafter(r, 1e9f), 60}, type));
    }
    EXPECT_NEAR(Overlay::controlSize(ctx, Overlay::PointControl), 12 * kS, 1e-5);
    EXPECT_NEAR(Overlay::controlSize(ctx, Overlay::SmallPointControl), 8 * kS, 1e-5);
    EXPECT_EQ(Overlay::controlSize(ctx, Overlay::RectControl), 0);
}

TEST(OverlayHit, RectangleHandlesAndMargins) {
    Overlay::OverlayContext const ctx = test::overlayContext(100, 100);
    float const h = 6 * kS;  // 8.485: the margin and the side of the handle squares
    Overlay::Rect const rect{100, 100, 200, 150};
    Overlay::Rect const reversed{200, 150, 100, 100};
    Overlay::Rect const tiny{0, 0, 4, 4};
    struct Case {
        Overlay::Rect rect;
        Point2D p;
        Overlay::Handle expected;
    } const cases[] = {
        {rect, {150, 125}, Overlay::Inside},
        {rect, {100, 125}, Overlay::Left},
        {rect, {200, 125}, Overlay::Right},
        {rect, {150, 100}, Overlay::Bottom},
        {rect, {150, 150}, Overlay::Top},
        {rect, {100, 100}, Overlay::BottomLeft},
        {rect, {200, 100}, Overlay::BottomRight},
        {rect, {200, 150}, Overlay::TopRight},
        {rect, {100, 150}, Overlay::TopLeft},
        {rect, {100 + h / 2 - 0.01f, 125 + h / 2 - 0.01f}, Overlay::Left},  // inside the square
        {rect, {100 + h / 2 + 0.01f, 125}, Overlay::Inside},                // just right of it
        {rect, {100 - h + 0.01f, 125}, Overlay::Inside},                    // the margin counts
        {rect, {100 - h - 0.01f, 125}, Overlay::NoHandle},
        {rect, {200 + h - 0.01f, 125}, Overlay::Inside},
        {rect, {200 + h + 0.01f, 125}, Overlay::NoHandle},
        {rect, {150, 150 + h + 0.01f}, Overlay::NoHandle},
        // Corners stored the other way round: the same grown area, handles following the corners.
        {reversed, {100 - h + 0.01f, 125}, Overlay::Inside},
        {reversed, {200 + h + 0.01f, 125}, Overlay::NoHandle},
        {reversed, {200, 125}, Overlay::Left},
        {reversed, {100, 100}, Overlay::TopRight},
        // A rectangle smaller than the squares: edge midpoints are tested before corners.
        {tiny, {2, 0}, Overlay::Left},
        {tiny, {-3, -3}, Overlay::BottomLeft},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Overlay::hit(ctx, c.rect, c.p), c.expected) << c.p.x << "," << c.p.y;
    }
}

TEST(OverlayRect, HandlePointsAndMoves) {
    Overlay::Rect const r{10, 20, 30, 60};
    Point2D const p{5, 7};
    struct Case {
        Overlay::Handle handle;
        Point2D point;
        Overlay::Rect moved;
    } const cases[] = {
        {Overlay::Left, {10, 40}, {5, 20, 30, 60}},
        {Overlay::Right, {30, 40}, {10, 20, 5, 60}},
        {Overlay::Bottom, {20, 20}, {10, 7, 30, 60}},
        {Overlay::Top, {20, 60}, {10, 20, 30, 7}},
        {Overlay::BottomLeft, {10, 20}, {5, 7, 30, 60}},
        {Overlay::BottomRight, {30, 20}, {10, 7, 5, 60}},
        {Overlay::TopRight, {30, 60}, {10, 20, 5, 7}},
        {Overlay::TopLeft, {10, 60}, {5, 20, 30, 7}},
        {Overlay::Inside, {20, 40}, r},
        {Overlay::NoHandle, {20, 40}, r},
        {Overlay::Handle(3), {20, 40}, r},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Overlay::getHandlePoint(r, c.handle), c.point) << c.handle;
        EXPECT_EQ(Overlay::moveRect(r, p, c.handle), c.moved) << c.handle;
    }
    EXPECT_EQ(Overlay::getHandle(Point2D{10, 20}, 4), (Overlay::Rect{8, 18, 12, 22}));
    EXPECT_EQ(Overlay::getHandle(r, Overlay::TopRight, 2), (Overlay::Rect{29, 59, 31, 61}));
}

TEST(OverlayPalette, ColoursByTypeAndHighlight) {
    RecordingDrawContext dc;
    Pixel const lit{1, 1, 0, 1};
    struct Case {
        int type;
        Pixel normal, highlighted;
    } const cases[] = {
        {DC::Gray, {0.5f, 0.5f, 0.5f, 0.5f}, {1, 1, 1, 1}},
        {DC::Clear, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {DC::Red, {1, 0, 0, 1}, lit},
        {DC::RedFrame, {1, 0, 0, 1}, lit},
        {DC::Gold, {1, 215.0f / 255, 0, 1}, lit},
        {DC::Green, {0, 1, 0, 1}, lit},
        {DC::Blue, {0, 0, 1, 1}, lit},
        {DC::White, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {8, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {-1, {1, 1, 1, 1}, {1, 1, 1, 1}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(dc.getColor(DC::ColorType(c.type), false), c.normal) << c.type;
        EXPECT_EQ(dc.getColor(DC::ColorType(c.type), true), c.highlighted) << c.type;
    }
}

TEST(OverlayDraw, ShapesReduceToPrimitives) {
    RecordingDrawContext dc;
    Matrix const m = test::viewerMatrix(2, 1, 0, 0);
    dc.drawLine({1, 2}, {3, 4}, nullptr);
    dc.drawRect({1, 2, 3, 4}, DC::Fill, &m);
    dc.drawCircle({5, 6}, 7, DC::Outline, nullptr);
    dc.drawEllipse({10, 10}, {0, 4}, DC::Fill, nullptr);  // b left of and above a: negative radii
    EXPECT_EQ(dc.transcript(), (std::vector<std::string>{
                                   "Line Outline 1 2 3 4",
                                   "Rectangle Fill 1 2 3 4 [matrix]",
                                   "Ellipse Outline 5 6 7 7",
                                   "Ellipse Fill 5 7 -5 -3",
                               }));
    EXPECT_EQ(dc.calls[1].drawingPoints()[1], (Point2D{6, 8}));
}

TEST(OverlayDraw, PointControlCrosshair) {
    Overlay::OverlayContext const ctx = test::overlayContext(100, 100);
    RecordingDrawContext dc;
    Point2D const m{50, 40};
    Overlay::drawControl(ctx, dc, Overlay::PointControl, m, Overlay::NoHandle);
    ASSERT_EQ(dc.calls.size(), 2u);  // no colour: the caller sets it
    DrawCall const& circle = dc.calls[0];
    EXPECT_EQ(circle.type, DC::Ellipse);
    EXPECT_EQ(circle.mode, DC::Outline);
    EXPECT_FALSE(circle.hasMatrix);
    EXPECT_EQ(circle.points[0], m);
    EXPECT_NEAR(circle.points[1].x, 8.485f, 1e-3);
    EXPECT_NEAR(circle.points[1].y, 8.485f, 1e-3);
    DrawCall const& ticks = dc.calls[1];
    EXPECT_EQ(ticks.type, DC::Lines);
    ASSERT_EQ(ticks.points.size(), 8u);
    float const in = 3 * kS, out = 12 * kS;  // 4.24 and 16.97
    Point2D const expected[8] = {{m.x + in, m.y}, {m.x + out, m.y}, {m.x - in, m.y}, {m.x - out, m.y},
                                 {m.x, m.y + in}, {m.x, m.y + out}, {m.x, m.y - in}, {m.x, m.y - out}};
    for (int k = 0; k < 8; ++k) EXPECT_LT(test::distance(ticks.points[k], expected[k]), 1e-4) << k;

    // The small point is one circle of radius 4s; other types draw nothing.
    dc.clear();
    Overlay::drawControl(ctx, dc, Overlay::SmallPointControl, m, Overlay::NoHandle);
    ASSERT_EQ(dc.calls.size(), 1u);
    EXPECT_NEAR(dc.calls[0].points[1].x, 4 * kS, 1e-5);
    dc.clear();
    Overlay::drawControl(ctx, dc, Overlay::RectControl, m, Overlay::NoHandle);
    EXPECT_TRUE(dc.calls.empty());
    // A point control given a rectangle draws the crosshair at its centre.
    Overlay::drawControl(ctx, dc, Overlay::PointControl, Overlay::Rect{40, 30, 60, 50}, Overlay::NoHandle);
    ASSERT_EQ(dc.calls.size(), 2u);
    EXPECT_EQ(dc.calls[0].points[0], m);
}

TEST(OverlayDraw, RectangleControlLightsTheActiveHandle) {
    Overlay::OverlayContext const ctx = test::overlayContext(100, 100);
    Overlay::Rect const r{10, 20, 30, 60};
    struct Case {
        Overlay::Handle active;
        bool frameLit;
    } const cases[] = {{Overlay::NoHandle, false}, {Overlay::TopRight, true}, {Overlay::Inside, true}};
    for (Case const& c : cases) {
        RecordingDrawContext dc;
        Overlay::drawControl(ctx, dc, Overlay::RectControl, r, c.active);
        ASSERT_EQ(dc.calls.size(), 18u);
        std::string const normal = "color 1 0 0 1", lit = "color 1 1 0 1";
        auto lines = dc.transcript();
        EXPECT_EQ(lines[0], c.frameLit ? lit : normal);
        EXPECT_EQ(lines[1], "Rectangle Outline 10 20 30 60");
        for (int h = Overlay::Left; h <= Overlay::TopLeft; ++h) {
            std::size_t const at = 2 + 2 * std::size_t(h - Overlay::Left);
            EXPECT_EQ(lines[at], h == c.active ? lit : normal) << h;
            // Squares of side 4 drawing units, whatever the scale.
            Point2D const centre = Overlay::getHandlePoint(r, Overlay::Handle(h));
            DrawCall const& square = dc.calls[at + 1];
            EXPECT_EQ(square.mode, DC::Fill);
            EXPECT_EQ(square.points[0], (Point2D{centre.x - 2, centre.y - 2}));
            EXPECT_EQ(square.points[1], (Point2D{centre.x + 2, centre.y + 2}));
        }
    }
}

TEST(OverlaySpaces, ImageOriginAndProjection) {
    Overlay const overlay;
    Overlay::OverlayContext upright = test::overlayContext(100, 100, test::viewerMatrix(0.5f, 1, 10, 20));
    Overlay::OverlayContext flipped = test::overlayContext(100, 100, test::viewerMatrix(0.5f, -1, 10, 520));
    EXPECT_FALSE(overlay.imageOrigin(upright));
    EXPECT_TRUE(overlay.imageOrigin(flipped));
    Point2D const q = Overlay::project(flipped, Point2D{100, 200});
    EXPECT_EQ(q, (Point2D{60, 420}));
    Point2D const back = Overlay::unproject(flipped, q);
    EXPECT_NEAR(back.x, 100, 1e-3);
    EXPECT_NEAR(back.y, 200, 1e-3);
}

}  // namespace
}  // namespace fxx::Overlay_test
