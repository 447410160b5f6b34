#pragma once
// "smoke" (ops/generator/smoke.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct Smoke {
    static constexpr char kName[] = "smoke";
    // "blendMode", the positions of its menu; any other value screens.
    enum class Blend { None, Normal, Add, Screen };
    struct Params {
        float speed = 25, brightness = 35, contrast = 10;
        Pixel color{1, 1, 1, 1};
        float coherence = 25, scale = 75, density = 50, softness = 0;
        float fogOpacity = 50, fogScale = 25, fogContrast = 0;
        Pixel fogColor{1, 1, 1, 1};
        float fogLevel = 20, fogSpeed = 20;
        bool useSourceAlpha = false;
        std::int32_t spriteNum = 0;
        Blend blendMode = Blend::Screen;
        std::int32_t seed = 0;
    };
};

}  // namespace fxx::ops
