/*
 * Gives callers the operator's name and a plain aggregate of settings with in-class defaults, so a
 * parent names just the fields it changes; designated initialisers must follow declaration order,
 * so reordering fields breaks such callers.
 */
#pragma once
// "lightLeaks" (effects/lights/lightLeaks.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"
#include "framework/BlendMode.h"

namespace fxx::ops {

struct LightLeaks {
    // A static constexpr member is implicitly inline, so its address can be taken from several
    // source files without a separate definition.
    static constexpr char kName[] = "lightLeaks";
    struct Params {
        Point2D position{};
        float rotation = 0;  // degrees
        float scale = 300, scaleX = 100, scaleY = 100;
        float opacity = 50, exposure = 50, hue = 0, saturation = 0;
        float blur = 35, blurX = 100, blurY = 100;
        float glowIntensity = 0, glowRadius = 30, glowThreshold = 50;
        float flickerAmount = 30, flickerSpeed = 90, flickerRandomness = 80;
        float mutationRate = 30;
        // Default-constructed, so this header names no seed number of its own.
        Value randomSeed{};
        bool useSourceAlpha = true;
        kit::BlendMode applyMode = kit::BlendMode::Screen;
        float applyMix = 100;
    };
};

}  // namespace fxx::ops
