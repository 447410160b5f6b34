#pragma once
// "blur", the recursive Gaussian building block (ops/filter/blur.cpp), as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Blur {
    static constexpr char kName[] = "blur";
    struct Params {
        Point2D size{20.0f, 20.0f};  // thousandths of the frame height, per axis
    };
};

}  // namespace fxx::ops
