#pragma once
// The blend modes of "matteBlend", for effects that build their own blend menus from them.
#include "core/Export.h"
#include "core/String.h"

namespace fxx::op_matteBlend {

// "Add", "Subtract", "Multiply", "Screen", "Difference", "Darken", "Lighten": a mode's number is
// its position, the value of the operator's "mode".
FXX_EXPORT StringList modeList();

}  // namespace fxx::op_matteBlend
