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

}  // namespace fxx::pickwell
