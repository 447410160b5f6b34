/*
 * Builds the fixed item lists behind the Pickwell menus and hands each out by constant reference.
 * Each list is a function-local static, filled through one helper on the first call and shared by
 * later callers, so nothing depends on the order in which other files' statics are initialised. An
 * item's position is the menu's value, so the order here has to match the enums and plain numbers
 * that other code compares against.
 */
#include "tracking/pickwell/PickwellLists.h"

#include <initializer_list>

namespace fxx::pickwell {

namespace {

StringList listOf(std::initializer_list<char const*> items) {
    StringList list;
    for (char const* item : items) list.push_back(String(item));
    return list;
}

}  // namespace

StringList const& modeItems() {
    static StringList const items = listOf({"Off", "On", "Mask Unchosen Pixels", "View Matte Source"});
    return items;
}

StringList const& matteChannelItems() {
    // updateMatteUi tests these by number: 0 is "None" and 6 is "Key", so an item inserted before
    // "Key" would break its rule.
    static StringList const items = listOf({"None", "Luma", "Red", "Green", "Blue", "Alpha", "Key"});
    return items;
}

StringList const& matteTypeItems() {
    static StringList const items = listOf({"Levels", "Threshold", "Range", "Slice"});
    return items;
}

StringList const& dilateQualityItems() {
    static StringList const items = listOf({"Fast", "High"});
    return items;
}

StringList const& applyItems() {
    static StringList const items = listOf({"Post-Effect", "Pre-Effect", "Both"});
    return items;
}

// Both lists agree on indices 0 to 5, so a stored shape means the same under either; the host's
// item comes last, at 6.
StringList const& shapeItems(bool hostMasks) {
    static StringList const plain = listOf({"Off", "Circle", "Ellipse", "Rectangle", "Rounded Rectangle", "Quire Spline"});
    static StringList const withHost =
        listOf({"Off", "Circle", "Ellipse", "Rectangle", "Rounded Rectangle", "Quire Spline", "AE Host Mask"});
    return hostMasks ? withHost : plain;
}

StringList const& gradientTypeItems() {
    static StringList const items = listOf({"Off", "Circular", "Linear", "Strip"});
    return items;
}

StringList const& gradientDirectionItems() {
    static StringList const items = listOf({"Top to Bottom", "Bottom to Top", "Left to Right", "Right to Left"});
    return items;
}

StringList const& hostMaskModeItems() {
    static StringList const items = listOf({"Use All", "Choose Single", "Choose by Name"});
    return items;
}

StringList const& maskNameItems() {
    static StringList const items = listOf({"Anything", "A", "B", "C", "D", "E", "F", "G", "H", "I", "Mask"});
    return items;
}

}  // namespace fxx::pickwell
