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

ID const kScope("rackFocus", -1, true);
ID const kBlur("blur", -1, true);
ID const kBrightness("brightness", -1, true);
ID const kMatteRange("matte.range", -1, true);

class DissolveRackFocus : public MixPassMember {
public:
    static constexpr char kName[] = "dissolveRackFocusTransition";

    DissolveRackFocus() : MixPassMember(kName, {0, 0, 50}, 60, kScope) {}

    void initOperators(InitContext& ctx) override {
        ScopedInitContextDelegate scoped(kScope, ctx, true);
        ctx.beginGroup(kScope, String("Rack Focus"), InitContext::kGroup_Open);
        child_.params()
            .defaults({{kBlur, Value(Point2D{25, 25})},
                       {kBrightness, Value(150.0)},
                       {ID("matte.position"), Value(75.0)},
                       {kMatteRange, Value(90.0)}})
            .init(ID("rackFocus"), scoped);
        ctx.endGroup();
    }

protected:
    // The highlight matte's edge turns on small differences of the mix.
    bool mixesInFloat() const override { return true; }
    Settings passSettings(InputContext const&, InputContext const& scoped, OutputContext const&,
                          CompletionValues const& v) const override {
        Point2D const blur = pointOf(scoped.getParam(kBlur));
        return {{kBlur, Value(Point2D{blur.x * v.peak, blur.y * v.peak})},
                {kBrightness, Value(floatOf(scoped.getParam(kBrightness)) * v.peak)},
                {kMatteRange, Value(floatOf(scoped.getParam(kMatteRange)) * v.peak)}};
    }
};

kit::Registration<DissolveRackFocus> const registration("DissolveRackFocusTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveRackFocusTransition
