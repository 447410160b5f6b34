#pragma once
// "mirror" (effects/stylize/mirror.cpp) as its parents set it: one side of a line through a point
// reflected onto the other.
#include "core/Geometry.h"

namespace fxx::ops {

struct Mirror {
    static constexpr char kName[] = "mirror";
    enum class Wrap { No, Tile, Reflect };  // the edge mode's items, in the order of its indices
    struct Params {
        Point2D center;   // units of the frame size, (0, 0) at the frame's centre ("centerXY")
        float angle = 0;  // degrees
        Wrap edgeMode = Wrap::No;
        bool mirrorOnly = false;
    };
};

}  // namespace fxx::ops
