// "dissolveCameraShakeTransition", the Camera Shake Dissolve: the mixed picture shaken as by a
// hand-held camera ("cameraShake"), the shake swelling towards the middle of the transition and
// settling again.
//
//     out = colour correction of cameraShake(mix(F, B, ramp)) with "paramScale" = amplitude x peak
//
// The shake's parameters are the user's under "cameraShake." (translation 10, speed 600, scale 5,
// rotation 2 and its motion blur on by default); its post-scale stays inside at 100. At both ends
// the shake has no amplitude and the picture stays where it is.
//
// Regions: the shake moves any part of the mix into the region, so the clips are mixed over the
// frame. Engines: the mix and the shake run on the evaluation's engine; CPU and OpenCL agree as the
// shake does.
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveCameraShakeTransition {
namespace {

class DissolveCameraShake : public MixPassMember {
public:
    static constexpr char kName[] = "dissolveCameraShakeTransition";

    DissolveCameraShake() : MixPassMember(kName, {0, 0, 50}, 60, ChildGroup{"cameraShake", "Camera Shake", "cameraShake"}) {}

protected:
    void configure(OpAdapter& child) override {
        child.params()
            .ignore(ID("postScale"))
            .defaults({{ID("amplitude"), Value(10.0f)},
                       {ID("speed"), Value(600.0)},
                       {ID("scale"), Value(5.0f)},
                       {ID("rotate"), Value(2.0f)},
                       {ID("motionBlur.enable"), Value(true)}});
    }
    Settings passSettings(InputContext const&, InputContext const& scoped, OutputContext const&,
                          CompletionValues const& v) const override {
        return scaledValues(scoped, {"paramScale"}, v.peak);
    }
};

kit::Registration<DissolveCameraShake> const registration("DissolveCameraShakeTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveCameraShakeTransition
