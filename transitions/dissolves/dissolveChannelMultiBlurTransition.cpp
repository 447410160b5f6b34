// "dissolveChannelMultiBlurTransition", the Channel Blur Dissolve: the mixed picture blurred by
// "channelMultiBlur", each colour channel and axis by its own amount, so the channels smear apart
// towards the middle of the transition and come together again.
//
//     out = colour correction of channelMultiBlur(straight(mix(F, B, ramp))) with "blur", "scaleX",
//           "scaleY", "scaleR", "scaleG", "scaleB", "scaleA" = the user's values x peak
//
// All seven scale by the same peak, so a channel's reach along an axis (blur x axis scale x
// channel scale) is the user's reach x peak cubed: an eighth at peak 0.5. The child's parameters are
// the user's under "channelMultiBlur." (blur 300, X 100, Y 2, red 300, green 200, blue 100 by
// default: mostly horizontal, red three times and green twice as far as blue). The child receives
// the mix straightened; its "premultiply" switch says how it blurs that.
//
// Regions: the blur reads around the region, so the clips are mixed over the frame when it does.
// Engines: the mix and the blur run on the evaluation's engine; CPU and OpenCL agree as the blur
// does.
#include "effects/blur/channelMultiBlur.h"
#include "transitions/dissolves/DissolveMember.h"
#include "image/Engine.h"

namespace fxx::op_dissolveChannelMultiBlurTransition {
namespace {

class DissolveChannelMultiBlur : public MixPass<ops::ChannelMultiBlur> {
public:
    static constexpr char kName[] = "dissolveChannelMultiBlurTransition";

    DissolveChannelMultiBlur() : MixPass(kName, {50, 50, -20}, 35, "channelMultiBlur", "Channel Blur") {}

protected:
    ChildParams shown() const override {
        return {.blur = 300, .scaleX = 100, .scaleY = 2, .scaleR = 300, .scaleG = 200, .scaleB = 100};
    }
    // A blur of no size hands its picture on.
    bool endsAreClips() const override { return true; }
    ChildParams pass(ChildParams p, CompletionValues const& v) const override { return scaledBlur(p, v.peak); }
    // The mix straightened as it is made; passPicture keeps the rule for a mix that is not.
    bool passTakesStraight() const override { return true; }
    ImagePtr passPicture(ImagePtr mixed, EvalContext& ctx) const override { return engineOf(ctx).straighten(mixed); }
};

kit::Registration<DissolveChannelMultiBlur> const registration("DissolveChannelMultiBlurTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveChannelMultiBlurTransition
