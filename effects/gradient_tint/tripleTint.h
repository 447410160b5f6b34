#pragma once
// "tripleTint" and "sunset" (effects/gradient_tint/tripleTint.cpp), one operator under two names,
// as their parents set them: the picture tinted through three colours along a gradient.
#include "core/Geometry.h"

namespace fxx::ops {

struct TripleTint {
    static constexpr char kName[] = "tripleTint";
    enum class Type { TopToBottom, BottomToTop, LeftToRight, RightToLeft };  // the gradient's "grad.type"
    struct Params {
        Pixel color1{1.0f, 0.0f, 0.0f, 1.0f};  // "color1.color"
        float opacity1 = 100;                   // percent
        Pixel color2{1.0f, 127.0f / 255.0f, 0.0f, 1.0f};
        float opacity2 = 100;
        Pixel color3{1.0f, 1.0f, 0.0f, 1.0f};
        float opacity3 = 100;
        float highlights = 50;  // percent of the highlights preserved
        float exposure = 0;
        Type type = Type::TopToBottom;  // "grad.*": the gradient's placement
        float size = 100;
        float angle = 0;
        Point2D ul{-0.5f, -0.5f}, ur{0.5f, -0.5f}, lr{0.5f, 0.5f}, ll{-0.5f, 0.5f};
    };
};

struct Sunset {
    static constexpr char kName[] = "sunset";
    using Type = TripleTint::Type;
    using Params = TripleTint::Params;
};

}  // namespace fxx::ops
