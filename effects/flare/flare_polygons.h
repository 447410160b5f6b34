#pragma once
// "flare_polygons" (effects/flare/flare_polygons.cpp) as the circle row sets it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct FlarePolygons {
    static constexpr char kName[] = "flare_polygons";
    struct Params {
        Point2D pos{0.2f, -0.3f};
        Point2D pivot{};
        Pixel color = Pixel32{255, 136, 111, 255}.toPixel();
        float brightness = 30;
        float scale = 15;
        float aspect = 1;
        float softness = 10;
        float angle = 20;  // degrees
        Value sides{};     // as stored: below 1, or of another kind, draws nothing
        Value count{};     // as stored: capped at 100, below 1 draws nothing
        float weight = 0, offset = 0, spread = 150, edgeFade = 0;
        float brightnessVariance = 25, colorVariance = 30, posVariance = 25, vertVariance = 0, sizeVariance = 100,
              softnessVariance = 20;
        float blur = 0;
        float randomize = 0;
    };
};

}  // namespace fxx::ops
