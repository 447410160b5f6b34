#pragma once
// "selection" (ops/matte/selection.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct Selection {
    static constexpr char kName[] = "selection";
    struct Params {
        Value blur = Value(0.0);  // handed to the blur child as it comes
        float position = 100;     // percent: the extract child's, shown as the selection's own
        float range = 80;         // percent: the extract child's, shown as the selection's own
    };
};

}  // namespace fxx::ops
