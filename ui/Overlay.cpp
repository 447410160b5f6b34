#include "ui/Overlay.h"

#include <algorithm>
#include <cmath>

namespace fxx {

namespace {

// The crosshair: a circle of radius 6s and four ticks from half the radius to twice it.
void drawCrosshair(Overlay::DrawContext const& canvas, float s, Point2D m) {
    canvas.drawCircle(m, 6 * s, Overlay::DrawContext::Outline, nullptr);
    float const in = 3 * s, out = 12 * s;
    Point2D const ticks[8] = {
        {m.x + in, m.y}, {m.x + out, m.y}, {m.x - in, m.y}, {m.x - out, m.y},
        {m.x, m.y + in}, {m.x, m.y + out}, {m.x, m.y - in}, {m.x, m.y - out},
    };
    canvas.drawPrimitive(Overlay::DrawContext::Lines, ticks, 8, Overlay::DrawContext::Outline, nullptr);
}

}  // namespace

float Overlay::scaleOf(OverlayContext const& ctx) {
    return std::sqrt(ctx.pixelScale.x * ctx.pixelScale.x + ctx.pixelScale.y * ctx.pixelScale.y);
}

Point2D Overlay::project(OverlayContext const& ctx, Point2D imagePoint) { return ctx.matrix.transform(imagePoint); }

Point2D Overlay::unproject(OverlayContext const& ctx, Point2D drawingPoint) {
    return ctx.matrix.invert().transform(drawingPoint);
}

bool Overlay::imageOrigin(OverlayContext const& ctx) const {
    return project(ctx, Point2D{0, 0}).y > project(ctx, Point2D{0, 1000}).y;
}

float Overlay::controlSize(OverlayContext const& ctx, ControlType type) {
    switch (type) {
    case PointControl: return 12 * scaleOf(ctx);
    case SmallPointControl: return 8 * scaleOf(ctx);
    default: return 0;
    }
}

bool Overlay::hit(OverlayContext const& ctx, Point2D a, Point2D b, ControlType type) {
    // hypot is exact when one difference is zero, so a pointer exactly on the radius hits.
    return std::hypot(a.x - b.x, a.y - b.y) <= controlSize(ctx, type);
}

Overlay::Handle Overlay::hit(OverlayContext const& ctx, Rect const& rect, Point2D p) {
    float const h = 12 * scaleOf(ctx) * 0.5f;
    // The grown area is the ordered rectangle's, whichever way round the corners are stored.
    float const left = std::min(rect.x0, rect.x1) - h, right = std::max(rect.x0, rect.x1) + h;
    float const low = std::min(rect.y0, rect.y1) - h, high = std::max(rect.y0, rect.y1) + h;
    if (!(p.x >= left && p.x < right && p.y >= low && p.y < high)) return NoHandle;
    for (int k = Left; k <= TopLeft; ++k) {
        Rect const square = getHandle(rect, Handle(k), h);
        if (square.x0 <= p.x && p.x < square.x1 && square.y0 <= p.y && p.y < square.y1) return Handle(k);
    }
    return Inside;
}

Point2D Overlay::getHandlePoint(Rect const& r, Handle handle) {
    float const mx = (r.x0 + r.x1) / 2, my = (r.y0 + r.y1) / 2;
    switch (handle) {
    case Left: return {r.x0, my};
    case Right: return {r.x1, my};
    case Bottom: return {mx, r.y0};
    case Top: return {mx, r.y1};
    case BottomLeft: return {r.x0, r.y0};
    case BottomRight: return {r.x1, r.y0};
    case TopRight: return {r.x1, r.y1};
    case TopLeft: return {r.x0, r.y1};
    default: return {mx, my};
    }
}

Overlay::Rect Overlay::getHandle(Rect const& rect, Handle handle, float size) {
    return getHandle(getHandlePoint(rect, handle), size);
}

Overlay::Rect Overlay::getHandle(Point2D p, float size) {
    float const x0 = p.x - size / 2, y0 = p.y - size / 2;
    return Rect{x0, y0, x0 + size, y0 + size};
}

Overlay::Rect Overlay::moveRect(Rect const& rect, Point2D p, Handle handle) {
    Rect r = rect;
    switch (handle) {
    case Left: r.x0 = p.x; break;
    case Right: r.x1 = p.x; break;
    case Bottom: r.y0 = p.y; break;
    case Top: r.y1 = p.y; break;
    case BottomLeft: r.x0 = p.x, r.y0 = p.y; break;
    case BottomRight: r.x1 = p.x, r.y0 = p.y; break;
    case TopRight: r.x1 = p.x, r.y1 = p.y; break;
    case TopLeft: r.x0 = p.x, r.y1 = p.y; break;
    default: break;
    }
    return r;
}

void Overlay::drawControl(OverlayContext const& ctx, DrawContext const& canvas, ControlType type, Point2D position,
                          Handle) {
    float const s = scaleOf(ctx);
    if (type == PointControl) {
        drawCrosshair(canvas, s, position);
    } else if (type == SmallPointControl) {
        canvas.drawCircle(position, 4 * s, DrawContext::Outline, nullptr);
    }
}

void Overlay::drawControl(OverlayContext const& ctx, DrawContext const& canvas, ControlType type, Rect const& rect,
                          Handle active) {
    if (type == PointControl) {
        drawCrosshair(canvas, scaleOf(ctx), Point2D{(rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2});
        return;
    }
    if (type != RectControl) return;
    Pixel const normal = canvas.getColor(DrawContext::RedFrame, false);
    Pixel const lit = canvas.getColor(DrawContext::RedFrame, true);
    canvas.setColor(active != NoHandle ? lit : normal);
    canvas.drawRect(rect, DrawContext::Outline, nullptr);
    // Handle squares are 4 drawing units whatever the scale; their hit squares are 6s.
    for (int k = Left; k <= TopLeft; ++k) {
        canvas.setColor(active == k ? lit : normal);
        canvas.drawRect(getHandle(rect, Handle(k), 4), DrawContext::Fill, nullptr);
    }
}

}  // namespace fxx
