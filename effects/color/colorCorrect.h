#pragma once
// The parameters of "colorCorrect" (colorCorrect.cpp) that operators wrapping it forward to show
// as their own (OpAdapter::params), under the same identifiers.
#include "core/String.h"

namespace fxx::colorcorrect {

// "hue", "saturation", "brightness", "contrast", "gamma", "temperature", "cyanMagenta", "red",
// "green", "blue": the master correction without the flash tint.
StringList const& baseParams();
// baseParams, then "tintAmount" and "tintColor".
StringList const& masterParams();

}  // namespace fxx::colorcorrect
