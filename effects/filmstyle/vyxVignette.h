#pragma once
// "vyxVignette" (effects/filmstyle/vyxVignette.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct VyxVignette {
    static constexpr char kName[] = "vyxVignette";
    struct Params {
        Pixel color{0, 0, 0, 1};  // only red, green and blue are used
        float opacity = 90;       // percent
        Point2D blur;             // thousandths of the frame height, per axis
        std::int32_t mode = 1;    // an index into the compositor's blend modes
        bool slt = false;
    };
};

}  // namespace fxx::ops
