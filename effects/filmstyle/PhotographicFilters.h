#pragma once
// The photographic filter presets: 95 camera filters by their filter numbers, "1A Pale Pink" to
// "CC50M", as the gel set kPhotographic ("Photographic"), each colour to four decimals with alpha
// 1. The Flashing offers them in each tone group's "Presets" menu: "Custom" followed by the set's
// names, item k >= 1 standing for record k - 1.
#include <cstdint>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/String.h"
#include "imaging/Gels.h"

namespace fxx {

// The set, built on the first call (safe from several threads) and read-only afterwards.
FXX_EXPORT Gels const& photographicFilters();
// The same set, bound when the library loads.
FXX_EXPORT extern Gels const& kPhotographic;

// "Custom" followed by the 95 names (96 items), built on first use and kept.
FXX_EXPORT StringList const& photographicMenu();
// The colour item `item` of that menu stands for: record item - 1 for 1 <= item <= 95; false for
// "Custom" (0) and any item naming no filter, which leave a colour as it is.
FXX_EXPORT bool photographicColor(std::int32_t item, Pixel& color);

}  // namespace fxx
