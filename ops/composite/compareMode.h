#pragma once
// "compareMode" (ops/composite/compareMode.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct CompareMode {
    static constexpr char kName[] = "compareMode";
    enum class Mode { Off, SideBySide, Compare, CompareBelow, CompareLayer };
    struct Params {
        Mode mode = Mode::Off;
        float wipe = 50;         // percent of the frame width
        float rightOffset = 0;   // percent, side by side
    };
};

}  // namespace fxx::ops
