#pragma once
// "resize" (ops/geometry/resize.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct Resize {
    static constexpr char kName[] = "resize";
    // The fit methods, the positions of the "method" menu.
    enum Method : std::int32_t { kFit = 0, kFill = 1, kFillWidth = 2, kFillHeight = 3, kCenter = 4, kAlign = 5 };
    struct Params {
        Point2D p1{};
        Point2D p2{100, 100};
        std::int32_t method = kFit;
    };
};

}  // namespace fxx::ops
