#pragma once
// "rainbow" (ops/generator/rainbow.cpp) as its parents and tests set it.
#include "core/Geometry.h"
#include "ops/matte/extract.h"

namespace fxx::ops {

struct Rainbow {
    static constexpr char kName[] = "rainbow";
    // "light.blend": how the ring meets the source.
    enum class Light { Add, Screen, Normal };
    // "shape.blend": the ring alone, or confined to the matte.
    enum class Shape { RainbowOnly, Matte };
    struct Params {
        Light light = Light::Screen;
        float amount = 75;        // "light.amount", percent
        float displacement = 0;   // "light.displacement"
        float lightBlur = 25;     // "light.blur"
        Shape shape = Shape::RainbowOnly;
        Point2D position{};       // "shape.position", frame-centred
        float radius = 40;        // "shape.radius"
        float aspect = 0;         // "shape.aspect"
        float thickness = 5;      // "shape.thickness"
        float cropOffset = 50;    // "crop.offset"
        float cropAngle = 0;      // "crop.angle", degrees
        float cropSoftness = 5;   // "crop.softness"
        Extract::Measure extractOn = Extract::Measure::Luminance;  // "matte.extractOn"
        float mattePosition = 100;  // "matte.position"
        float matteRange = 80;      // "matte.range"
        float matteBlur = 0;        // "matte.blur"
        float underSource = 0;
    };
};

}  // namespace fxx::ops
