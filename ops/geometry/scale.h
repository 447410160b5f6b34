#pragma once
// "scale" (ops/geometry/scale.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Scale {
    static constexpr char kName[] = "scale";
    enum class Mode { Fill = 0, FitInside = 1, FitOutside = 2 };
    struct Params {
        Mode mode = Mode::Fill;
    };
};

}  // namespace fxx::ops
