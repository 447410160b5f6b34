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
#include "effects/diffusion_lens/cameraShake.h"
#include "ops/filter/motionBlur.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveCameraShakeTransition {
namespace {

class DissolveCameraShake : public MixPass<ops::CameraShake> {
public:
    static constexpr char kName[] = "dissolveCameraShakeTransition";

    DissolveCameraShake() : MixPass(kName, {0, 0, 50}, 60, "cameraShake", "Camera Shake") {}

protected:
    void configure(OpAdapter& child) override {
        ValueMap shown = kit::Typed<ops::CameraShake>::defaults({.amplitude = 10, .speed = 600, .scale = 5, .rotate = 2});
        // Its motion blur child's switch, forwarded through it.
        shown.merge(kit::under("motionBlur", kit::Typed<ops::MotionBlur>::defaults({.enable = true})));
        child.params().ignore(kit::Typed<ops::CameraShake>::ids(&ops::CameraShake::Params::postScale)).defaults(shown);
    }
    ChildParams pass(ChildParams p, CompletionValues const& v) const override {
        p.paramScale *= v.peak;
        return p;
    }
};

kit::Registration<DissolveCameraShake> const registration("DissolveCameraShakeTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveCameraShakeTransition
