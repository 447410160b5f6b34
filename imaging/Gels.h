#pragma once
// Gel sets: named, ordered lists of coloured gels (a display name and an RGBA colour) built from
// static tables, for the colour menus of effects and building blocks. A menu shows "Custom"
// followed by a set's names (itemList); choosing entry i >= 1 copies the colour of gel i - 1 into
// a colour parameter, and "Custom" changes nothing.
//
// kBuiltinGels, the built-in set ("Built-in Gels"): 72 gels in families of graded strengths,
// "Cranberry 1" to "Blue 5", for the tints' colour presets. kLightGels, the lighting set ("Gels"):
// 193 numbered lighting gels, "L003 Lavender Tint" to "L299 1.2ND". In both every channel is
// k / 255 to four decimal places, alpha 1.
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/String.h"

namespace fxx {

struct Gel {
    String name;  // an empty name ends a table
    Pixel color;  // red, green, blue, alpha
};

class FXX_EXPORT Gels {
public:
    // Copies `count` records of the table; with count -1 the records up to, not including, the
    // first with an empty name; with any other count none.
    Gels(String const& name, Gel const* table, std::int32_t count);

    // The gels' names in order, built on the first call (safe to call from several threads) and
    // kept; the same list object every call.
    StringList const& itemList() const;

    String name;
    std::vector<Gel> gels;

private:
    mutable StringList items_;
    mutable std::once_flag itemsOnce_;
};

// The built-in and the lighting set, built when the library loads.
FXX_EXPORT extern Gels const kBuiltinGels;
FXX_EXPORT extern Gels const kLightGels;

// The items of a built-in-gel preset menu: "Custom" followed by the built-in gels' names (73
// items), built on first use and kept.
FXX_EXPORT StringList const& builtinGelMenu();
// The colour menu item `item` of that menu stands for, as lightGelColor does for the lighting set.
FXX_EXPORT bool builtinGelColor(std::int32_t item, Pixel& color);

// The items of a lighting-gel preset menu: "Custom" followed by the lighting gels' names, built on
// first use and kept.
FXX_EXPORT StringList const& lightGelMenu();
// The colour menu item `item` stands for: gel item - 1 for 1 <= item <= the set's size; false for
// "Custom" (0) and any index naming no gel, which leave the colour as it is.
FXX_EXPORT bool lightGelColor(std::int32_t item, Pixel& color);

}  // namespace fxx
