#pragma once
// The gradient shaping of Key Light (keyLight.cpp), shared with its tests. Key Light rebuilds the
// luminance from its gradients with those that face the light strengthened:
//   dx = I(x, y) - I(x - 1, y)  (I(x, y) - I(x + 1, y) in a tile's first column),
//   dy = I(x, y) - I(x, y - 1)  (I(x, y) - I(x, y + 1) in its first row);
//   G = atan2(-dy, dx) / pi in [0, 2) (negative turns plus 2), a step of at most kFlatStep |I(x, y)|
//   counting as 0 (direction);
//   alpha = exp(-|G - angle| / 0.2) for a parallel light (angle in half turns), or
//   exp(-|L - G| / 0.2) for a point light, L = atan2(y - p.y, p.x - x) / pi likewise
//   (atan2(p.y - y, x - p.x) / pi when inverted), (x, y) the pixel, p the light in pixels;
//   dx' = clamp(dx (1 + alpha strength.x), -1, 1), dy' likewise with strength.y.
// Angles are not wrapped around the circle: 1.99 and 0.01 differ by 1.98. The device kernel
// "gradientShop.keyLight" (imaging/kernels/gradientShop.cl) computes the same.
#include "core/Export.h"
#include "core/Geometry.h"

namespace fxx {
class Image;
}  // namespace fxx

namespace fxx::keylight {

struct Light {
    int type = 0;                 // 0 parallel, 1 point
    Point2D strength{5, 5};       // strength / 10 times the render scale per axis
    float angle = 0.5f;           // the parallel light's direction in half turns (degrees / 180)
    Point2D point{0, 0};          // the point light in pixels
    bool invert = false;          // the point light lights the gradients facing away
};

// The solver's tile overlap for a frame: max(W, H) / 100 kept within [64, 100].
FXX_EXPORT int overlap(Size frame);
// The margin a render reads around its region: max(W, H) / 100, at most 100.
FXX_EXPORT int margin(Size frame);
// An angle in degrees reduced to [0, 360).
FXX_EXPORT float reducedAngle(float degrees);

// A step of at most this fraction of its pixel's value is flat (2^-18, a few last bits).
inline constexpr float kFlatStep = 0x1p-18f;
// The gradient's direction G in half turns, [0, 2): atan2(-dy, dx) / pi, negative turns plus 2,
// with each step of at most kFlatStep |value| taken as 0 (a flat plane faces 0).
FXX_EXPORT float direction(float dx, float dy, float value);

// The shaped gradients of the one-channel float plane P over `tile` (P's, gx's and gy's data box)
// into gx and gy, in parallel row bands.
FXX_EXPORT void gradients(Light const& light, Image const& P, Image& gx, Image& gy, Box const& tile);

}  // namespace fxx::keylight

namespace fxx::ops {

// "keyLight" (keyLight.cpp) as its parents set it.
struct KeyLight {
    static constexpr char kName[] = "keyLight";
    enum class Type { Parallel, Point };
    struct Params {
        Type type = Type::Parallel;
        float strength = 50;
        float angle = 90;  // degrees
        Point2D center{0, 0};
        bool invert = false;
    };
};

}  // namespace fxx::ops
