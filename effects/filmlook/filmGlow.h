#pragma once
// "filmGlow" (effects/filmlook/filmGlow.cpp), the film glow, as its parents set it: the values it
// declares itself, and its menus (parents that show their own "View" keep its first items). Its
// glow parameters ("glowIntensity", "glowRadius", ...) are those of its "filmGlowSub" pass,
// forwarded under the same names: parents set them by name.
#include "core/Geometry.h"
#include "framework/BlendMode.h"

namespace fxx::ops {

struct FilmGlow {
    static constexpr char kName[] = "filmGlow";
    enum class View { Output, Glow, Threshold, ThresholdBoosted };
    enum class MatteMode { Color, ColorInverted, Luma, LumaInverted, Alpha, AlphaInverted };
    struct Params {
        bool secondary = false;  // "secondaryGlow.enable"
        bool link = false;       // "secondaryGlow.linkGlows"
        MatteMode matteMode = MatteMode::Color;
        Pixel thresholdColor{0, 0, 0, 1};
        kit::BlendMode applyMode = kit::BlendMode::Screen;
    };
};

}  // namespace fxx::ops
