// "dissolveDirectionalBlurTransition", the Directional Blur Dissolve: the mixed picture blurred by
// "directionalBlur" along its direction (45 degrees by default), the blur swelling towards the
// middle of the transition and dying away again.
//
//     out = colour correction of directionalBlur(mix(F, B, ramp)) with "blur", "scaleX", "scaleY",
//           "scaleR", "scaleG", "scaleB", "scaleA" = the user's values x peak
//
// As the Channel Blur Dissolve, but for the child, its one default ("blur" 300) and the picture it
// receives: the mix as it is (premultiplied).
//
// Regions: the blur reads around the region, so the clips are mixed over the frame when it does.
// Engines: the mix and the blur run on the evaluation's engine; CPU and OpenCL agree as the blur
// does.
#include "effects/blur/directionalBlur.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveDirectionalBlurTransition {
namespace {

class DissolveDirectionalBlur : public MixPass<ops::DirectionalBlur> {
public:
    static constexpr char kName[] = "dissolveDirectionalBlurTransition";

    DissolveDirectionalBlur() : MixPass(kName, {50, 50, -20}, 35, "directionalBlur", "Directional Blur") {}

protected:
    ChildParams shown() const override { return {.blur = 300}; }
    // A blur of no size hands its picture on.
    bool endsAreClips() const override { return true; }
    ChildParams pass(ChildParams p, CompletionValues const& v) const override { return scaledBlur(p, v.peak); }
};

kit::Registration<DissolveDirectionalBlur> const registration("DissolveDirectionalBlurTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveDirectionalBlurTransition
