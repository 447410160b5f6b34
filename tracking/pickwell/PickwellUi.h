#pragma once
// The UI definition of "pickwell", one for the process: parents that show its parameters under a
// scope pass their changes on through UiDefinition::scopedChanged and scopedUpdate.
#include "core/Export.h"

namespace fxx {

class UiDefinition;

FXX_EXPORT UiDefinition const& getPickwellUiDef();

}  // namespace fxx
