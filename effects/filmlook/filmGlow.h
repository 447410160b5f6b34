#pragma once
// "filmGlow" (effects/filmlook/filmGlow.cpp), the film glow, as its parents set it: the values it
// declares itself, its two intensities, and its menus (parents that show their own "View" keep its
// first items). Its other glow parameters ("glowRadius", "glowColor", ...) are those of its
// "filmGlowSub" pass, forwarded under the same names: parents set them through FilmGlowSub's Params
// (kit::Typed<ops::FilmGlowSub>::changes).
#include <optional>

#include "core/Geometry.h"
#include "core/ID.h"
#include "framework/BlendMode.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct FilmGlow {
    static constexpr char kName[] = "filmGlow";
    enum class View { Output, Glow, Threshold, ThresholdBoosted };
    enum class MatteMode { Color, ColorInverted, Luma, LumaInverted, Alpha, AlphaInverted };
    struct Params {
        bool secondary = false;  // "secondaryGlow.enable"
        bool link = false;       // "secondaryGlow.linkGlows"
        // "matteLayer", the layer the glow matte is taken from (the input "matte" unless the user
        // picks another); parents leave it to the user or keep it inside.
        std::optional<ID> matteLayer{};
        MatteMode matteMode = MatteMode::Color;
        Pixel thresholdColor{0, 0, 0, 1};
        kit::BlendMode applyMode = kit::BlendMode::Screen;
        // Its passes' intensities, percent, shown as its own: "glowIntensity" and
        // "secondaryGlow.glowIntensity".
        float intensity = 62, secondaryIntensity = 62;
    };

    // `p` with its intensities times `factor` (a look that fades with a transition): the primary
    // glow's and, while the secondary glow is on and not linked to it, the secondary's (a linked
    // one follows the primary).
    static Params faded(Params p, float factor) {
        p.intensity *= factor;
        if (p.secondary && !p.link) p.secondaryIntensity *= factor;
        return p;
    }
};

// "filmGlowSub", one complete glow pass; "filmGlow" forwards all but its last three fields.
struct FilmGlowSub {
    static constexpr char kName[] = "filmGlowSub";
    struct Params {
        FilmGlow::View view = FilmGlow::View::Output;
        float intensity = 62;  // percent
        Pixel color{1, 1, 1, 1};
        float radius = 30;
        Point2D radiusXY{100, 100};  // percent per axis
        float desaturation = 100, threshold = 37, fromAlpha = 0, boostAlpha = 100, underSource = 0;
        EdgeMode edgeMode = EdgeMode::Reflect;
        bool rgb = false;  // "rgbScale.enable": a blur per channel at the scales below
        float redScale = 85;
        Point2D redScaleXY{100, 100};
        float greenScale = 100;
        Point2D greenScaleXY{100, 100};
        float blueScale = 115;
        Point2D blueScaleXY{100, 100};
        FilmGlow::MatteMode matteMode = FilmGlow::MatteMode::Color;
        Pixel thresholdColor{0, 0, 0, 1};
        kit::BlendMode applyMode = kit::BlendMode::Screen;
    };
};

}  // namespace fxx::ops
