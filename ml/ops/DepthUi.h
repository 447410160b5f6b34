#pragma once
// The UI rules of Depth Map ML, one definition for the process: "mlDepthEstimation" returns it,
// and operators that show its parameters under a prefix of their own ("depth" in the Pickwell,
// "zmap.depthML" in the lens blur) pass their changes on through it with scoped contexts:
//   - "scale.absolute" is enabled only with "mappingMode" "Scaled", "guide.far" and "guide.near"
//     only with "Guided" (a change of the mode updates the three);
//   - "outputMode" "Heat Map" sets "rm.mode" 0 (the matte tools off), any other mode 1;
//   - "cc.enable" and "rm.enable" disable the other parameters of their groups while off;
//   - the parameters under "rm" follow "mattePostProcess"'s own definition as well.
#include "core/Export.h"
#include "framework/UiDefinition.h"

namespace fxx {

FXX_EXPORT UiDefinition const& getDepthUiDef();

}  // namespace fxx
