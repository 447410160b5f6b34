#include "imaging/EdgeMode.h"

namespace fxx {

char const* const* edgeModeNameList() {
    static char const* const names[] = {"Transparent", "Repeat", "Reflect", "Wrap", nullptr};
    return names;
}

}  // namespace fxx
