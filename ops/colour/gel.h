#pragma once
// "gel" (ops/colour/gel.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Gel {
    static constexpr char kName[] = "gel";
    struct Params {
        Pixel color{249.0f / 255.0f, 188.0f / 255.0f, 158.0f / 255.0f, 1.0f};
        float opacity = 100.0f;
        float highlights = 50.0f;
        float exposure = 0.0f;
    };
};

}  // namespace fxx::ops
