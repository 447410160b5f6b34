#pragma once
// What the channel-blur effects share ("channelMultiBlur", "channelYUVMultiBlur", "directionalBlur"):
// the quality menu, the "premultiply" default taken from the host, the edge-mode rule of their UI,
// and the rule that decides when an edge mode may reach the blur.
#include "core/Host.h"
#include "core/ParamDef.h"
#include "framework/OpAdapter.h"
#include "framework/UiRules.h"

namespace fxx::channelblur {

// Indices 0 to 2 are the qualities of "channelBoxBlur"; Gaussian selects "channelBlur".
enum class Quality { Box, Pyramid, PyramidSmoother, Gaussian };

inline ID const kQuality("quality", -1, true);
inline ID const kEdgeMode("edgeMode", -1, true);

inline StringList const& qualityItems() {
    static StringList const items{String("Box"), String("Pyramid"), String("Pyramid Smoother"), String("Gaussian")};
    return items;
}

// A host whose capability word has this bit works in straight colour: "premultiply" is off there.
inline constexpr std::uint32_t kHostStraightColour = 0x2000000;

inline ParamDef premultiplyFor(ParamDef def, Host const* host) {
    if (host && (host->flags() & kHostStraightColour) != 0) def.defaultValue = Value(false);
    return def;
}

// "Edge Mode" is editable only while the output may not grow beyond its input and the quality is
// not the Gaussian, which has no edge handling.
inline kit::UiRules const& uiRules() {
    static kit::UiRules const ui{{kEdgeMode, {kQuality, kAllowResizing}, [](UiDefinition::UpdateContext const& c) {
                                      return !c.outputDodResizingEnabled() &&
                                             Quality(c.getValue(kQuality).toInt()) != Quality::Gaussian;
                                  }}};
    return ui;
}

}  // namespace fxx::channelblur
