#pragma once
// The "alpha" group of the lights that draw from a picture's alpha as well as its light (Rays,
// Glow, Glow Edges): "affectAlpha", then how much of the light's source the alpha gives
// ("fromAlpha") and how much the source's alpha hides the light ("underSource"), read into members
// of those names.
#include <string>

#include "framework/Caps.h"
#include "framework/Kit.h"

namespace fxx::lights {

// The hosts that offer "affectAlpha" as a switch.
inline bool offersAffectAlpha(Host const* host) { return hostHas(host, HostCap::Bit25); }

// Hosts that offer it get a switch, off by default; others a hidden percentage nothing reads.
inline ParamDef affectAlphaFor(ParamDef def, Host const* host) {
    return offersAffectAlpha(host) ? ParamDef::boolean(false).setLabel("Affect Alpha") : def;
}

// The "affectAlpha" row of a light whose hosts may offer the switch.
template <class P>
kit::Row<P> affectAlphaSwitch() {
    return kit::perHost(kit::param("affectAlpha",
                                   ParamDef(100.0, 0.0, 100.0, ParamDef::kFlag_Hidden)
                                       .setLabel("Affect Alpha")
                                       .setHint("not read here: a host that offers Affect Alpha shows a switch in its place"),
                                   &P::affectAlpha),
                        affectAlphaFor);
}

// The group around `affectAlpha`: `light` names the light in the labels ("Glow", "Rays") and
// `theLight` in the hint ("the glow is", "the rays are"); `fromHint` says what the alpha stands for.
template <class P>
kit::Bundle<P> alphaRows(kit::Row<P> affectAlpha, char const* light, char const* theLight, char const* fromHint) {
    return {kit::group("alpha", "Alpha"),
            std::move(affectAlpha),
            kit::param("fromAlpha",
                       ParamDef(0.0, 0.0, 100.0).setLabel(std::string(light) + " from Alpha").setHint(fromHint),
                       &P::fromAlpha),
            kit::param("underSource",
                       ParamDef(0.0, 0.0, 100.0)
                           .setLabel(std::string(light) + " Under Source")
                           .setHint("percent by which " + std::string(theLight) + " hidden under the source's alpha"),
                       &P::underSource),
            kit::endGroup()};
}

}  // namespace fxx::lights
