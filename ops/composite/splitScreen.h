#pragma once
// "splitScreen" (ops/composite/splitScreen.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct SplitScreen {
    static constexpr char kName[] = "splitScreen";
    // The positions of the "split" menu; a name of no item splits horizontally, as 1 does.
    enum Split : std::int32_t { kVertical = 0, kHorizontal = 1 };
    struct Params {
        float wipe = 50;  // percent of the frame width (height)
        Value split{std::int32_t(kVertical)};  // a position in splitItems, or a name
    };
};

}  // namespace fxx::ops
