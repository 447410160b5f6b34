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
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveSmearBlurTransition {
namespace {

class DissolveSmearBlur : public MixPassMember {
public:
    static constexpr char kName[] = "dissolveSmearBlurTransition";

    DissolveSmearBlur()
        : MixPassMember(kName, {50, 50, -20}, 35, ChildGroup{"smearBlur", "Smear Blur", "smearBlurTransition"}) {}

protected:
    // The user's path scaled towards the identity by the peak.
    Settings passSettings(InputContext const&, InputContext const& scoped, OutputContext const&,
                          CompletionValues const& v) const override {
        float const p = v.peak;
        auto point = [&](char const* id, float identity) {
            Point2D const u = pointOf(scoped.getParam(ID(id)));
            return std::pair<ID, Value>(ID(id), Value(Point2D{identity + p * (u.x - identity), identity + p * (u.y - identity)}));
        };
        auto number = [&](char const* id, float identity) {
            return std::pair<ID, Value>(ID(id), Value(identity + p * (floatOf(scoped.getParam(ID(id))) - identity)));
        };
        return {point("transform.centerStart", 0),    point("transform.centerEnd", 0),
                number("transform.angleStart", 0),    number("transform.angleEnd", 0),
                point("transform.positionStart", 0),  point("transform.positionEnd", 0),
                number("transform.scaleStart", 100),  number("transform.scaleEnd", 100),
                point("transform.scaleStartXY", 100), point("transform.scaleEndXY", 100)};
    }
};

kit::Registration<DissolveSmearBlur> const registration("DissolveSmearBlurTransition",
                                                        caps::kEngines | Cap::Overlay | Cap::Transition);

}  // namespace
}  // namespace fxx::op_dissolveSmearBlurTransition
