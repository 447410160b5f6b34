// "dissolveSmearBlurTransition", the Smear Blur Dissolve: the clips are mixed first, then the mix
// is smeared by "smearBlurTransition" along the user's transform path ("smearBlur." parameters:
// centres, angles, offsets, scales and per-axis scales from start to end), which describes the
// smear at the middle of the transition; every frame the path is scaled towards the identity by
// the peak p:
//     centres, angles, offsets x p;   scales 100 + p (s - 100);   per-axis scales likewise
// so the smear is absent at both ends and full in the middle (102 % to 98 % by default, 101 % to
// 99 % at p = 0.5). Its other parameters (smoothing, global transform, falloff, blend, edge mode)
// reach the smear as the user sets them.
//
// Regions: the smear reads along its path; the clips are then mixed over the frame.
// Engines: the mix and the smear run on the evaluation's engine.
#include "effects/blur/smearBlurTransition.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveSmearBlurTransition {
namespace {

class DissolveSmearBlur : public MixPass<ops::SmearBlurTransition> {
public:
    static constexpr char kName[] = "dissolveSmearBlurTransition";

    DissolveSmearBlur() : MixPass(kName, {50, 50, -20}, 35, "smearBlur", "Smear Blur") {}

protected:
    // The user's path scaled towards the identity by the peak.
    ChildParams pass(ChildParams p, CompletionValues const& v) const override {
        float const k = v.peak;
        auto towards = [k](float& x, float identity) { x = identity + k * (x - identity); };
        auto pointTowards = [&](Point2D& q, float identity) {
            towards(q.x, identity);
            towards(q.y, identity);
        };
        pointTowards(p.centerStart, 0), pointTowards(p.centerEnd, 0);
        towards(p.angleStart, 0), towards(p.angleEnd, 0);
        pointTowards(p.positionStart, 0), pointTowards(p.positionEnd, 0);
        towards(p.scaleStart, 100), towards(p.scaleEnd, 100);
        pointTowards(p.scaleStartXY, 100), pointTowards(p.scaleEndXY, 100);
        return p;
    }
};

kit::Registration<DissolveSmearBlur> const registration("DissolveSmearBlurTransition",
                                                        caps::kEngines | Cap::Overlay | Cap::Transition);

}  // namespace
}  // namespace fxx::op_dissolveSmearBlurTransition
