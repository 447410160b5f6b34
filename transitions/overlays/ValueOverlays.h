#pragma once
// The value controls of the transitions, each editing one parameter by dragging a handle:
//
//   DurationOverlay        the dissolve ramp across the canvas (level, ramp, level) with a handle
//                          at each end of the ramp, setting "tuning.dissolve_duration" (9 lower, 10 upper)
//   AmountOverlay          in Manual mode, a circle at the canvas centre growing with the manual
//                          completion ("percentDone", else "amount"), its rim handle (4) setting it
//   OverlapOverlay         a bar at 80 % of the height with a centred segment as wide as the
//                          overlap parameter; either end (13) sets it, both ends move together
//   PointAnimationOverlay  the animated centre: "mainPt" (1) when "pointAnimation" is its first
//                          item, else "startPt" (5) and "endPt" (6); dragged relative to the press
//
// Point parameters are centred normalised units: (u, v) is the canvas point ((u + 0.5) W,
// (v + 0.5) H). The rules of TransitionOverlay.h hold (one active code, hover sets it, release
// clears it, draw changes nothing).
#include "core/Export.h"
#include "transitions/overlays/TransitionOverlay.h"

namespace fxx {

class FXX_EXPORT DurationOverlay : public TransitionOverlay {
public:
    enum Handle : std::int32_t { kLower = 9, kUpper = 10 };
    explicit DurationOverlay(ID scope) : TransitionOverlay(std::move(scope), ID()) {}

    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;

    struct Handles {
        Point2D lower, upper;
    };
    Handles handles(OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const;
};

class FXX_EXPORT AmountOverlay : public TransitionOverlay {
public:
    enum Handle : std::int32_t { kRim = 4 };
    explicit AmountOverlay(ID scope) : TransitionOverlay(std::move(scope), ID()) {}

    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;

    // The manual completion's parameter: "percentDone" when it has a value, else "amount".
    ID completionId(UiDefinition::UpdateContext const& values) const;
    struct Circle {
        Point2D centre, radii, handle;
    };
    Circle circle(OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const;
};

class FXX_EXPORT OverlapOverlay : public TransitionOverlay {
public:
    enum Handle : std::int32_t { kEnd = 13 };
    OverlapOverlay(ID scope, ID overlap) : TransitionOverlay(std::move(scope), std::move(overlap)) {}

    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;

    // The segment's ends (drawing space); h the half width, 0.5 when the parameter is missing.
    void ends(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, Point2D& a, Point2D& b) const;
};

class FXX_EXPORT PointAnimationOverlay : public TransitionOverlay {
public:
    enum Handle : std::int32_t { kMain = 1, kStart = 5, kEnd = 6 };
    explicit PointAnimationOverlay(ID scope) : TransitionOverlay(std::move(scope), ID()) {}

    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override;
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;

    // A point parameter in drawing space.
    static Point2D at(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, char const* id);
    // A point value: a point, or one number for both axes; (0, 0) otherwise.
    static Point2D point(Value const& v);

    bool pointMode = false;
    Point2D pressedMain, pressedStart, pressedEnd;
};

}  // namespace fxx
