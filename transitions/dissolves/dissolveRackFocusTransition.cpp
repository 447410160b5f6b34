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
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveRackFocusTransition {
namespace {

class DissolveRackFocus : public MixPassMember {
public:
    static constexpr char kName[] = "dissolveRackFocusTransition";

    DissolveRackFocus() : MixPassMember(kName, {0, 0, 50}, 60, ChildGroup{"rackFocus", "Rack Focus", "rackFocus"}) {}

protected:
    void configure(OpAdapter& child) override {
        child.params().defaults({{ID("blur"), Value(Point2D{25, 25})},
                                 {ID("brightness"), Value(150.0)},
                                 {ID("matte.position"), Value(75.0)},
                                 {ID("matte.range"), Value(90.0)}});
    }
    // The highlight matte's edge turns on small differences of the mix.
    bool mixesInFloat() const override { return true; }
    Settings passSettings(InputContext const&, InputContext const& scoped, OutputContext const&,
                          CompletionValues const& v) const override {
        return scaledValues(scoped, {"blur", "brightness", "matte.range"}, v.peak);
    }
};

kit::Registration<DissolveRackFocus> const registration("DissolveRackFocusTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveRackFocusTransition
