// The easing-curve overlays against their geometry: the curve drawn as 269 segments whose points
// are the cubic Bernstein form of the easing curve carried onto the canvas; the marker on the
// curve at the completion; the handles at their tracks' ends for -100 and 100; drags that set the
// ease values (the far half of the canvas and beyond the track's start included); the overlap
// share; the labels; what a missing "osc_enabled" hides.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/RecordingDrawContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/overlays/TransitionOverlay.h"

namespace fxx::TransitionOverlay_test {
namespace {

using test::DrawCall;

// Labels as the host shows them.
class Values : public test::RecordingUiContext {
public:
    String getLabelAsString(ID const& id) const override {
        if (id == ID("tuning.ease_in")) return String("Ease In");
        if (id == ID("tuning.ease_out")) return String("Ease Out");
        return String(id.str());
    }
};

// A 1000 x 500 canvas drawn through a matrix that moves it by (10, 20) and doubles it: drawing
// space is not canvas space.
Overlay::OverlayContext canvas(double frame = 0, double duration = 11) {
    Overlay::OverlayContext ctx;
    ctx.width = 1000;
    ctx.height = 500;
    ctx.frame = frame;
    ctx.duration = duration;
    ctx.matrix.scale(Point4D{2, 2, 1, 1});
    Matrix moved;
    moved.translate(Point4D{10, 20, 0, 0});
    ctx.matrix = moved * ctx.matrix;
    return ctx;
}

Point2D drawing(Point2D canvasPoint) { return Point2D{10 + 2 * canvasPoint.x, 20 + 2 * canvasPoint.y}; }

// The cubic Bernstein form of the easing curve with handles a, b (fractions).
Point2D bernstein(float a, float b, double t) {
    double const p1x = a >= 0 ? a : 0, p1y = a >= 0 ? 0 : -a, p2x = b >= 0 ? 1 - b : 1, p2y = b >= 0 ? 1 : 1 + b;
    double const s = 1 - t;
    return Point2D{float(3 * s * s * t * p1x + 3 * s * t * t * p2x + t * t * t),
                   float(3 * s * s * t * p1y + 3 * s * t * t * p2y + t * t * t)};
}

Values defaults() {
    Values v;
    v.values[ID("osc_enabled")] = Value(true);
    v.values[ID("tuning.ease_in")] = Value(30.0f);
    v.values[ID("tuning.ease_out")] = Value(-60.0f);
    v.values[ID("transition.mode")] = Value(std::int32_t(0));
    return v;
}

TEST(EaseInOutOverlay, DrawsTheCurveAsTheBernsteinFormOnTheCanvas) {
    Values const v = defaults();
    EaseInOutOverlay overlay{ID(), ID()};
    test::RecordingDrawContext draw;
    overlay.draw(canvas(), draw, v);
    std::vector<DrawCall> const primitives = draw.of(DrawCall::kPrimitive);
    ASSERT_FALSE(primitives.empty());
    DrawCall const curve = primitives.front();
    EXPECT_EQ(curve.type, Overlay::DrawContext::Lines);
    ASSERT_EQ(curve.points.size(), 538u);  // 269 segments
    for (int i = 0; i < 270; ++i) {
        Point2D const b = bernstein(0.3f, -0.6f, double(i) / 270);
        Point2D const want = drawing(Point2D{b.x * 1000, (1 - b.y) * 500});
        Point2D const got = curve.points[std::size_t(i == 0 ? 0 : 2 * i - 1)];
        EXPECT_NEAR(got.x, want.x, 1e-2) << i;
        EXPECT_NEAR(got.y, want.y, 1e-2) << i;
        if (i > 0 && i < 269) {
            EXPECT_EQ(curve.points[std::size_t(2 * i)], got) << i;  // segments join
        }
    }
}

TEST(EaseInOutOverlay, TheMarkerSitsOnTheCurveAtTheCompletion) {
    Values const v = defaults();
    EaseInOutOverlay overlay{ID(), ID()};
    for (double frame : {0.0, 3.0, 5.0, 10.0}) {
        test::RecordingDrawContext draw;
        overlay.draw(canvas(frame, 11), draw, v);
        DrawCall const marker = draw.of(DrawCall::kPrimitive)[1];
        ASSERT_EQ(marker.points.size(), 2u);
        double const k = frame / 10;
        // The curve's y where its x is k, by bisection on the Bernstein form.
        double lo = 0, hi = 1;
        for (int i = 0; i < 60; ++i) {
            double const mid = (lo + hi) / 2;
            (bernstein(0.3f, -0.6f, mid).x < k ? lo : hi) = mid;
        }
        double const y = bernstein(0.3f, -0.6f, lo).y;
        Point2D const centre = drawing(Point2D{float(k * 1000), float((1 - y) * 500)});
        EXPECT_NEAR((marker.points[0].x + marker.points[1].x) / 2, centre.x, 0.05) << frame;
        // The easing's root finder stops at a residue of 1e-6 in x: where the curve runs flat in x
        // (its last handle at the right edge) that is a few 1e-4 of y, under half a canvas pixel.
        EXPECT_NEAR((marker.points[0].y + marker.points[1].y) / 2, centre.y, 1.0) << frame;
        // A tick of 0.0125 H either side, in drawing units.
        EXPECT_NEAR(marker.points[1].y - marker.points[0].y, 2 * 0.0125 * 500, 1e-3);
    }
}

TEST(CurveOverlays, HandlesSitAtTheirTracksEnds) {
    Overlay::OverlayContext const ctx = canvas();
    float const m = 0.005f * 500 / 1000;
    Values v = defaults();
    EaseInOutOverlay overlay{ID(), ID()};
    v.values[ID("tuning.ease_in")] = Value(-100.0f);
    v.values[ID("tuning.ease_out")] = Value(100.0f);
    EaseInOutOverlay::Handles h = overlay.handles(ctx, v);
    EXPECT_NEAR(h.in.x, drawing(Point2D{m * 1000, 0}).x, 1e-3);
    EXPECT_NEAR(h.in.y, drawing(Point2D{0, 0.995f * 500}).y, 1e-3);
    EXPECT_NEAR(h.out.x, drawing(Point2D{(0.9f - m) * 1000, 0}).x, 1e-3);
    EXPECT_NEAR(h.out.y, drawing(Point2D{0, 0.005f * 500}).y, 1e-3);
    v.values[ID("tuning.ease_in")] = Value(100.0f);
    v.values[ID("tuning.ease_out")] = Value(-100.0f);
    h = overlay.handles(ctx, v);
    EXPECT_NEAR(h.in.x, drawing(Point2D{(0.1f + m) * 1000, 0}).x, 1e-3);
    EXPECT_NEAR(h.out.x, drawing(Point2D{(1 - m) * 1000, 0}).x, 1e-3);

    EaseInMidOutOverlay mid{ID()};
    v.values[ID("tuning.ease_mid")] = Value(100.0f);
    EXPECT_NEAR(mid.handles(ctx, v).mid.y, drawing(Point2D{0, 0.005f * 500}).y, 1e-3);
    v.values[ID("tuning.ease_mid")] = Value(-100.0f);
    EXPECT_NEAR(mid.handles(ctx, v).mid.y, drawing(Point2D{0, 0.105f * 500}).y, 1e-3);
}

// Hover, press, drag to a canvas point, release: the value written.
float drag(TransitionOverlay& overlay, Values& v, Point2D from, Point2D to, char const* id) {
    Overlay::OverlayContext const ctx = canvas();
    EXPECT_TRUE(overlay.mouseHover(ctx, v, Overlay::MouseEvent{from}));
    EXPECT_TRUE(overlay.mouseDown(ctx, v, Overlay::MouseEvent{from}));
    EXPECT_TRUE(overlay.mouseMove(ctx, v, Overlay::MouseEvent{drawing(to)}));
    EXPECT_FALSE(overlay.mouseRelease(ctx, v, Overlay::MouseEvent{drawing(to)}));
    EXPECT_EQ(overlay.activeHandle, 0);
    return v.values[ID(id)].toFloat();
}

TEST(CurveOverlays, DraggingSetsTheEaseValues) {
    float const m = 0.005f * 500 / 1000;
    struct Case {
        Point2D to;  // canvas point
        float want;
    };
    // Ease in: along its track, the right half of the canvas (100), left of the track (-100).
    for (Case c : {Case{{(m + 0.025f) * 1000, 490}, -50}, Case{{(m + 0.075f) * 1000, 10}, 50},
                   Case{{700, 300}, 100}, Case{{1, 300}, -100}, Case{{400, 300}, 100}}) {
        Values v = defaults();
        EaseInOutOverlay overlay{ID(), ID()};
        EXPECT_NEAR(drag(overlay, v, overlay.handles(canvas(), v).in, c.to, "tuning.ease_in"), c.want, 1e-3) << c.to.x;
    }
    // Mid: above its track 100, anywhere below it (the lower half included) -100.
    for (Case c : {Case{{500, 0.5f}, 100}, Case{{500, 0.055f * 500}, 0}, Case{{100, 400}, -100}, Case{{500, 100}, -100}}) {
        Values v = defaults();
        EaseInMidOutOverlay overlay{ID()};
        EXPECT_NEAR(drag(overlay, v, overlay.handles(canvas(), v).mid, c.to, "tuning.ease_mid"), c.want, 1e-3) << c.to.y;
    }
}

TEST(CurveOverlays, TheOverlapSharesTheCanvas) {
    Values v = defaults();
    v.values[ID("overlap")] = Value(0.0f);
    v.values[ID("tuning.ease_out")] = Value(-100.0f);  // at its track's start
    EaseInOutOverlay out{ID(), ID("overlap")};
    EaseInOutFlipVerticalOverlay in{ID(), ID("overlap")};
    v.values[ID("tuning.ease_out_flip_h")] = Value(-100.0f);
    EXPECT_NEAR(out.handles(canvas(), v).out.x, drawing(Point2D{500 - 2.5f, 0}).x, 1e-3);
    EXPECT_NEAR(in.handles(canvas(), v).outgoing.x, drawing(Point2D{500 + 2.5f, 0}).x, 1e-3);
    // The outgoing curve fills the left half.
    test::RecordingDrawContext draw;
    out.draw(canvas(), draw, v);
    std::vector<Point2D> const points = draw.of(DrawCall::kPrimitive).front().points;
    EXPECT_NEAR(points.back().x, drawing(Point2D{500 * bernstein(0.3f, -1, 269.0 / 270).x, 0}).x, 1e-2);
    // Without the overlap parameter the curve spans the width.
    EaseInOutOverlay whole{ID(), ID("absent")};
    EXPECT_FALSE(whole.hasOverlap(v));
}

TEST(CurveOverlays, TheActiveHandleIsLabelledWhite) {
    Values v = defaults();
    v.values[ID("tuning.ease_in")] = Value(25.0f);
    EaseInOutOverlay overlay{ID(), ID()};
    Overlay::OverlayContext const ctx = canvas();
    ASSERT_TRUE(overlay.mouseHover(ctx, v, Overlay::MouseEvent{overlay.handles(ctx, v).in}));
    EXPECT_FALSE(overlay.mouseHover(ctx, v, Overlay::MouseEvent{overlay.handles(ctx, v).in}));  // no change
    test::RecordingDrawContext draw;
    overlay.draw(ctx, draw, v);
    std::vector<DrawCall> const texts = draw.of(DrawCall::kText);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Ease In: 25.00");
    v.values[ID("tuning.ease_in")] = Value(-7.5f);
    draw.clear();
    overlay.draw(ctx, draw, v);
    EXPECT_EQ(draw.of(DrawCall::kText)[0].text, "Ease In: -7.50");
}

TEST(CurveOverlays, WithoutOscEnabledNothingIsDrawnButHandlesStillWork) {
    Values v = defaults();
    v.values.erase(ID("osc_enabled"));
    EaseInMidOutOverlay overlay{ID()};
    test::RecordingDrawContext draw;
    overlay.draw(canvas(), draw, v);
    EXPECT_TRUE(draw.calls.empty());
    EXPECT_NEAR(drag(overlay, v, overlay.handles(canvas(), v).in, Point2D{900, 300}, "tuning.ease_in"), 100, 1e-3);
}

TEST(TransitionOverlay, Completion) {
    Values v = defaults();
    EaseInOutOverlay overlay{ID(), ID()};
    EXPECT_FLOAT_EQ(overlay.completion(canvas(0, 1), v, ID()), 1);   // one frame: complete
    EXPECT_FLOAT_EQ(overlay.completion(canvas(0.5, 0), v, ID()), 0.5f);
    EXPECT_FLOAT_EQ(overlay.completion(canvas(7, 0), v, ID()), 1);
    v.values[ID("transition.mode")] = Value(std::int32_t(1));
    v.values[ID("amount")] = Value(40.0);
    EXPECT_FLOAT_EQ(overlay.completion(canvas(), v, ID()), 0.4f);
    v.values[ID("percentDone")] = Value(70.0);
    EXPECT_FLOAT_EQ(overlay.completion(canvas(), v, ID("percentDone")), 0.7f);
}

}  // namespace
}  // namespace fxx::TransitionOverlay_test
