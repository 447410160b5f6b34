#pragma once
// "resize" (ops/geometry/resize.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct Resize {
    static constexpr char kName[] = "resize";
    // The fit methods, the positions of the "method" menu.
    enum class Method { Fit, Fill, FillWidth, FillHeight, Center, Align };
    struct Params {
        Point2D p1{};
        Point2D p2{100, 100};
        Method method = Method::Fit;
    };
};

}  // namespace fxx::ops
