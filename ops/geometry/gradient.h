/*
 * Holds the gradient's settings, with defaults equal to those its operator declares.
 */
#pragma once
// "gradient" (ops/geometry/gradient.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Gradient {
    static constexpr char kName[] = "gradient";
    // Order matters: the value indexes kBaseAngle and matches typeItems by position, so
    // LeftToRight (2) takes 270 degrees.
    enum class Type { TopToBottom, BottomToTop, LeftToRight, RightToLeft, HorizontalStrip, VerticalStrip };
    struct Params {
        Type type = Type::TopToBottom;
        float size = 100;
        float angle = 0;
        Point2D ul{-0.5f, -0.5f}, ur{0.5f, -0.5f}, lr{0.5f, 0.5f}, ll{-0.5f, 0.5f};
    };
};

}  // namespace fxx::ops
