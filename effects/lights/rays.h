/*
 * Plain settings with a default for each one, so code that builds a Params writes out just the
 * fields it changes.
 */
#pragma once
// "rays" (effects/lights/rays.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct Rays {
    static constexpr char kName[] = "rays";
    enum class Mode { Add, Screen };
    // An aggregate, so designated initializers have to follow the declaration order: {.length =
    // 120, .blur = 5} compiles and leaves brightness at 100, while naming blur before length does
    // not. Moving a field can break such callers.
    struct Params {
        Mode blendMode = Mode::Screen;
        Point2D position{0, 0};
        float length = 80;
        float brightness = 100;
        Pixel color{1, 1, 1, 1};
        float blur = 0;
        float threshold = 25;
        float lightBrightness = 0;
        float lightSize = 10;
        float textureAmount = 0;
        float textureSize = 80;
        float texturePhase = 0;
        float shimmerAmount = 0;
        float shimmerPhase = 0;
        float opacity = 100;
        float sourceOpacity = 100;
        Value affectAlpha{};
        float fromAlpha = 0;
        float underSource = 0;
    };
};

}  // namespace fxx::ops
