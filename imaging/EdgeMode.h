#pragma once
// What a blur reads beyond the ends of a source row. The values are the item indices of operators'
// edge-mode choice parameters, so they never change.
#include "core/String.h"

namespace fxx {

enum class EdgeMode : int {
    Transparent = 0,  // zero in every channel
    Repeat = 1,       // the nearest end sample
    Reflect = 2,      // the row mirrored about its ends, each end sample repeated
    Wrap = 3,         // the row repeated periodically
};

// True for the four modes above; blurs given any other value do nothing.
constexpr bool isEdgeMode(EdgeMode mode) {
    return int(mode) >= 0 && int(mode) <= 3;
}

// The mode names in value order: "Transparent", "Repeat", "Reflect", "Wrap" (null-terminated).
char const* const* edgeModeNameList();

// The same names as the items of an edge-mode choice parameter: an item's index is the mode.
StringList const& edgeModeNames();

}  // namespace fxx
