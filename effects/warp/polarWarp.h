#pragma once
// "polarWarp" (effects/warp/polarWarp.cpp) as its parents set it: the frame wrapped around rings
// about a centre.
#include "core/Geometry.h"

namespace fxx::ops {

struct PolarWarp {
    static constexpr char kName[] = "polarWarp";
    enum class Wrap { No = 0, Tile = 1, Reflect = 2 };
    enum class Filter { Bilinear = 0, Triangle, Quadratic, Cubic, Catrom, Gaussian, Mitchell, Sinc };
    struct Params {
        float angle = 0;
        float angleRepeats = 1;
        float angleSpeed = 0;
        Point2D centerXY{0, 0};
        Point2D stretch{100, 100};
        float innerR = 0;
        float outerR = 100;
        float offsetR = 0;
        float offsetSpeedR = 0;
        Wrap wrapX = Wrap::Tile;
        Wrap wrapY = Wrap::Tile;
        Filter filter = Filter::Catrom;
        float swirling = 0;
        float swirlingR = 100;
    };
};

}  // namespace fxx::ops
