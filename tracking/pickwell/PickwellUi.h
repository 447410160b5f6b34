#pragma once
// The UI definition of "pickwell", one for the process: parents that show its parameters under a
// scope pass their changes on through UiDefinition::scopedChanged and scopedUpdate.
#include "core/Export.h"
#include "framework/UiDefinition.h"

namespace fxx {

FXX_EXPORT UiDefinition const& getPickwellUiDef();

// The matte post-process's enable rule for one of its parameters, named without any prefix
// ("blackLevel"), through a context that resolves those names (scoped by "matte" under the
// Pickwell): none with the channel "None"; the shaping type's own controls by the type, the key's
// by the channel "Key". A name the rule does not know keeps its state. "mattePostProcess" and the
// Pickwell both apply it.
FXX_EXPORT void updateMatteUi(ID const& name, UiDefinition::UpdateContext const& ctx);

}  // namespace fxx
