#pragma once
// "flare_polygon" (effects/flare/flare_polygon.cpp) as the circle element sets it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct FlarePolygon {
    static constexpr char kName[] = "flare_polygon";
    struct Params {
        Point2D pos{};
        Point2D pivot{};
        float brightness = 25;
        Pixel color = Pixel32{150, 200, 255, 255}.toPixel();
        float scale = 25;
        float aspect = 1;
        float softness = 20;
        float angle = 0;  // degrees
        bool matchFlare = false;
        Value sides{};  // as stored: below 1, or of another kind, draws nothing
        float blur = 0;
    };
};

}  // namespace fxx::ops
