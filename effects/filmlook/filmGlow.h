#pragma once
// "filmGlow" (effects/filmlook/filmGlow.cpp), the film glow, as its parents set it: the three values
// it renders from, and its menus (parents that show their own "View" keep its first items).

namespace fxx::ops {

struct FilmGlow {
    static constexpr char kName[] = "filmGlow";
    enum class View { Output, Glow, Threshold, ThresholdBoosted };
    enum class MatteMode { Color, ColorInverted, Luma, LumaInverted, Alpha, AlphaInverted };
    struct Params {
        float intensity = 62;  // "glowIntensity", percent
        float radius = 30;     // "glowRadius"
        float threshold = 37;  // "glowThreshold", percent
    };
};

}  // namespace fxx::ops
