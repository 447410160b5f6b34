/*
 * Holds the flicker settings as plain values, which the operator binds field by field to its
 * parameters and scales to fractions for the curve.
 */
#pragma once
// "flicker" (ops/generator/flicker.cpp) as its parents set it.
#include <cstdint>

namespace fxx::ops {

struct Flicker {
    static constexpr char kName[] = "flicker";
    // Handed to the curve as a plain int, like Style, and labelled by menu position, so keep the
    // order.
    enum class Type { Smooth, Spiky, Linear };
    enum class Style { BrightenOnly, DarkenOnly, BrightAndDark, Bidirectional };
    enum class CurveView { Off, OverBlack, OverEffect };
    // Indexes the seconds table in windowOf (-1, 30, 15, 10, 5, 2), so both must change together.
    enum class TimeView { FullEffect, Seconds30, Seconds15, Seconds10, Seconds5, Seconds2 };
    // Percentages as the parameters hold them; "timeSymmetry" -100 ... 100.
    struct Params {
        float speed = 25, amount = 10, red = 100, green = 100, blue = 100;
        Type type = Type::Smooth;
        Style style = Style::BrightAndDark;
        float timeSymmetry = 0, flatness = 0, flickerRandomness = 0, intensityRandomness = 0, noise = 0, noiseSmoothing = 0;
        std::int32_t seed = 0;
        CurveView curveView = CurveView::Off;
        TimeView timeView = TimeView::FullEffect;
    };
};

}  // namespace fxx::ops
