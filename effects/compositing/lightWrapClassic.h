#pragma once
// "lightWrapClassic" (lightWrapClassic.cpp), the Light Wrap, as its parents set it (the studio
// keyer's light wraps and edge colour correction).
#include "core/Geometry.h"
#include "framework/BlendMode.h"

namespace fxx::ops {

struct LightWrapClassic {
    static constexpr char kName[] = "lightWrapClassic";
    // "wrapSource": the background layer, or a solid colour.
    enum class WrapSource { Background, Color };
    struct Params {
        WrapSource source = WrapSource::Background;
        Pixel color{1, 1, 1, 1};
        float softness = 10;
        float lightness = 0;  // percent
        float width = 10;
        kit::BlendMode mode = kit::BlendMode::Lighten;
    };
};

}  // namespace fxx::ops
