// The overlays' drawing context: primitives become line strips and triangle strips of the renderer.
#include "host/MetalDrawContext.h"

#include <cmath>

namespace {

using Points = FxMTLRenderer::Points;

std::array<float, 2> at(fxx::Point2D p) { return {p.x, p.y}; }

// The weights are 1 - t and t, so t = 0 gives exactly a for finite points.
fxx::Point2D lerp(fxx::Point2D a, fxx::Point2D b, float t) {
    return {a.x * (1.0f - t) + b.x * t, a.y * (1.0f - t) + b.y * t};
}

}  // namespace

void MTLDrawContext::setColor(fxx::Pixel const& color) const {
    float const rgba[4] = {color.r, color.g, color.b, color.a};
    mtlRenderer->setDrawColor(rgba);
}

void MTLDrawContext::drawEllipseOutline(fxx::Point2D o, fxx::Point2D r) const {
    Points points;
    points.reserve(73);
    for (float a = 0.0f; a < 6.2831855f; a += 0.08726647f)
        points.push_back({o.x + r.x * std::cos(a), o.y + r.y * std::sin(a)});
    mtlRenderer->drawLineAtPoints(points);
}

// Ellipse, Cubic, Rectangle and Line need an exact point count and draw nothing with another; mode
// matters only to Ellipse and Rectangle.
void MTLDrawContext::drawPrimitive(PrimitiveType type, fxx::Point2D const* p, int count, DrawMode mode,
                                   fxx::Matrix const* matrix) const {
    FxMTLRenderer& renderer = *mtlRenderer;
    if (matrix) {
        // Row k of the matrix becomes column k: the renderer then maps (x, y, 0, 1) exactly as the
        // matrix maps a row vector.
        FxMTLRenderer::Matrix44 m;
        for (int k = 0; k < 16; ++k) m[k] = matrix->m[k];
        // The matrix must be on the stack before any strip is drawn, since the cases below pass
        // untransformed points.
        renderer.pushMatrix(m);
    }
    auto segment = [&](fxx::Point2D a, fxx::Point2D b) { renderer.drawLineAtPoints({at(a), at(b)}); };
    if (p && count > 0) switch (type) {
        case Ellipse:
            if (count != 2) break;
            if (mode == Outline) {
                drawEllipseOutline(p[0], p[1]);
            } else if (p[1].x != 0 && p[1].y != 0 && !std::isnan(p[1].x) && !std::isnan(p[1].y)) {
                // A filled ellipse: concentric outlines half a unit apart, from the full radii in.
                fxx::Point2D r{std::fabs(p[1].x), std::fabs(p[1].y)};
                // Both radii shrink by the same step, and the loop ends once the smaller one is
                // used up: radii (2, 1) give outlines at (2, 1) and (1.5, 0.5). Taking absolute
                // values first lets negative radii fill too.
                while (r.x > 0 && r.y > 0) {
                    drawEllipseOutline(p[0], r);
                    r.x -= 0.5f;
                    r.y -= 0.5f;
                }
            }
            break;
        case Cubic: {
            if (count != 4) break;
            Points points;
            for (int i = 0; i < 50; ++i) {
                float const t = float(i) / 50.0f;
                // Repeated interpolation (de Casteljau): four control points reduce to three, then
                // two, then the point on the curve at t.
                fxx::Point2D const q0 = lerp(p[0], p[1], t), q1 = lerp(p[1], p[2], t), q2 = lerp(p[2], p[3], t);
                points.push_back(at(lerp(lerp(q0, q1, t), lerp(q1, q2, t), t)));
            }
            // The loop stops at t = 0.98, so the end point is added as given, making 51 points in
            // one strip.
            points.push_back(at(p[3]));
            renderer.drawLineAtPoints(points);
            break;
        }
        case Rectangle:
            if (count != 2) break;
            if (mode == Fill) {
                // The corners go in zigzag order, so the strip's two triangles share the diagonal
                // from p[0] to p[1] and cover the whole rectangle.
                renderer.fillRect({{p[1].x, p[0].y}, {p[0].x, p[0].y}, {p[1].x, p[1].y}, {p[0].x, p[1].y}});
            } else {
                // The frame of a rectangle control: its four sides.
                fxx::Point2D const c[4] = {p[0], {p[1].x, p[0].y}, p[1], {p[0].x, p[1].y}};
                for (int i = 0; i < 4; ++i) segment(c[i], c[(i + 1) % 4]);
            }
            break;
        case Line:
            if (count == 2) segment(p[0], p[1]);
            break;
        case Lines:
            // Points are taken in pairs and an odd last one is ignored: five points give two
            // segments.
            for (int i = 0; 2 * i + 1 < count; ++i) segment(p[2 * i], p[2 * i + 1]);
            break;
        case LineStrip:
            for (int i = 1; i < count; ++i) segment(p[i - 1], p[i]);
            break;
        case Polygon:
            // The last round wraps to p[0] and closes the shape: three points give 0-1, 1-2 and
            // 2-0.
            for (int i = 1; i <= count; ++i) segment(p[i - 1], p[i % count]);
            break;
        default: break;
        }
    // A break above leaves only the switch, so the push is undone even when the points were
    // rejected.
    if (matrix) renderer.popMatrix();
    renderer.setActive();
}
