// Table library 4's triangle lookup as the engine sees it until that library is linked in: weak
// definitions that answer with the engine's own geometry, so a CF_LIB4 record still keys. The
// library's own definitions replace these at link time. Compiled on its own (see CMakeLists.txt):
// a weak and a strong definition may not meet in one translation unit.
#include "effects/keyer_engine/Corvale.h"

namespace fxx::corvale {

__attribute__((weak)) int getsegment_libcorv4(pixeli const* c, fixcoef const* k) {
    if (!c || !k) return -1;
    return getsegment(int(c->r), int(c->g), int(c->b), k);
}

__attribute__((weak)) int getsegment_libcorv4(pixelf const* c, fixcoef const* k) {
    if (!c || !k) return -1;
    return getsegment(c->r, c->g, c->b, k);
}

}  // namespace fxx::corvale
