/*
 * Draws the draggable value controls and turns pointer positions back into parameter values. No
 * handle geometry is cached: drawing and hit testing both recompute it from the current parameter
 * values, so a value written during a drag moves the handle the next time it is asked for. The
 * hover handlers choose the active handle, and the move handlers act on that choice, so a drag
 * depends on a hover having come first. Three of the controls take the value straight from where
 * the pointer is; the point control instead adds the pointer's travel to values captured at the
 * press, and so also needs its press handler to run before a move.
 */
#include "transitions/overlays/ValueOverlays.h"

#include <algorithm>
#include <cmath>

namespace fxx {

namespace {

Pixel const kRampBlue{0.471f, 0.471f, 0.902f, 1.0f};
Pixel const kControlBlue{0.125f, 0.125f, 0.902f, 1.0f};
Pixel const kWhite{1, 1, 1, 1};

float marginOf(Overlay::OverlayContext const& ctx) {
    float const W = float(ctx.width), H = float(ctx.height);
    return W != 0 ? 0.005f * H / W : 0.0f;
}

// Whether the value reads as an integer: numbers, choices and flags.
bool numeric(Value const& v) {
    switch (v.type()) {
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Bool: return true;
    default: return false;
    }
}

}  // namespace

// ---- duration ----

DurationOverlay::Handles DurationOverlay::handles(OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const {
    float const W = float(ctx.width), H = float(ctx.height), m = marginOf(ctx);
    // f is the ramp's share of the width and F the level stretch left on each side. A duration of
    // 40 gives f = 0.4 and F = 0.3, which puts the lower handle at 0.4 W and the upper at 0.6 W,
    // margin aside: a quarter of the ramp in from each end. mouseMove relies on this placement, so
    // a change here needs a matching change there.
    float const f = number(values.getValue(scoped("tuning.dissolve_duration"))) * 0.01f, F = (1 - f) * 0.5f;
    return Handles{toDrawing(ctx, (F + m + 0.25f * f) * W, 0.745f * H), toDrawing(ctx, (1 - F - m - 0.25f * f) * W, 0.255f * H)};
}

void DurationOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const {
    if (!flag(values.getValue(scoped("osc_enabled")))) return;
    float const W = float(ctx.width), H = float(ctx.height), m = marginOf(ctx);
    float const f = number(values.getValue(scoped("tuning.dissolve_duration"))) * 0.01f, F = (1 - f) * 0.5f;
    bool const active = activeHandle == kLower || activeHandle == kUpper;
    canvas.setColor(active ? kWhite : kRampBlue);
    // The lower level runs from the left margin to F + m, and the upper level is its mirror image
    // from the right. At a duration of 100, F is 0, both levels shrink to nothing and the ramp
    // spans the canvas between the margins.
    Point2D const low0 = toDrawing(ctx, m * W, 0.995f * H), low1 = toDrawing(ctx, (F + m) * W, 0.995f * H);
    Point2D const high0 = toDrawing(ctx, (1 - m) * W, 0.005f * H), high1 = toDrawing(ctx, (1 - F - m) * W, 0.005f * H);
    canvas.drawLine(low0, low1, nullptr);
    canvas.drawLine(high0, high1, nullptr);
    canvas.drawLine(low1, high1, nullptr);
    canvas.setColor(active ? kWhite : kRampBlue);
    Handles const h = handles(ctx, values);
    canvas.drawCircle(h.lower, 6, DrawContext::Fill, nullptr);
    canvas.drawCircle(h.upper, 6, DrawContext::Fill, nullptr);
    if (activeHandle == kLower) drawLabel(canvas, values, scoped("tuning.dissolve_duration"), f * 100, h.lower, 0);
    if (activeHandle == kUpper) drawLabel(canvas, values, scoped("tuning.dissolve_duration"), f * 100, h.upper, 2);
}

bool DurationOverlay::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
    Handles const h = handles(ctx, values);
    std::int32_t code = 0;
    // The lower handle is tested first and therefore wins where both are within reach.
    if (hit(ctx, event.position, h.lower, PointControl)) code = kLower;
    else if (hit(ctx, event.position, h.upper, PointControl)) code = kUpper;
    return activate(code);
}

bool DurationOverlay::mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
    float const W = float(ctx.width), m = marginOf(ctx);
    // x is the pointer's signed distance from the canvas centre as a fraction of the width, since
    // the ramp is symmetrical about the centre.
    float const x = toCanvas(ctx, event.position).x / W - 0.5f;
    if (activeHandle == kUpper || activeHandle == kLower) {
        float D;
        if (activeHandle == kUpper) {
            // The upper handle works to the right of the centre: at the centre or left of it the
            // duration is 0, and more than a quarter of the width away it is 100.
            D = x <= 0 ? 0.0f : x <= 0.25f ? (4 * x - m) * 100 : 100.0f;
        } else if (x >= 0) {
            D = 0;
        } else {
            // This undoes the lower handle's placement. For a duration of 40 the handle sits at x
            // = -0.1 + m, so xs is 0.15 and 1 - 4 * 0.15 gives 40 again. Left of the track (xs
            // below 0) the value stays at 100.
            float const xs = x + 0.25f - m;
            D = xs < 0 ? 100.0f : xs > 0.25f ? 0.0f : (1 - 4 * xs) * 100;
        }
        // The clamp matters for the upper handle just right of the centre, where 4 * x is still
        // smaller than m and the result would be slightly negative.
        values.setValue(scoped("tuning.dissolve_duration"), Value(std::clamp(D, 0.0f, 100.0f)));
    }
    pressPoint = event.position;
    return true;
}

// ---- amount ----

ID AmountOverlay::completionId(UiDefinition::UpdateContext const& values) const {
    ID const percent = scoped("percentDone");
    return values.getValue(percent).type() != Value::kType_None ? percent : scoped("amount");
}

AmountOverlay::Circle AmountOverlay::circle(OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const {
    float const W = float(ctx.width), H = float(ctx.height), p = ctx.pixelAspect;
    float const a = number(values.getValue(completionId(values))) * 0.01f;
    // The radius is s / 25 plus up to s / 4 in proportion to the completion. With 1920 x 1080 and
    // a completion of 50 that is 43.2 + 135 = 178.2 canvas pixels. The constant part keeps the rim
    // handle away from the centre at a completion of 0.
    float const s = std::min(W, H), q = s / 4, r = s / 25;
    Point2D const O = toDrawing(ctx, 0, 0), Q = toDrawing(ctx, q, q), R = toDrawing(ctx, r, r);
    // Radii are lengths, not positions, so the mapped origin is subtracted to drop the matrix's
    // translation. The pixel aspect stretches only the horizontal radius.
    Point2D const radii{p * (a * (Q.x - O.x) + (R.x - O.x)), a * (Q.y - O.y) + (R.y - O.y)};
    Point2D const centre = toDrawing(ctx, W / 2, H / 2);
    return Circle{centre, radii, Point2D{centre.x + radii.x, centre.y}};
}

void AmountOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const {
    if (!flag(values.getValue(scoped("osc_enabled")))) return;
    Value const mode = values.getValue(ID("transition.mode"));
    // A missing or non-numeric mode hides the circle in the same way as mode 0.
    if (!numeric(mode) || integer(mode) == 0) return;
    Circle const c = circle(ctx, values);
    Pixel const colour = activeHandle == kRim ? kWhite : kControlBlue;
    canvas.setColor(colour);
    Point2D const ring[2] = {c.centre, c.radii};
    canvas.drawPrimitive(DrawContext::Ellipse, ring, 2, DrawContext::Outline, nullptr);
    canvas.setColor(colour);
    // The dot's horizontal radius takes the pixel aspect just as the ring's does, so both are
    // stretched alike.
    Point2D const dot[2] = {c.handle, Point2D{6 * ctx.pixelAspect, 6}};
    canvas.drawPrimitive(DrawContext::Ellipse, dot, 2, DrawContext::Fill, nullptr);
    if (activeHandle == kRim) {
        ID const id = completionId(values);
        // The label shows the completion as a fraction: a parameter value of 50 is labelled 0.50.
        drawLabel(canvas, values, id, number(values.getValue(id)) * 0.01f, c.handle, 0);
    }
}

bool AmountOverlay::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
    std::int32_t const code = hit(ctx, event.position, circle(ctx, values).handle, PointControl) ? kRim : 0;
    return activate(code);
}

bool AmountOverlay::mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
    if (activeHandle != kRim) return true;
    float const W = float(ctx.width), H = float(ctx.height), s = std::min(W, H);
    // Only the horizontal position counts, measured from where the rim lies at a completion of 0.
    // On a 1920 x 1080 canvas with a pixel aspect of 1 and a matrix that leaves points unchanged,
    // a pointer at x = 1138.2 gives d = 135, half of s / 4 = 270, and so a completion of 50.
    // Anything further left counts as 0.
    float d = toCanvas(ctx, event.position).x - (W / 2 + s / 25);
    if (d <= 0) d = 0;
    float const v = s > 0 ? std::min(s / 4, d) / (s / 4) * 100 : 0.0f;
    values.setValue(completionId(values), Value(std::clamp(v, 0.0f, 100.0f)));
    pressPoint = event.position;
    return true;
}

// ---- overlap ----

void OverlapOverlay::ends(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, Point2D& a, Point2D& b) const {
    float const W = float(ctx.width), H = float(ctx.height);
    Value const v = values.getValue(ID(scope, overlapId));
    // An overlap of 40 gives h = 0.2, so the segment runs from 0.3 W to 0.7 W. draw leaves before
    // it gets here when the parameter is missing, so the full-width fallback only serves hit
    // testing.
    float const h = v.type() == Value::kType_None ? 0.5f : number(v) * 0.01f * 0.5f;
    a = toDrawing(ctx, (0.5f - h) * W, 0.8f * H);
    b = toDrawing(ctx, (0.5f + h) * W, 0.8f * H);
}

void OverlapOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const {
    if (!flag(values.getValue(scoped("osc_enabled")))) return;
    ID const id(scope, overlapId);
    Value const v = values.getValue(id);
    if (v.type() == Value::kType_None) return;
    float const W = float(ctx.width), H = float(ctx.height);
    canvas.setColor(kControlBlue);
    Point2D const bar[2] = {toDrawing(ctx, 0, 0.8f * H), toDrawing(ctx, W, 0.8f * H)};
    canvas.drawPrimitive(DrawContext::Line, bar, 2, DrawContext::Outline, nullptr);
    Point2D a, b;
    ends(ctx, values, a, b);
    Pixel const colour = activeHandle == kEnd ? kWhite : canvas.getColor(DrawContext::RedFrame, false);
    canvas.setColor(colour);
    canvas.drawLine(a, b, nullptr);
    canvas.setColor(colour);
    canvas.drawCircle(a, 6, DrawContext::Fill, nullptr);
    canvas.drawCircle(b, 6, DrawContext::Fill, nullptr);
    if (activeHandle == kEnd) drawLabel(canvas, values, id, number(v), Point2D{(a.x + b.x) / 2, (a.y + b.y) / 2}, 0);
}

bool OverlapOverlay::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
    Point2D a, b;
    ends(ctx, values, a, b);
    // Both ends share one code because mouseMove needs only the distance from the centre, not
    // which end was taken.
    std::int32_t const code = hit(ctx, event.position, a, PointControl) || hit(ctx, event.position, b, PointControl) ? kEnd : 0;
    return activate(code);
}

bool OverlapOverlay::mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) {
    if (activeHandle != kEnd) return true;
    ID const id(scope, overlapId);
    // A missing parameter is never written, even though its fallback ends can be hovered.
    if (values.getValue(id).type() != Value::kType_None) {
        // The absolute value makes the two sides equivalent: pointers at 0.3 W and at 0.7 W both
        // give 40, and an end dragged across the centre starts widening the segment again.
        float const O = std::fabs(toCanvas(ctx, event.position).x / float(ctx.width) - 0.5f) * 200;
        values.setValue(id, Value(O));
    }
    pressPoint = event.position;
    return true;
}

// ---- point animation ----

Point2D PointAnimationOverlay::point(Value const& v) {
    switch (v.type()) {
    case Value::kType_Point: return v.toPoint();
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int: {
        // A single number puts the point on the diagonal. Other types, unsigned integers and flags
        // included, fall through to (0, 0), which is the canvas centre once the 0.5 offset is
        // added.
        float const f = number(v);
        return Point2D{f, f};
    }
    default: return Point2D{0, 0};
    }
}

Point2D PointAnimationOverlay::at(OverlayContext const& ctx, UiDefinition::UpdateContext const& values, char const* id) {
    Point2D const p = point(values.getParam(ID(id)));
    return toDrawing(ctx, (p.x + 0.5f) * float(ctx.width), (p.y + 0.5f) * float(ctx.height));
}

void PointAnimationOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas,
                                 UiDefinition::UpdateContext const& values) const {
    // The control appears only while "pointAnimation" holds an unsigned integer; the hover and
    // press handlers make the same test and keep its result in pointMode for mouseMove.
    if (values.getValue(ID("pointAnimation")).type() != Value::kType_UInt) return;
    Pixel const normal = canvas.getColor(DrawContext::Red, false), lit = canvas.getColor(DrawContext::Red, true);
    std::int32_t const mode = integer(values.getParam(ID("pointAnimation")));
    if (mode == 0) {
        canvas.setColor(activeHandle == kMain ? lit : normal);
        drawControl(ctx, canvas, PointControl, at(ctx, values, "mainPt"), NoHandle);
        return;
    }
    canvas.setColor(activeHandle == kStart ? lit : normal);
    drawControl(ctx, canvas, PointControl, at(ctx, values, "startPt"), NoHandle);
    canvas.setColor(activeHandle == kEnd ? lit : normal);
    drawControl(ctx, canvas, PointControl, at(ctx, values, "endPt"), NoHandle);
}

bool PointAnimationOverlay::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                       MouseEvent const& event) {
    pointMode = values.getValue(ID("pointAnimation")).type() == Value::kType_UInt;
    if (!pointMode) return false;
    std::int32_t code = 0;
    // The branches follow those in draw, so a point that is not shown for the current mode cannot
    // become active.
    if (integer(values.getParam(ID("pointAnimation"))) == 0) {
        if (hit(ctx, event.position, at(ctx, values, "mainPt"), SmallPointControl)) code = kMain;
    } else if (hit(ctx, event.position, at(ctx, values, "startPt"), SmallPointControl)) {
        code = kStart;
    } else if (hit(ctx, event.position, at(ctx, values, "endPt"), SmallPointControl)) {
        code = kEnd;
    }
    return activate(code);
}

bool PointAnimationOverlay::mouseDown(OverlayContext const&, UiDefinition::ChangeContext const& values,
                                      MouseEvent const& event) {
    pointMode = values.getValue(ID("pointAnimation")).type() == Value::kType_UInt;
    if (pointMode) {
        pressPoint = event.position;
        // All three points are captured whichever handle is active, because mouseMove picks the
        // one to write from activeHandle. These captured values are the fixed base of the whole
        // drag.
        pressedMain = point(values.getParam(ID("mainPt")));
        pressedStart = point(values.getParam(ID("startPt")));
        pressedEnd = point(values.getParam(ID("endPt")));
    }
    return activeHandle != 0;
}

bool PointAnimationOverlay::mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                      MouseEvent const& event) {
    if (!pointMode) return true;
    float const W = float(ctx.width), H = float(ctx.height);
    auto normalised = [&](Point2D e) {
        // Each position is taken back to the canvas before the subtraction, because under a
        // perspective divide a distance in drawing space does not correspond to one fixed canvas
        // distance. The 0.5 offsets cancel in the difference.
        Point2D const c = toCanvas(ctx, e);
        return Point2D{c.x / W - 0.5f, c.y / H - 0.5f};
    };
    Point2D const now = normalised(event.position), then = normalised(pressPoint);
    Point2D const d{now.x - then.x, now.y - then.y};
    // The travel is added to the captured point, not to the current one, so repeated moves do not
    // accumulate and the point keeps its offset from the pointer. A main point at (0.1, 0) dragged
    // from 0.5 W to 0.6 W becomes (0.2, 0). For this to hold, pressPoint must stay unchanged
    // during the drag, unlike in the other controls here, which update it on a move.
    auto moved = [&](Point2D p) { return Value(Point2D{p.x + d.x, p.y + d.y}); };
    if (activeHandle == kMain) values.setValue(ID("mainPt"), moved(pressedMain));
    else if (activeHandle == kStart) values.setValue(ID("startPt"), moved(pressedStart));
    else if (activeHandle == kEnd) values.setValue(ID("endPt"), moved(pressedEnd));
    return true;
}

}  // namespace fxx
