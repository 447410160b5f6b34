// "dissolveVideoGlitchTransition", the Video Glitch Dissolve: the mixed picture run through
// "videoGlitch" with its intensity following the peak of the transition: no glitch at the ends,
// the full "videoGlitch.glitchIntensity" at the middle. The clips cross in the middle 16 % of the
// transition (easing 80, 80, 50), so the glitches play over the outgoing clip before the cut and
// over the incoming clip after it.
//
//     out = colour correction of videoGlitch(mix(F, B, ramp)) with "glitchIntensity" = the user's x peak
//
// Every parameter of the glitch is the user's under "videoGlitch.", with 31 defaults of the
// dissolve's own (intensity 50, interval 10, duration 95 %, strong shift and shake, a bright
// flicker); the UI is the glitch's own (each glitch group greyed by its switch, the curve settings
// while no curve is shown, the background colour while it is not used).
//
// Regions: the glitch's shift reads whole rows and other rows, so the clips are mixed over the
// frame. Engines: the mix and the glitch run on the evaluation's engine; CPU and OpenCL agree as
// the glitch does.
#include "effects/stylize/videoGlitch.h"
#include "framework/ChildUi.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveVideoGlitchTransition {
namespace {

// The glitch's own rules under "videoGlitch." (`glitch`, none when there is no glitch), then the
// dissolves' rule.
class UiDef : public DissolveUiDef {
public:
    explicit UiDef(UiDefinition const* glitch) : glitch_(glitch) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (glitch_ && id.base() == ID("videoGlitch")) glitch_->scopedChanged(id, ctx);
        DissolveUiDef::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (glitch_ && id.base() == ID("videoGlitch")) glitch_->scopedUpdate(id, ctx);
        DissolveUiDef::update(id, ctx);
    }

private:
    UiDefinition const* glitch_;
};

class DissolveVideoGlitch : public MixPass<ops::VideoGlitch> {
public:
    static constexpr char kName[] = "dissolveVideoGlitchTransition";

    DissolveVideoGlitch() : MixPass(kName, {80, 80, 50}, 16, "videoGlitch", "Video Glitch") {}

    // One definition for the class, routing to the glitch's own (found through a glitch made for
    // the purpose: definitions live as long as the process).
    UiDefinition const* uiDef() const override {
        static UiDef const definition(kit::uiDefinitionOf(ops::VideoGlitch::kName));
        return &definition;
    }

protected:
    // Harder, shorter-spaced and longer glitches than the effect's own defaults.
    ChildParams shown() const override { return ops::VideoGlitch::hard(50); }
    // The glitch straightens its picture: the mix is straightened as it is made.
    bool passTakesStraight() const override { return true; }
    ChildParams pass(ChildParams p, CompletionValues const& v) const override {
        p.glitchIntensity *= v.peak;
        return p;
    }
};

kit::Registration<DissolveVideoGlitch> const registration("DissolveVideoGlitchTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveVideoGlitchTransition
