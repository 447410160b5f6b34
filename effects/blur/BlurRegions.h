#pragma once
// Region rules the blur effects share.
#include "core/Geometry.h"

namespace fxx::blurregions {

// Whether a chosen edge mode may reach a filter that reads `read` of an input over `input` for an
// output whose domain is `domain`: when the input is the domain, or lies inside it and covers all
// that is read there. Elsewhere pixels beyond the input read as transparent, so a tile cut from a
// frame gets the frame's pixels either way.
inline bool edgeModeHolds(Box const& input, Box const& domain, Box const& read) {
    return input == domain || (domain.contains(input) && !input.isEmpty() && input.contains(read));
}

}  // namespace fxx::blurregions
