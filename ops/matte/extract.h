#pragma once
// The measures of "extract", for operators that offer their own "Extract On" menu.
#include "core/Export.h"
#include "core/String.h"

namespace fxx::op_extract {

// "Luminance", "Hue", "Saturation", "Average", "Red", "Green", "Blue", "Cyan", "Magenta",
// "Yellow": a measure's number is its position, the value of the operator's "selection" ("Alpha",
// 10, is reached by number or by name, not offered).
FXX_EXPORT StringList const& selectionItems();

}  // namespace fxx::op_extract
