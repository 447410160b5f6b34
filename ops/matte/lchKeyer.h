#pragma once
// "lchKeyer" (ops/matte/lchKeyer.cpp): a key between two colours in lightness, chroma and hue, as
// its parents set it. Inputs "foreground" and "background", outputs "output" and "matte".
#include "core/Geometry.h"

namespace fxx::ops {

struct LchKeyer {
    static constexpr char kName[] = "lchKeyer";
    struct Params {
        Pixel color1{0.666f, 0.549f, 0.510f, 1.0f};  // Color A
        Pixel color2{0.824f, 0.588f, 0.549f, 1.0f};  // Color B
        float hSoftness = 25;                         // percent
        float cSoftness = 25;
        float lSoftness = 30;
        float clipBlack = 0;
        float clipWhite = 100;
        float gamma = 1;
    };
};

}  // namespace fxx::ops
