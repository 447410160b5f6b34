#pragma once
// What "bumpMap" and "spotLight" share: their lights are placed in the render region's own units
// and their spot cones are formed the same way, on the host for both engines.
//
// A point (px, py) stands for the pixel position ((px + 0.5) W, (py + 0.5) H) and a height z for
// z x W x 0.1, W x H the size of the render region (its corner does not shift the position). The
// cone of a full angle A (degrees) and a feather F (percent of the half angle that is soft) is
// cosOuter = cos(A / 2), cosInner = cos(A / 2 x (1 - F / 100)); the spot factor of a ray whose
// cosine with the spot's axis is c is smoothstep(cosOuter, cosInner, c): 1 inside the hard part, 0
// outside the cone. A cone of no soft width is a step, 0 up to its edge and 1 beyond.
#include <cmath>

#include "core/Geometry.h"

namespace fxx::relief {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

inline float dot(Vec3 const& a, Vec3 const& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 operator-(Vec3 const& a, Vec3 const& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator+(Vec3 const& a, Vec3 const& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 const& a) { return {-a.x, -a.y, -a.z}; }

// v divided by its length; a vector of length 0 is left as it is.
inline Vec3 normalised(Vec3 const& v) {
    float const l = std::sqrt(dot(v, v));
    return l > 0.0f ? Vec3{v.x / l, v.y / l, v.z / l} : v;
}

inline Vec3 placed(Point2D const& p, float z, float w, float h) { return {(p.x + 0.5f) * w, (p.y + 0.5f) * h, z * w * 0.1f}; }

struct Cone {
    float cosOuter = 0, cosInner = 0;
};

inline Cone coneOf(float angle, float feather) {
    float const half = angle * 0.5f * 0.0174533f;
    return {std::cos(half), std::cos(float(double(half) * (1.0 - double(feather) * 0.01)))};
}

// t^2 (3 - 2t), t = (v - a) / (b - a) clamped to [0, 1]; for a = b a step that is 0 at the edge. The
// host twin of the prelude's smoothRamp.
inline float smoothstep(float a, float b, float v) {
    float const d = b - a;
    float t = d != 0.0f ? (v - a) * (1.0f / d) : (v > a ? 1.0f : 0.0f);  // as the kernels' smoothRamp
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return t * t * (3.0f - 2.0f * t);
}

inline Point4D four(Vec3 const& v) { return Point4D{v.x, v.y, v.z, 0.0f}; }

}  // namespace fxx::relief
