#pragma once
// "smokeWipe" (transitions/wipes/smokeWipe.cpp): the switch of its smoke layer on the CPU.
#include "core/Export.h"

namespace fxx::smokeWipe {

// On the CPU the smoke is drawn alone and made the layer its screen over the empty canvas gives
// (the same bits) in one pass, or without a choke or a blur the matte the pickwell child makes of
// that layer; off, the smoke child screens it over a cleared canvas and the pickwell child makes
// the matte, so that tests render frames both ways. On by default.
FXX_EXPORT bool smokeRows();
FXX_EXPORT void setSmokeRows(bool on);

}  // namespace fxx::smokeWipe
