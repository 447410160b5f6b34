#pragma once
// "borders" (effects/gradient_tint/borders.cpp) as its tests set it.
#include <cstdint>

#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct Borders {
    static constexpr char kName[] = "borders";
    struct Params {
        std::int32_t type = 1;  // 0: the custom band, n: the stored frame n
        std::int32_t orientation = 0;
        bool invert = false;
        float size = 2;
        Pixel color{1.0f, 1.0f, 1.0f, 1.0f};
        float softness = 2;
        float roughness = 2;
        float randomize = 0;
        float scale = 100;   // "dve.scale"
        float rotate = 0;    // "dve.rotate"
        Point2D offset{};    // "dve.offset"
        EdgeMode edgeMode = EdgeMode::Transparent;  // "dve.edgeMode"
    };
};

}  // namespace fxx::ops
