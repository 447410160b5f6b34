#pragma once
// "textureDve" (ops/geometry/textureDve.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct TextureDve {
    static constexpr char kName[] = "textureDve";
    struct Params {
        float top = 0, bottom = 0, left = 0, right = 0;  // percent of the texture
        Point2D cp[4]{{}, {}, {}, {}};  // spelled out: g++ 12 refuses a designated initialiser that leaves out "cp[4]{}"
        Point2D position;
        Point2D scale{100, 100};  // percent
        float rotate = 0;  // degrees
        Point2D shear{};   // degrees
        Point2D anchor{};  // percent of the texture
        float displacement = 0;
        Value filter = Value(std::int32_t(4));  // a position in the filter list
        std::int32_t edgeMode = 0;
        Value fit = Value(std::int32_t(2));  // a position in the fit list
    };
};

}  // namespace fxx::ops
