#pragma once
// "xray" (effects/gradient_tint/xray.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Xray {
    static constexpr char kName[] = "xray";
    struct Params {
        float opacity = 100;
        Pixel color{21.0f / 255.0f, 106.0f / 255.0f, 172.0f / 255.0f, 1.0f};
    };
};

}  // namespace fxx::ops
