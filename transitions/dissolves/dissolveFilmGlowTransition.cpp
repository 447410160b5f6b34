// "dissolveFilmGlowTransition", the Film Glow Dissolve: the mixed picture bloomed by "filmGlow",
// the glow swelling towards the middle of the transition and fading out again.
//
//     out = colour correction of filmGlow(mix(F, B, ramp)) with "glowIntensity" = intensity x peak,
//           and, when the secondary glow is on and not linked, its intensity x peak as well (a
//           linked or disabled secondary glow is read by the child as the user set it)
//
// Every parameter of the glow is the user's under "filmGlow." but its matte ("matteMode",
// "matteLayer": the dissolve has no glow matte, so they stay inside at the child's defaults),
// with intensity 70, radius 24, desaturation 50 and threshold 0 by default. "RGB Independent
// Glows" and "Enable Secondary Glow" enable the parameters of their groups. At both ends the glow
// has no intensity and the child hands the mix on: the ends are the clips.
//
// Regions: the glow reads around the region, so the clips are mixed over what it reads.
// Engines: the mix and the glow run on the evaluation's engine; CPU and OpenCL agree as the glow
// does.
#include "effects/filmlook/filmGlow.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveFilmGlowTransition {
namespace {


class UiDef : public DissolveUiDef {
public:
    UiDef() {
        addEnabler(ID("filmGlow.rgbScale.enable"));
        addEnabler(ID("filmGlow.secondaryGlow.enable"));
    }
};

class DissolveFilmGlow : public MixPass<ops::FilmGlow> {
public:
    static constexpr char kName[] = "dissolveFilmGlowTransition";

    DissolveFilmGlow() : MixPass(kName, {25, 25, 50}, 60, "filmGlow", "Film Glow") {}

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

protected:
    void configure(OpAdapter& child) override {
        StringList inside;
        for (char const* id : {"matteMode", "matteLayer"}) inside.push_back(String(id, -1, true));
        child.params().ignore(inside).defaults(kit::Typed<ops::FilmGlowSub>::defaults(
            {.intensity = 70, .radius = 24, .desaturation = 50, .threshold = 0}));
    }
    // The glow's threshold turns on small differences of the mix, and the glow adds light.
    bool mixesInFloat() const override { return true; }
    ChildParams pass(ChildParams user, CompletionValues const& v) const override {
        return ops::FilmGlow::faded(user, v.peak);
    }
};

kit::Registration<DissolveFilmGlow> const registration("DissolveFilmGlowTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveFilmGlowTransition
