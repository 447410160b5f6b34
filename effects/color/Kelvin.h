#pragma once
// The colour of the "kelvin" conversion gel (effects/color/kelvin.cpp), for its tests.
#include <span>

#include "core/Export.h"
#include "core/Geometry.h"

namespace fxx::kelvin {

// One wavelength of the Stiles & Burch (1955) 2-degree RGB colour-matching functions.
struct Sample {
    int nm;
    double r, g, b;
};

// 390 to 730 nm in steps of 5 nm.
FXX_EXPORT std::span<Sample const> table();

// The gel colour that turns the white of a black body at `source` kelvin into that of one at
// `destination`: the ratio of the two bodies' RGB responses, scaled so its largest channel is 1
// and quantised to whole 255ths; (1, 1, 1, 1) when the temperatures are equal.
FXX_EXPORT Pixel conversionColor(float source, float destination);

}  // namespace fxx::kelvin
