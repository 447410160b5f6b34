/*
 * Turns curves and arcs into straight segments and hands each to the virtual LineTo, so an
 * override receives them in path order. CurveTo and ArcTo start at current_, which the base LineTo
 * moves on; an override must keep it current too. Evaluate instead takes its start as an argument.
 */
#include "ui/ZSketcher.h"

#include <cmath>
#include <numbers>

namespace fxx {

float ZSketcher::s_tolerance = 1.0f;

ZSketcher::~ZSketcher() = default;

void ZSketcher::Init() { newSubpath_ = true; }

void ZSketcher::MoveTo(ZPoint p) {
    if (newSubpath_) {
        start_ = p;
        newSubpath_ = false;
    }
    current_ = p;
}

void ZSketcher::LineTo(ZPoint p) { current_ = p; }

void ZSketcher::Close() {
    LineTo(start_);
    newSubpath_ = true;
}

void ZSketcher::CurveTo(ZPoint c, ZPoint p) {
    // Forward differences with step h = 1/24.
    ZPoint const p0 = current_;
    // The curve is p0 + 2(c - p0)t + a t^2, so its second difference is constant. With p0 = c = 0
    // and p = 576, d starts at 1 and dd is 2, giving 1, 4, 9 and so on.
    ZPoint const a = p0 - c * 2 + p;
    ZPoint const dd = a * 2 / 576;
    ZPoint d = (c - p0) / 12 + a / 576;
    ZPoint q = p0;
    for (int k = 0; k < 23; ++k) {
        q = q + d;
        d = d + dd;
        LineTo(q);
    }
    // Ending on p itself keeps the rounding summed over 23 steps out of the next segment's start.
    LineTo(p);
}

void ZSketcher::CurveTo(ZPoint c1, ZPoint c2, ZPoint p) {
    ZPoint const p0 = current_;
    if ((p0.y == c1.y && c1.y == c2.y && c2.y == p.y) || (p0.x == c1.x && c1.x == c2.x && c2.x == p.x)) {
        LineTo(p);
        return;
    }
    ZPoint const a = p0 - c1 * 2 + c2;
    ZPoint const b = (c1 - c2) * 3 - p0 + p;
    ZPoint d = (c1 - p0) / 8 + a / 192 + b / 13824;
    ZPoint dd = a / 96 + b / 2304;
    ZPoint const ddd = b / 2304;
    ZPoint q = p0;
    for (int k = 0; k < 23; ++k) {
        // Each sum must use the lower difference before it is advanced, so this order matters.
        q = q + d;
        d = d + dd;
        dd = dd + ddd;
        LineTo(q);
    }
    LineTo(p);
}

void ZSketcher::ArcTo(ZPoint r, ZPoint end, float, int direction) {
    constexpr double kStep = 2 * std::numbers::pi / 96;
    constexpr double kTwoPi = 2 * std::numbers::pi;
    ZPoint const centre = current_ - r;
    double const a0 = std::acos(double(current_.x - centre.x) / r.x);
    double a1 = std::acos(double(end.x - centre.x) / r.x);
    // A NaN angle (a degenerate radius or an end off the ellipse) draws the straight line only.
    if (std::isfinite(a0) && std::isfinite(a1)) {
        if (direction != 0) {
            // Both angles come from acos and lie in 0 to pi, so one added turn is enough to make
            // the sweep grow.
            if (a1 < a0) a1 += kTwoPi;
            for (double a = a0 + kStep; a < a1 - kStep; a += kStep) {
                LineTo(ZPoint{centre.x + float(std::cos(a) * r.x), centre.y + float(std::sin(a) * r.y)});
            }
        } else {
            if (a0 < a1) a1 -= kTwoPi;
            for (double a = a0 - kStep; a > a1 + kStep; a -= kStep) {
                LineTo(ZPoint{centre.x + float(std::cos(a) * r.x), centre.y + float(std::sin(a) * r.y)});
            }
        }
    }
    LineTo(end);
}

bool ZSketcher::flatEnough(ZPoint p0, ZPoint c, ZPoint p1) {
    ZPoint const e = p1 - p0, v = c - p0;
    // Nothing is gained by splitting non-finite points.
    if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(v.x) || !std::isfinite(v.y)) return true;
    float const chord = e.x * e.x + e.y * e.y;
    // A closed curve (start on end) measures its control from that point.
    if (chord == 0) return s_tolerance >= v.x * v.x + v.y * v.y;
    // The cross product over the chord length is the control's distance from the chord line;
    // squaring both avoids a root. For (0,0), (5,1), (10,0) it gives 100 / 100 = 1.
    float const cross = v.y * e.x - v.x * e.y;
    return s_tolerance >= cross * cross / chord;
}

void ZSketcher::Evaluate(ZPoint p0, ZPoint c, ZPoint p1) {
    if (evaluateDepth_ >= kMaxEvaluateDepth || flatEnough(p0, c, p1)) {
        LineTo(p1);
        return;
    }
    // Halving at the midpoint puts m on the curve, and drawing the first half first keeps the
    // segments connected.
    ZPoint const m0 = (p0 + c) * 0.5f, m1 = (c + p1) * 0.5f, m = (m0 + m1) * 0.5f;
    ++evaluateDepth_;
    Evaluate(p0, m0, m);
    Evaluate(m, m1, p1);
    --evaluateDepth_;
}

}  // namespace fxx
