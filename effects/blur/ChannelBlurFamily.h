#pragma once
// What the channel-blur effects share ("channelMultiBlur", "channelYUVMultiBlur", "directionalBlur"):
// their rows (the quality, the amount and its axis and channel scales, the edge mode and
// "premultiply", each defaulting to its Params' default), the "premultiply" default taken from the
// host, and the edge-mode rule of their UI.
#include <string>

#include "core/Host.h"
#include "core/ParamDef.h"
#include "effects/blur/channelMultiBlur.h"
#include "framework/Caps.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"  // kAllowResizing
#include "framework/UiRules.h"

namespace fxx::channelblur {

using Quality = ops::ChannelMultiBlur::Quality;

inline ID const kQuality("quality", -1, true);
inline ID const kEdgeMode("edgeMode", -1, true);

// A host that works in straight colour turns "premultiply" off by default.
inline ParamDef premultiplyFor(ParamDef def, Host const* host) {
    if (hostHas(host, HostCap::Bit25)) def.defaultValue = Value(false);
    return def;
}

// One channel's scale row: its identifier, label and field.
template <class P>
struct Channel {
    char const* id;
    char const* label;
    float P::*field;
};

// The rows of a channel blur, in table order, each defaulting to P's default: the quality, the
// amount, its X and Y scales and the four channels' (each up to `maxScale` percent), the edge mode
// among `edgeModes` (the first items of edgeModeNames()) and "premultiply".
template <class P>
kit::Bundle<P> rows(Channel<P> const (&channels)[4], float maxScale, StringList const& edgeModes) {
    P const d{};
    // The labels name what a scale applies to: "Blur X", "Blur Y", "Blur Red", "Blur Luma (Y)".
    auto scale = [&](char const* id, char const* label, float P::*field) {
        std::string const l(label), what = l == "Blur X" ? "across" : l == "Blur Y" ? "down" : "in " + l.substr(5);
        return kit::param(
            id, ParamDef(d.*field, 0.0f, maxScale).setLabel(label).setHint(("percent of the blur " + what).c_str()),
            field);
    };
    kit::Bundle<P> b{
        kit::param(
            "quality",
            kit::menu(d.quality, {"Box", "Pyramid", "Pyramid Smoother", "Gaussian"}, ParamDef::kFlag_ReportChanges)
                .setLabel("Blur Quality"),
            &P::quality),
        kit::param("blur",
                   ParamDef(d.blur, 0.0f, 1000.0f)
                       .setLabel("Blur")
                       .setHint("the radius in thousandths of the frame height, times the axis and channel scales"),
                   &P::blur),
        scale("scaleX", "Blur X", &P::scaleX),
        scale("scaleY", "Blur Y", &P::scaleY),
    };
    for (Channel<P> const& c : channels) b.push_back(scale(c.id, c.label, c.field));
    b.push_back(kit::param("edgeMode", kit::menu(d.edgeMode, edgeModes).setLabel("Edge Mode"), &P::edgeMode));
    b.push_back(kit::perHost(
        kit::param("premultiply", ParamDef::boolean(d.premultiply).setLabel("Premultiply"), &P::premultiply),
        premultiplyFor));
    return b;
}

// The channel blur's Params from an effect's channel rows: its four channel scales (red, green,
// blue, alpha or what stands in their place) and the edge mode as it holds.
template <class P>
ops::ChannelMultiBlur::Params channelBlurOf(P const& p, float const (&channels)[4], EdgeMode edgeMode) {
    return {.quality = p.quality,
            .blur = p.blur,
            .scaleX = p.scaleX,
            .scaleY = p.scaleY,
            .scaleR = channels[0],
            .scaleG = channels[1],
            .scaleB = channels[2],
            .scaleA = channels[3],
            .edgeMode = edgeMode,
            .premultiply = p.premultiply};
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
