#pragma once
// The grain looks of "brannelGrain": row k is menu item k of its "preset" parameter, "Custom"
// first (it writes nothing). Per colour channel red, green, blue: the cell size (only red's is
// used), the amount in percent and the softness.
#include <array>

#include "core/Export.h"

namespace fxx {

struct BrannelGrainPreset {
    char const* name;
    bool mono;
    double size[3];
    double amount[3];
    double softness[3];
};

using BrannelGrainPresets = std::array<BrannelGrainPreset, 28>;

FXX_EXPORT BrannelGrainPresets const& brannelGrainPresets();

}  // namespace fxx
