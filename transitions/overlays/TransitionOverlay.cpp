#include "transitions/overlays/TransitionOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "transitions/framework/TransitionEasing.h"

namespace fxx {

namespace {

// The tracks' margin from the side edges, in normalised x: 0.005 H in pixels.
float marginOf(Overlay::OverlayContext const& ctx) {
    float const W = float(ctx.width), H = float(ctx.height);
    return W != 0 ? 0.005f * H / W : 0.0f;
}

Pixel const kYellow{1, 1, 0, 1};
Pixel const kWhite{1, 1, 1, 1};

// The matrix N of a curve: the identity translated, then scaled (both on the right).
Matrix curveMatrix(Point4D translation, Point4D scale) {
    Matrix n;
    n.translate(translation);
    n.scale(scale);
    return n;
}

}  // namespace

// ---- Curve ----

Curve Curve::easing(float a, float b) {
    Curve c;
    float const p1x = a >= 0 ? a : 0, p1y = a >= 0 ? 0 : -a;
    float const p2x = b >= 0 ? 1 - b : 1, p2y = b >= 0 ? 1 : 1 + b;
    float const points[8] = {0, 0, p1x, p1y, p2x, p2y, 1, 1};
    std::copy(points, points + 8, c.p);
    return c;
}

Point2D Curve::at(float t) const {
    float const s = 1 - t;
    auto lerp = [&](float a, float b) { return a * s + b * t; };
    float ax = lerp(p[0], p[2]), ay = lerp(p[1], p[3]);
    float bx = lerp(p[2], p[4]), by = lerp(p[3], p[5]);
    float cx = lerp(p[4], p[6]), cy = lerp(p[5], p[7]);
    float dx = lerp(ax, bx), dy = lerp(ay, by);
    float ex = lerp(bx, cx), ey = lerp(by, cy);
    return Point2D{lerp(dx, ex), lerp(dy, ey)};
}

float Curve::yAt(float x, float fallback) const {
    float y = fallback;
    if (!bezierYAtX(p, y, 0, 1, true, x)) y = fallback;
    return y;
}

// ---- TransitionOverlay ----

TransitionOverlay::~TransitionOverlay() = default;

bool TransitionOverlay::mouseDown(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const& event) {
    pressPoint = event.position;
    return activeHandle != 0;
}

bool TransitionOverlay::mouseRelease(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) {
    activeHandle = 0;
    return false;
}

bool TransitionOverlay::activate(std::int32_t code) {
    bool const changed = code != activeHandle;
    activeHandle = code;
    return changed;
}

bool TransitionOverlay::hasOverlap(UiDefinition::UpdateContext const& values) const {
    if (overlapId.empty()) return false;
    return values.getParam(overlapId).type() != Value::kType_None;
}

Point2D TransitionOverlay::apply(Matrix const& m, float x, float y) {
    float const* e = m.m;
    float const w = e[3] * x + e[7] * y + e[11] + e[15];
    return Point2D{(e[0] * x + e[4] * y + e[8] + e[12]) / w, (e[1] * x + e[5] * y + e[9] + e[13]) / w};
}

void TransitionOverlay::generateCurvePoints(OverlayContext const& ctx, Curve const& curve, Matrix const& n,
                                            std::vector<Point2D>& points) {
    float const W = float(ctx.width), H = float(ctx.height);
    for (int i = 0; i < 270; ++i) {
        float const t = float(i) / 270.0f;
        Point2D const p = curve.at(t);
        Point2D const z = apply(n, p.x, p.y);
        Point2D const s = toDrawing(ctx, z.x * W, z.y * H);
        if (points.size() >= 2) points.push_back(points.back());
        points.push_back(s);
    }
}

Matrix TransitionOverlay::getMatrix(OverlayContext const&, UiDefinition::UpdateContext const&) const { return Matrix(); }

Point2D TransitionOverlay::map(Point2D pt, Box const& box, Point2D size, Matrix const& n) {
    float const qx = float(box.width()) * (pt.x + 0.5f) + float(box.x0);
    float const qy = float(box.height()) * (pt.y + 0.5f) + float(box.y0);
    Point2D const t = apply(n, qx, qy);
    return Point2D{t.x / size.x - 0.5f, t.y / size.y - 0.5f};
}

Point2D TransitionOverlay::unmap(Point2D pt, Box const& box, Point2D size, Matrix const& n) {
    Point2D const t = apply(n, (pt.x + 0.5f) * size.x, (pt.y + 0.5f) * size.y);
    return Point2D{(t.x - float(box.x0)) / float(box.width()) - 0.5f,
                   (t.y - float(box.y0)) / float(box.height()) - 0.5f};
}

float TransitionOverlay::number(Value const& v) {
    switch (v.type()) {
    case Value::kType_None: return 0;
    case Value::kType_Float: return v.toFloat();
    default: return float(v.toDouble());
    }
}

bool TransitionOverlay::flag(Value const& v) { return v.type() != Value::kType_None && v.toBool(); }

std::int32_t TransitionOverlay::integer(Value const& v) {
    switch (v.type()) {
    case Value::kType_Float:
    case Value::kType_Double: return std::int32_t(std::trunc(v.toDouble()));
    case Value::kType_Int:
    case Value::kType_UInt: return v.toInt();
    case Value::kType_Bool: return v.toBool() ? 1 : 0;
    default: return 0;
    }
}

float TransitionOverlay::completion(OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
                                    ID const& manual) const {
    if (integer(values.getValue(scoped("transition.mode"))) == 1) {
        if (!manual.empty()) {
            Value const v = values.getValue(ID(scope, manual));
            if (v.type() != Value::kType_None) return number(v) * 0.01f;
        }
        return number(values.getValue(scoped("amount"))) * 0.01f;
    }
    if (ctx.hasTransitionParam) return number(values.getValue(scoped("Transition")));
    double const D = ctx.duration;
    double const k = ctx.frame / (D > 0 ? D - 1 : 1.0);
    if (std::isnan(k)) return 1;
    return float(std::clamp(k, 0.0, 1.0));
}

void TransitionOverlay::drawLabel(DrawContext const& canvas, UiDefinition::UpdateContext const& values, ID const& id,
                                  Point2D at, int placement) {
    drawLabel(canvas, values, id, number(values.getParam(id)) * 0.01f * 100.0f, at, placement);
}

void TransitionOverlay::drawLabel(DrawContext const& canvas, UiDefinition::UpdateContext const& values, ID const& id,
                                  float value, Point2D at, int placement) {
    char text[256];
    std::snprintf(text, sizeof text, "%s: %0.2f", values.getLabelAsString(id).c_str(), double(value));
    canvas.setColor(canvas.getColor(DrawContext::White, false));
    canvas.drawText(at, text, placement, 1.5f);
}

void TransitionOverlay::drawTrack(DrawContext const& canvas, Point2D a, Point2D b) {
    canvas.drawLine(a, b, nullptr);
    for (Point2D p : {a, b}) canvas.drawRect(Rect{p.x - 3, p.y - 3, p.x + 3, p.y + 3}, DrawContext::Fill, nullptr);
}

void TransitionOverlay::drawHandle(DrawContext const& canvas, Point2D at, bool active) {
    canvas.setColor(active ? kWhite : canvas.getColor(DrawContext::RedFrame, false));
    canvas.drawCircle(at, 6, DrawContext::Fill, nullptr);
}

float TransitionOverlay::trackValue(float u) { return u > 0 ? (2 * u - 1) * 100 : -100; }

namespace {

// A drag along a horizontal track from the side: the value for the pointer's normalised position
// `inside` (< 0: in the track's half of the canvas) and its distance u along the track.
void setClamped(UiDefinition::ChangeContext const& values, ID const& id, float v) {
    values.setValue(id, Value(std::clamp(v, -100.0f, 100.0f)));
}

}  // namespace

// ---- the in/mid/out overlay ----

EaseInMidOutOverlay::Handles EaseInMidOutOverlay::handles(OverlayContext const& ctx,
                                                          UiDefinition::UpdateContext const& values) const {
    float const W = float(ctx.width), H = float(ctx.height), m = marginOf(ctx);
    float const i = number(values.getValue(scoped("tuning.ease_in"))) * 0.01f;
    float const o = number(values.getValue(scoped("tuning.ease_out"))) * 0.01f;
    float const d = number(values.getValue(scoped("tuning.ease_mid"))) * 0.01f;
    Point2D const s0 = toDrawing(ctx, m * W, 0.995f * H), s1 = toDrawing(ctx, (0.1f + m) * W, 0.995f * H);
    Point2D const s2 = toDrawing(ctx, (1 - m) * W, 0.995f * H), s3 = toDrawing(ctx, (0.9f - m) * W, 0.995f * H);
    Point2D const s4 = toDrawing(ctx, 0.5f * W, 0.005f * H), s5 = toDrawing(ctx, 0.5f * W, 0.105f * H);
    return Handles{Point2D{s0.x + (s1.x - s0.x) * (i + 1) / 2, s0.y}, Point2D{s2.x + (s3.x - s2.x) * (o + 1) / 2, s2.y},
                   Point2D{s4.x, s4.y + (s5.y - s4.y) * (1 - d) / 2}};
}

void EaseInMidOutOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas,
                               UiDefinition::UpdateContext const& values) const {
    if (!flag(values.getValue(scoped("osc_enabled")))) return;
    float const W = float(ctx.width), H = float(ctx.height), m = marginOf(ctx);
    float const i = number(values.getValue(scoped("tuning.ease_in"))) * 0.01f;
    float const o = number(values.getValue(scoped("tuning.ease_out"))) * 0.01f;
    float const d = number(values.getValue(scoped("tuning.ease_mid"))) * 0.01f;
    Curve const A = Curve::easing(i, d), B = Curve::easing(o, d);
    float const k = completion(ctx, values, ID());

    canvas.setColor(kYellow);
    std::vector<Point2D> points;
    generateCurvePoints(ctx, A, curveMatrix(Point4D{0, 1, 0, 0}, Point4D{0.5f, -1, 1, 1}), points);
    canvas.drawPrimitive(DrawContext::Lines, points.data(), int(points.size()), DrawContext::Outline, nullptr);
    points.clear();
    generateCurvePoints(ctx, B, curveMatrix(Point4D{1, 1, 0, 0}, Point4D{-0.5f, -1, 1, 1}), points);
    canvas.drawPrimitive(DrawContext::Lines, points.data(), int(points.size()), DrawContext::Outline, nullptr);

    float const y = k < 0.5f ? A.yAt(2 * k, k) : B.yAt(2 - 2 * k, k);
    Point2D const P = toDrawing(ctx, k * W, (1 - y) * H);
    float const L = H * 0.1f * 0.125f;
    canvas.drawLine(Point2D{P.x, P.y - L}, Point2D{P.x, P.y + L}, nullptr);

    canvas.setColor(canvas.getColor(DrawContext::RedFrame, false));
    drawTrack(canvas, toDrawing(ctx, m * W, 0.995f * H), toDrawing(ctx, (0.1f + m) * W, 0.995f * H));
    drawTrack(canvas, toDrawing(ctx, (1 - m) * W, 0.995f * H), toDrawing(ctx, (0.9f - m) * W, 0.995f * H));
    drawTrack(canvas, toDrawing(ctx, 0.5f * W, 0.005f * H), toDrawing(ctx, 0.5f * W, 0.105f * H));

    Handles const h = handles(ctx, values);
    drawHandle(canvas, h.in, activeHandle == kIn);
    drawHandle(canvas, h.out, activeHandle == kOut);
    drawHandle(canvas, h.mid, activeHandle == kMid);
    if (activeHandle == kIn) drawLabel(canvas, values, ID("tuning.ease_in"), h.in, 0);
    else if (activeHandle == kOut) drawLabel(canvas, values, ID("tuning.ease_out"), h.out, 2);
    else if (activeHandle == kMid) drawLabel(canvas, values, ID("tuning.ease_mid"), h.mid, 0);
}

bool EaseInMidOutOverlay::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                     MouseEvent const& event) {
    Handles const h = handles(ctx, values);
    std::int32_t code = 0;
    if (hit(ctx, event.position, h.in, PointControl)) code = kIn;
    else if (hit(ctx, event.position, h.out, PointControl)) code = kOut;
    else if (hit(ctx, event.position, h.mid, PointControl)) code = kMid;
    return activate(code);
}

bool EaseInMidOutOverlay::mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                    MouseEvent const& event) {
    float const W = float(ctx.width), H = float(ctx.height), m = marginOf(ctx);
    Point2D const c = toCanvas(ctx, event.position);
    float const xn = c.x / W - 0.5f, yn = c.y / H - 0.5f;
    if (activeHandle == kIn) {
        setClamped(values, scoped("tuning.ease_in"), xn < 0 ? trackValue((c.x / W - m) / 0.1f) : 100.0f);
    } else if (activeHandle == kOut) {
        setClamped(values, scoped("tuning.ease_out"), xn > 0 ? trackValue((1 - c.x / W - m) / 0.1f) : 100.0f);
    } else if (activeHandle == kMid) {
        float v = -100;
        if (yn < 0) {
            float const r = (c.y / H - 0.005f) / 0.1f;
            v = r < 0 ? 100.0f : r > 1 ? -100.0f : (1 - 2 * r) * 100;
        }
        setClamped(values, scoped("tuning.ease_mid"), v);
    }
    pressPoint = event.position;
    return true;
}

// ---- the in/out overlay ----

void EaseInOutOverlay::share(UiDefinition::UpdateContext const& values, float& e, float& g) const {
    e = 1, g = 0;
    if (!hasOverlap(values)) return;
    float const n = number(values.getValue(overlapId));
    e = n * 0.01f * 0.5f + 0.5f;
    g = (1 - n * 0.01f) * 0.5f;
}

EaseInOutOverlay::Handles EaseInOutOverlay::handles(OverlayContext const& ctx,
                                                    UiDefinition::UpdateContext const& values) const {
    float const W = float(ctx.width), H = float(ctx.height), m = marginOf(ctx);
    float e, g;
    share(values, e, g);
    float const i = number(values.getValue(scoped("tuning.ease_in"))) * 0.01f;
    float const o = number(values.getValue(scoped("tuning.ease_out"))) * 0.01f;
    Point2D const s0 = toDrawing(ctx, m * W, 0.995f * H), s1 = toDrawing(ctx, (0.1f + m) * W, 0.995f * H);
    Point2D const s2 = toDrawing(ctx, (1 - m - g) * W, 0.005f * H), s3 = toDrawing(ctx, (0.9f - m - g) * W, 0.005f * H);
    return Handles{Point2D{s0.x + (s1.x - s0.x) * (i + 1) / 2, s0.y}, Point2D{s2.x + (s3.x - s2.x) * (o + 1) / 2, s2.y}};
}

void EaseInOutOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas,
                            UiDefinition::UpdateContext const& values) const {
    if (!flag(values.getValue(scoped("osc_enabled")))) return;
    float const W = float(ctx.width), H = float(ctx.height), m = marginOf(ctx);
    float e, g;
    share(values, e, g);
    float const i = number(values.getValue(scoped("tuning.ease_in"))) * 0.01f;
    float const o = number(values.getValue(scoped("tuning.ease_out"))) * 0.01f;
    Curve const Q = Curve::easing(i, o);
    float const k = completion(ctx, values, ID("percentDone"));

    canvas.setColor(kYellow);
    std::vector<Point2D> points;
    Matrix n = curveMatrix(Point4D{0, 1, 0, 0}, Point4D{1, -1, 1, 1});
    n.scale(Point4D{e, 1, 1, 1});
    generateCurvePoints(ctx, Q, n, points);
    canvas.drawPrimitive(DrawContext::Lines, points.data(), int(points.size()), DrawContext::Outline, nullptr);
    float const y = Q.yAt(k, k);
    Point2D const P = toDrawing(ctx, e * k * W, (1 - y) * H);
    float const L = H * 0.1f * 0.125f;
    canvas.drawLine(Point2D{P.x, P.y - L}, Point2D{P.x, P.y + L}, nullptr);

    canvas.setColor(canvas.getColor(DrawContext::RedFrame, false));
    drawTrack(canvas, toDrawing(ctx, m * W, 0.995f * H), toDrawing(ctx, (0.1f + m) * W, 0.995f * H));
    drawTrack(canvas, toDrawing(ctx, (1 - m - g) * W, 0.005f * H), toDrawing(ctx, (0.9f - m - g) * W, 0.005f * H));

    Handles const h = handles(ctx, values);
    drawHandle(canvas, h.in, activeHandle == kIn);
    drawHandle(canvas, h.out, activeHandle == kOut);
    if (activeHandle == kIn) drawLabel(canvas, values, ID("tuning.ease_in"), h.in, 0);
    else if (activeHandle == kOut) drawLabel(canvas, values, ID("tuning.ease_out"), h.out, 2);
}

bool EaseInOutOverlay::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                  MouseEvent const& event) {
    Handles const h = handles(ctx, values);
    std::int32_t code = 0;
    if (hit(ctx, event.position, h.in, PointControl)) code = kIn;
    else if (hit(ctx, event.position, h.out, PointControl)) code = kOut;
    return activate(code);
}

bool EaseInOutOverlay::mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                 MouseEvent const& event) {
    float const W = float(ctx.width), m = marginOf(ctx);
    Point2D const c = toCanvas(ctx, event.position);
    float const xn = c.x / W - 0.5f;
    if (activeHandle == kIn) {
        setClamped(values, scoped("tuning.ease_in"), xn < 0 ? trackValue((c.x / W - m) / 0.1f) : 100.0f);
    } else if (activeHandle == kOut) {
        float e, g;
        share(values, e, g);
        float const xs = xn + g;
        setClamped(values, scoped("tuning.ease_out"), xs > 0 ? trackValue((0.5f - xs - m) / 0.1f) : 100.0f);
    }
    pressPoint = event.position;
    return true;
}

// ---- the flipped in/out overlay ----

void EaseInOutFlipVerticalOverlay::share(UiDefinition::UpdateContext const& values, float& e, float& g) const {
    e = 1, g = 0;
    if (!hasOverlap(values)) return;
    float const n = number(values.getValue(overlapId));
    e = n * 0.01f * 0.5f + 0.5f;
    g = (1 - n * 0.01f) * 0.5f;
}

EaseInOutFlipVerticalOverlay::Handles EaseInOutFlipVerticalOverlay::handles(
    OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const {
    float const W = float(ctx.width), H = float(ctx.height), m = marginOf(ctx);
    float e, g;
    share(values, e, g);
    float const qIn = number(values.getValue(scoped("tuning.ease_in_flip_h"))) * 0.01f;
    float const qOut = number(values.getValue(scoped("tuning.ease_out_flip_h"))) * 0.01f;
    Point2D const s0 = toDrawing(ctx, (g + m) * W, 0.005f * H), s1 = toDrawing(ctx, (g + 0.1f + m) * W, 0.005f * H);
    Point2D const s2 = toDrawing(ctx, (1 - m) * W, 0.995f * H), s3 = toDrawing(ctx, (0.9f - m) * W, 0.995f * H);
    return Handles{Point2D{s0.x + (s1.x - s0.x) * (qOut + 1) / 2, s0.y},
                   Point2D{s2.x + (s3.x - s2.x) * (qIn + 1) / 2, s2.y}};
}

void EaseInOutFlipVerticalOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas,
                                        UiDefinition::UpdateContext const& values) const {
    if (!flag(values.getValue(scoped("osc_enabled")))) return;
    float const W = float(ctx.width), H = float(ctx.height), m = marginOf(ctx);
    float e, g;
    share(values, e, g);
    float const qIn = number(values.getValue(scoped("tuning.ease_in_flip_h"))) * 0.01f;
    float const qOut = number(values.getValue(scoped("tuning.ease_out_flip_h"))) * 0.01f;
    Curve const V = Curve::easing(qOut, qIn);
    float const k = completion(ctx, values, ID());

    canvas.setColor(kYellow);
    std::vector<Point2D> points;
    Matrix n;
    n.scale(Point4D{e, 1, 1, 1});
    n.translate(Point4D{(1 - e) / e, 0, 0, 0});
    generateCurvePoints(ctx, V, n, points);
    canvas.drawPrimitive(DrawContext::Lines, points.data(), int(points.size()), DrawContext::Outline, nullptr);
    float const y = V.yAt(1 - k, k);
    Point2D const P = toDrawing(ctx, (1 - e * k) * W, y * H);
    float const L = H * 0.1f * 0.125f;
    canvas.drawLine(Point2D{P.x, P.y - L}, Point2D{P.x, P.y + L}, nullptr);

    canvas.setColor(canvas.getColor(DrawContext::RedFrame, false));
    drawTrack(canvas, toDrawing(ctx, (g + m) * W, 0.005f * H), toDrawing(ctx, (g + 0.1f + m) * W, 0.005f * H));
    drawTrack(canvas, toDrawing(ctx, (1 - m) * W, 0.995f * H), toDrawing(ctx, (0.9f - m) * W, 0.995f * H));

    Handles const h = handles(ctx, values);
    drawHandle(canvas, h.outgoing, activeHandle == kOutgoing);
    drawHandle(canvas, h.incoming, activeHandle == kIncoming);
    if (activeHandle == kOutgoing) drawLabel(canvas, values, ID("tuning.ease_out_flip_h"), h.outgoing, 2);
    else if (activeHandle == kIncoming) drawLabel(canvas, values, ID("tuning.ease_in_flip_h"), h.incoming, 0);
}

bool EaseInOutFlipVerticalOverlay::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                              MouseEvent const& event) {
    Handles const h = handles(ctx, values);
    std::int32_t code = 0;
    if (hit(ctx, event.position, h.outgoing, PointControl)) code = kOutgoing;
    else if (hit(ctx, event.position, h.incoming, PointControl)) code = kIncoming;
    return activate(code);
}

bool EaseInOutFlipVerticalOverlay::mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                             MouseEvent const& event) {
    float const W = float(ctx.width), m = marginOf(ctx);
    Point2D const c = toCanvas(ctx, event.position);
    float const xn = c.x / W - 0.5f;
    if (activeHandle == kIncoming) {
        setClamped(values, scoped("tuning.ease_in_flip_h"), xn > 0 ? trackValue((0.5f - xn - m) / 0.1f) : 100.0f);
    } else if (activeHandle == kOutgoing) {
        float e, g;
        share(values, e, g);
        float const xs = xn - g;
        setClamped(values, scoped("tuning.ease_out_flip_h"), xs < 0 ? trackValue((xs + 0.5f - m) / 0.1f) : 100.0f);
    }
    pressPoint = event.position;
    return true;
}

}  // namespace fxx
