#pragma once
// "splitScreen" (ops/composite/splitScreen.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct SplitScreen {
    static constexpr char kName[] = "splitScreen";
    struct Params {
        float wipe = 50;  // percent of the frame width (height)
        Value split;      // a position in splitItems, or a name
    };
};

}  // namespace fxx::ops
