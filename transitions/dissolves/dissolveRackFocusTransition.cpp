// "dissolveRackFocusTransition", the Rack Focus Dissolve: the mixed picture thrown out of focus
// ("rackFocus": blurred, its highlights spread into bokeh) towards the middle of the transition and
// pulled back into focus after it.
//
//     out = colour correction of rackFocus(mix(F, B, ramp)) with "blur" = (bx, by) x peak,
//           "brightness" = brightness x peak, "matte.range" = range x peak
//
// The lens's parameters are the user's under "rackFocus." ("rackFocus.blur" 25 on both axes,
// "rackFocus.brightness" 150, the highlight matte at position 75 and range 90 by default); the
// matte's position is not animated. At both ends the blur is (0, 0) and the lens hands the mix on.
//
// Regions: the blur and the bokeh reach around the region, so the clips are mixed over the frame
// when they do. Engines: the mix and the lens run on the evaluation's engine; CPU and OpenCL agree
// as the lens does.
#include "effects/diffusion_lens/rackFocus.h"
#include "ops/matte/extract.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveRackFocusTransition {
namespace {

class DissolveRackFocus : public MixPassMember {
public:
    static constexpr char kName[] = "dissolveRackFocusTransition";

    DissolveRackFocus() : MixPassMember(kName, {0, 0, 50}, 60, ChildGroup{"rackFocus", "Rack Focus", "rackFocus"}) {}

protected:
    void configure(OpAdapter& child) override {
        ValueMap shown = kit::Typed<ops::RackFocus>::defaults({.blur = {25, 25}, .brightness = 150});
        shown.merge(kit::under("matte", kit::Typed<ops::Extract>::defaults({.position = 75, .range = 90})));
        child.params().defaults(shown);
    }
    // The highlight matte's edge turns on small differences of the mix.
    bool mixesInFloat() const override { return true; }
    Settings passSettings(InputContext const&, InputContext const& scoped, OutputContext const&,
                          CompletionValues const& v) const override {
        Settings s = typedPass<ops::RackFocus>(child_, scoped, [&](ops::RackFocus::Params& q) {
            scaleBy(q.blur, v.peak);
            scaleBy(q.brightness, v.peak);
        });
        Settings const matte = typedPassThrough<ops::Extract>(
            child_, scoped, "matte", [&](ops::Extract::Params& q) { scaleBy(q.range, v.peak); });
        s.insert(s.end(), matte.begin(), matte.end());
        return s;
    }
};

kit::Registration<DissolveRackFocus> const registration("DissolveRackFocusTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveRackFocusTransition
