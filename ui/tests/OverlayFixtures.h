#pragma once
// Overlay contexts for the control tests: an image of a given size shown through a viewer matrix.
#include <cmath>

#include "ui/Overlay.h"

namespace fxx::test {

// Drawing x = scale * image x + tx; drawing y = ySign * scale * image y + ty (row vectors, stored
// the way fxx::Matrix keeps them).
inline Matrix viewerMatrix(float scale, float ySign, float tx, float ty) {
    float const e[16] = {scale, 0, 0, 0, 0, ySign * scale, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
    return Matrix(e);
}

inline Overlay::OverlayContext overlayContext(int width, int height, Matrix const& matrix = Matrix()) {
    Overlay::OverlayContext ctx;
    ctx.width = width;
    ctx.height = height;
    ctx.matrix = matrix;
    return ctx;
}

inline float distance(Point2D a, Point2D b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace fxx::test
