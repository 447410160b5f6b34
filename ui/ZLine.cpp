/*
 * Segment geometry built on the signed area test in Orientation. Intersects compares the signs of
 * four such tests, while Intersection solves for the meeting point of the unbounded lines and does
 * not check that it lies on either segment.
 */
#include "ui/ZLine.h"

#include <algorithm>
#include <cmath>

namespace fxx {

namespace {

int sign(float v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

bool within(float a, float b, float v) { return std::min(a, b) <= v && v <= std::max(a, b); }

}  // namespace

float ZLine::Orientation(ZPoint p) const noexcept { return (p1.x - p0.x) * (p.y - p0.y) - (p1.y - p0.y) * (p.x - p0.x); }

ZPoint ZLine::Intersection(ZLine const& o) const noexcept {
    // Each line is written as a * x + b * y = c and the pair is solved by Cramer's rule; det is 0
    // when the directions are parallel.
    float const a1 = p1.y - p0.y, b1 = p0.x - p1.x, c1 = a1 * p0.x + b1 * p0.y;
    float const a2 = o.p1.y - o.p0.y, b2 = o.p0.x - o.p1.x, c2 = a2 * o.p0.x + b2 * o.p0.y;
    float const det = a1 * b2 - a2 * b1;
    return ZPoint{(b2 * c1 - b1 * c2) / det, (a1 * c2 - a2 * c1) / det};
}

bool ZLine::Intersects(ZLine const& o) const noexcept {
    int const s1 = sign(Orientation(o.p0)), s2 = sign(Orientation(o.p1));
    int const s3 = sign(o.Orientation(p0)), s4 = sign(o.Orientation(p1));
    if (s1 == 0 && s2 == 0) {
        // Collinear: overlapping extents.
        return within(p0.x, p1.x, o.p0.x) || within(p0.x, p1.x, o.p1.x) || within(o.p0.x, o.p1.x, p0.x)
                   ? (within(p0.y, p1.y, o.p0.y) || within(p0.y, p1.y, o.p1.y) || within(o.p0.y, o.p1.y, p0.y))
                   : false;
    }
    // A product of signs is 0 or less when the two ends lie on different sides or one of them
    // touches the line.
    return s1 * s2 <= 0 && s3 * s4 <= 0;
}

float ZLine::Length() const noexcept { return std::hypot(p1.x - p0.x, p1.y - p0.y); }

ZLine ZLine::Head(float w) const noexcept {
    ZPoint const d = p1 - p0;
    // For (0, 0) to (10, 0) and w = 2, n is (0, 2), so Head runs from (0, 2) to (0, -2). A line of
    // zero length has no direction and gives NaN coordinates.
    ZPoint const n = ZPoint{-d.y, d.x} * (w / std::hypot(d.x, d.y));
    return ZLine(p0 + n, p0 - n);
}

ZLine ZLine::Tail(float w) const noexcept {
    ZPoint const d = p1 - p0;
    ZPoint const n = ZPoint{-d.y, d.x} * (w / std::hypot(d.x, d.y));
    return ZLine(p1 + n, p1 - n);
}

}  // namespace fxx
