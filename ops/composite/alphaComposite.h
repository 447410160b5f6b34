#pragma once
// "alphaComposite" (effects/compositing/alphaComposite.cpp): the input ("foreground") blended over
// "background" by a blend mode, as its parents set it.
#include "framework/BlendMode.h"

namespace fxx::ops {

struct AlphaComposite {
    static constexpr char kName[] = "alphaComposite";
    struct Params {
        kit::BlendMode mode = kit::BlendMode::Normal;
        float opacity = 100;  // percent
        float mix = 100;      // percent ("applyMix")
        bool useBackgroundAlpha = false;
        bool swap = false;  // "swapFgBg"
        bool rgbCompositing = false;
    };
};

}  // namespace fxx::ops
