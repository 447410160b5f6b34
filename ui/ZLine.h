#pragma once
// A line segment of the vector library, from p0 to p1.
#include "ui/ZMatrix.h"

namespace fxx {

class ZLine {
public:
    ZLine() noexcept = default;
    ZLine(ZPoint p0, ZPoint p1) noexcept : p0(p0), p1(p1) {}
    void Set(ZPoint a, ZPoint b) noexcept { p0 = a, p1 = b; }

    // (p1 - p0) x (p - p0): positive when p lies counter-clockwise of p0 -> p1 in y-up axes (below
    // a line running right in y-down pixel axes), 0 on the line.
    float Orientation(ZPoint p) const noexcept;
    // Where the two infinite lines meet; parallel lines give infinite or NaN coordinates.
    ZPoint Intersection(ZLine const& other) const noexcept;
    // Whether the two segments share a point: each one's ends lie on opposite sides of the other's
    // line or on it (touching ends count), collinear segments when they overlap.
    bool Intersects(ZLine const& other) const noexcept;
    ZPoint Center() const noexcept { return (p0 + p1) * 0.5f; }
    float Length() const noexcept;
    // The segment of half-length w across the start (Head) or the end (Tail), perpendicular to
    // the line: from the point + n to the point - n with n = (-dy, dx) w / |d|.
    ZLine Head(float w) const noexcept;
    ZLine Tail(float w) const noexcept;

    ZPoint p0, p1;
};

}  // namespace fxx
