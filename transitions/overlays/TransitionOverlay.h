#pragma once
// The on-screen controls of the transitions: fxx::TransitionOverlay, the base every control stands
// on, and the easing-curve overlays. Each curve overlay draws its transition's easing curve over
// the whole canvas with a marker at the current completion, and offers one handle per ease value
// on a short track near an edge or corner; dragging a handle along its track sets the value from
// -100 (the track's start) to 100 (its end).
//
//   EaseInMidOutOverlay           the dissolves' in/mid/out easing: the in-curve over the left half
//                                 rising to the top centre, the out-curve mirrored over the right;
//                                 handles "tuning.ease_in" (12), "tuning.ease_out" (11), "tuning.ease_mid" (7)
//   EaseInOutOverlay              the wipes' and pans' in/out easing: one curve from the bottom left
//                                 to the top right; "tuning.ease_in" (12), "tuning.ease_out" (10)
//   EaseInOutFlipVerticalOverlay  the incoming curve of the cross easing, falling from the top left
//                                 to the bottom right; "tuning.ease_out_flip_h" (9), "tuning.ease_in_flip_h" (11)
//
// With an overlap parameter (its identifier given at construction) the in/out curves share the
// canvas: the outgoing curve takes the left e = overlap / 200 + 0.5 of the width, the incoming one
// the right e.
//
// Spaces: canvas pixels (x right, y down, the context's width and height), drawing space through
// the context's matrix (T, with a perspective divide), normalised canvas coordinates (u, v) for the
// canvas point (u W, v H). Tracks keep a margin of 0.005 H from the edges (m = 0.005 H / W in
// normalised x).
//
// Controls keep one active-handle code: mouseHover sets it (true when it changed), mouseRelease
// clears it, mouseMove writes the dragged value through the change context; draw changes nothing.
// Every read happens at the current time; a missing number reads 0, a missing flag false.
#include "core/Export.h"
#include <vector>

#include "core/ID.h"
#include "core/Matrix.h"
#include "ui/Overlay.h"

namespace fxx {

// One cubic Bezier segment: P0, P1, P2, P3 as eight floats (x, y of each).
struct FXX_EXPORT Curve {
    float p[8] = {0, 0, 0, 0, 1, 1, 1, 1};

    // The easing curve of two ease values a and b (fractions, nominally -1 to 1): P0 (0, 0),
    // P1 (a, 0) or (0, -a), P2 (1 - b, 1) or (1, 1 + b), P3 (1, 1).
    static Curve easing(float a, float b);
    // The point at t by de Casteljau's construction.
    Point2D at(float t) const;
    // The curve's y at x (the easing's evaluation over 0..1); `fallback` when there is none.
    float yAt(float x, float fallback) const;
};

class FXX_EXPORT TransitionOverlay : public Overlay {
public:
    TransitionOverlay(ID scope, ID overlap) : scope(std::move(scope)), overlapId(std::move(overlap)) {}
    ~TransitionOverlay() override;

    // A press is taken when a handle is active (pressPoint keeps where); a release clears the
    // active handle and asks for nothing.
    bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;

    // Whether the transition has the overlap parameter this overlay was built with.
    bool hasOverlap(UiDefinition::UpdateContext const& values) const;
    // Appends the curve as 269 separate segments in drawing space (538 points): the samples at
    // t = i / 270, i = 0 ... 269, carried by N into normalised canvas coordinates, then to drawing
    // space.
    static void generateCurvePoints(OverlayContext const& ctx, Curve const& curve, Matrix const& n,
                                    std::vector<Point2D>& points);

    // The identity; and the maps between a box's centred coordinates and the canvas (nothing in
    // the controls calls them: they compute their positions directly).
    Matrix getMatrix(OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const;
    static Point2D map(Point2D pt, Box const& box, Point2D size, Matrix const& n);
    static Point2D unmap(Point2D pt, Box const& box, Point2D size, Matrix const& n);

    // ---- what every control shares ----

    // (x, y, 1, 1) through `m` with the perspective divide.
    static Point2D apply(Matrix const& m, float x, float y);
    // Canvas pixels to drawing space and back.
    static Point2D toDrawing(OverlayContext const& ctx, float x, float y) { return apply(ctx.matrix, x, y); }
    static Point2D toCanvas(OverlayContext const& ctx, Point2D p) { return apply(ctx.matrix.invert(), p.x, p.y); }
    // The reading rules: a number (missing 0), a flag (missing false), an integer (floats
    // truncated, flags 0 or 1, anything else 0).
    static float number(Value const& v);
    static bool flag(Value const& v);
    static std::int32_t integer(Value const& v);
    // The completion k the marker shows: the manual percentage ("amount", or `manual` when that
    // parameter exists) / 100 in manual mode, "Transition" when the host supplies the progress,
    // else frame / (duration - 1) clamped to 0..1.
    float completion(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, ID const& manual) const;
    // The label of a handle: "<label of id>: <number>" with two decimals, white, at `at`.
    static void drawLabel(DrawContext const& canvas, UiDefinition::UpdateContext const& values, ID const& id,
                          float number, Point2D at, int placement);
    // The same with the parameter's own value.
    static void drawLabel(DrawContext const& canvas, UiDefinition::UpdateContext const& values, ID const& id, Point2D at,
                          int placement);
    // A track from `a` to `b` with a filled square of side 6 at each end (red set by the caller).
    static void drawTrack(DrawContext const& canvas, Point2D a, Point2D b);
    // A handle: a filled circle of radius 6, white when active, else red.
    static void drawHandle(DrawContext const& canvas, Point2D at, bool active);
    // The value of a handle dragged to the normalised distance u along its track: -100 at its
    // start, 100 at its end; -100 before the track.
    static float trackValue(float u);

    ID scoped(char const* name) const { return ID(scope, ID(name)); }
    // Makes `code` the active handle (0 none), as a hover finds it; true when that changed it.
    bool activate(std::int32_t code);

    std::int32_t activeHandle = 0;
    Point2D pressPoint;
    ID scope;
    ID overlapId;
};

class FXX_EXPORT EaseInMidOutOverlay : public TransitionOverlay {
public:
    enum Handle : std::int32_t { kMid = 7, kOut = 11, kIn = 12 };
    explicit EaseInMidOutOverlay(ID scope) : TransitionOverlay(std::move(scope), ID()) {}

    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;

    struct Handles {
        Point2D in, out, mid;
    };
    Handles handles(OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const;
};

class FXX_EXPORT EaseInOutOverlay : public TransitionOverlay {
public:
    enum Handle : std::int32_t { kOut = 10, kIn = 12 };
    EaseInOutOverlay(ID scope, ID overlap) : TransitionOverlay(std::move(scope), std::move(overlap)) {}

    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;

    struct Handles {
        Point2D in, out;
    };
    Handles handles(OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const;
    // The share e of the width the curve takes and the shift g of the ease-out track.
    void share(UiDefinition::UpdateContext const& values, float& e, float& g) const;
};

class FXX_EXPORT EaseInOutFlipVerticalOverlay : public TransitionOverlay {
public:
    enum Handle : std::int32_t { kOutgoing = 9, kIncoming = 11 };
    EaseInOutFlipVerticalOverlay(ID scope, ID overlap) : TransitionOverlay(std::move(scope), std::move(overlap)) {}

    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;

    struct Handles {
        Point2D outgoing, incoming;
    };
    Handles handles(OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const;
    void share(UiDefinition::UpdateContext const& values, float& e, float& g) const;
};

}  // namespace fxx
