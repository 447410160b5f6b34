#pragma once
// The lighting gels' preset menu as the lights show it ("preset", "Gels"): picking a gel sets
// "color" to it (alpha included); "Custom", and any value naming no gel, leave the colour.
#include "core/ParamDef.h"
#include "framework/UiRules.h"
#include "imaging/Gels.h"

namespace fxx::ops {

inline void setLightGelColor(UiDefinition::ChangeContext const& ctx) {
    Pixel color;
    if (lightGelColor(ParamHelper::getEnum(ctx.getValue(ID("preset")), lightGelMenu()), color))
        ctx.setValue(ID("color"), Value(color));
}

// The setter for a kit::UiRules.
inline kit::ChangeRule lightGelRule() { return {ID("preset"), &setLightGelColor}; }

}  // namespace fxx::ops
