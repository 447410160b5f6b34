/*
 * Holds the edge-mode names in one static table and fills the string list from it.
 */
#include "imaging/EdgeMode.h"

namespace fxx {

char const* const* edgeModeNameList() {
    static char const* const names[] = {"Transparent", "Repeat", "Reflect", "Wrap", nullptr};
    return names;
}

StringList const& edgeModeNames() {
    static StringList const list = [] {
        StringList l;
        // Ends only at the table's closing nullptr, so that entry must stay last.
        for (char const* const* n = edgeModeNameList(); *n; ++n) l.push_back(String(*n, -1, true));
        return l;
    }();
    return list;
}

}  // namespace fxx
