#pragma once
// The film glow's intensities as the effects built around it drive them: "glowIntensity" and, when
// the secondary glow is on and not linked to it, "secondaryGlow.glowIntensity", each the user's
// value (read through `scoped`, the parent's context under the glow's scope) times `factor`. A
// linked or disabled secondary glow is left to the child, which reads it as the user set it.
#include <utility>
#include <vector>

#include "framework/Kit.h"

namespace fxx::filmglow {

inline std::vector<std::pair<ID, Value>> intensities(Operator::InputContext const& scoped, float factor) {
    ID const intensity("glowIntensity", -1, true), secondary("secondaryGlow.glowIntensity", -1, true);
    std::vector<std::pair<ID, Value>> values{{intensity, Value(kit::detail::readFloat(scoped.getParam(intensity)) * factor)}};
    if (scoped.getParam(ID("secondaryGlow.enable")).toBool() && !scoped.getParam(ID("secondaryGlow.linkGlows")).toBool())
        values.emplace_back(secondary, Value(kit::detail::readFloat(scoped.getParam(secondary)) * factor));
    return values;
}

}  // namespace fxx::filmglow
