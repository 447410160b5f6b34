#pragma once
// "dropShadow" (ops/composite/dropShadow.cpp) as its parents set it: its own values and the
// position of its "dve" child, which it shows as "dve.position".
#include "core/Geometry.h"

namespace fxx::ops {

struct DropShadow {
    static constexpr char kName[] = "dropShadow";
    struct Params {
        Pixel color{0, 0, 0, 0};
        float opacity = 50;             // percent
        Point2D blur{};                 // the blur child's "size"
        Point2D position{0.06f, 0.06f};  // the dve child's "position", in frame units
    };
};

}  // namespace fxx::ops
