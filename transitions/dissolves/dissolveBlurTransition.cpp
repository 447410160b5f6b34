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
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveBlurTransition {
namespace {

ID const kQuality("blur.quality", -1, true);
// The position of "Gaussian" in the child's quality menu (multiBlur declares it).
constexpr std::int32_t kGaussianQuality = 3;

class DissolveBlur : public MixPassMember {
public:
    static constexpr char kName[] = "dissolveBlurTransition";

    DissolveBlur() : MixPassMember(kName, {50, 50, -20}, 35, ChildGroup{"blur", "Blur", "multiBlur"}) {}

    // "Edge Mode" means nothing to the Gaussian quality.
    UiDefinition const* uiDef() const override {
        static DissolveRules const rules{{ID("blur.edgeMode"), {kQuality}, [](UiDefinition::UpdateContext const& c) {
                                              return c.getValue(kQuality).toInt() != kGaussianQuality;
                                          }}};
        return &rules;
    }

protected:
    void configure(OpAdapter& child) override {
        child.params().defaults({{ID("blur"), Value(300.0f)}, {ID("blurScale"), Value(Point2D{100, 2})}});
    }
    Settings passSettings(InputContext const&, InputContext const& scoped, OutputContext const&,
                          CompletionValues const& v) const override {
        return scaledValues(scoped, {"blur"}, v.peak);
    }
};

kit::Registration<DissolveBlur> const registration("DissolveBlurTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveBlurTransition
