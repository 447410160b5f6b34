// "dissolveBlurTransition", the Blur Dissolve: the mixed picture blurred by "multiBlur", the amount
// swelling towards the middle of the transition and fading again, so the cut hides in the blur.
//
//     out = colour correction of multiBlur(mix(F, B, ramp)) with "blur" = user's amount x peak
//
// The child's parameters are the user's under "blur." ("blur.blur" 300 and "blur.blurScale"
// (100, 2) by default: an almost horizontal blur); "Gaussian" quality has no edge mode, so its
// "Edge Mode" is greyed out.
//
// Regions: the blur reads around the region, so the clips are mixed over the frame (the blur's
// edges are then the frame's in a tile as in the whole), and the blur written over the region.
// Engines: the mix and the blur run on the evaluation's engine; CPU and OpenCL agree as the blur
// does.
#include "effects/blur/multiBlur.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveBlurTransition {
namespace {

ID const kQuality("blur.quality", -1, true);

class DissolveBlur : public MixPass<ops::MultiBlur> {
public:
    static constexpr char kName[] = "dissolveBlurTransition";

    DissolveBlur() : MixPass(kName, {50, 50, -20}, 35, "blur", "Blur") {}

    // "Edge Mode" means nothing to the Gaussian quality.
    UiDefinition const* uiDef() const override {
        static DissolveRules const rules{{ID("blur.edgeMode"), {kQuality}, [](UiDefinition::UpdateContext const& c) {
                                              return c.getValue(kQuality).toInt() != int(ops::MultiBlur::Quality::Gaussian);
                                          }}};
        return &rules;
    }

protected:
    // A blur of no size hands its picture on.
    bool endsAreClips() const override { return true; }
    ChildParams shown() const override { return {.blur = 300, .scale = {100, 2}}; }
    ChildParams pass(ChildParams p, CompletionValues const& v) const override {
        p.blur *= v.peak;
        return p;
    }
};

kit::Registration<DissolveBlur> const registration("DissolveBlurTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveBlurTransition
