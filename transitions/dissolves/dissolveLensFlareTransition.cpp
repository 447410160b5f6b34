// "dissolveLensFlareTransition", the Lens Flare Dissolve: a lens flare lit over the mixed picture,
// flaring up towards the middle of the transition and dying away again; its light source stays at
// "mainPt" or travels from "startPt" to "endPt" (the animated point group, "Source Point").
//
//     out = colour correction of lensFlare(mix(F, B, ramp)) with "position" = the point of the
//           frame, "scale" = scale x peak, "brightness" = brightness x peak
//
// The flare's parameters keep their own identifiers ("flare", "blend", "color", ...), with the
// defaults "scale" 500 and "brightness" 400; its "position" is set every frame (hidden) and it has
// no occlusion layer here ("occlusion.source" stays inside).
//
// Regions: the flare reads its input over the region only, so the clips are mixed over the region.
// Engines: the mix and the flare run on the evaluation's engine; CPU and OpenCL agree as the flare
// does.
#include "effects/flare/lensFlare.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveLensFlareTransition {
namespace {

PointGroup const kSourcePoint{"sourcePoint", "Source Point", "Source Animation", true, "Source",
                              Point2D{-0.5f, -0.25f}, "Source Start", Point2D{0.5f, -0.25f}, "Source End", "Source Ease"};

class DissolveLensFlare : public DissolveMember {
public:
    static constexpr char kName[] = "dissolveLensFlareTransition";

    DissolveLensFlare() : DissolveMember(kName, {0, 0, 50}, 60) {}

    UiDefinition const* uiDef() const override { return &PointDissolveUiDef::shared(); }

    void initOperators(InitContext& ctx) override {
        declarePointGroup(ctx, kSourcePoint);
        ctx.beginGroup(ID("lensFlare"), String("Lens Flare"), InitContext::kGroup_Open);
        flare_.params()
            .param(kit::Typed<ops::LensFlare>::id(&ops::LensFlare::Params::position),
                   ParamDef::point(Point2D{-0.25f, -0.25f}, ParamDef::kFlag_Hidden).setLabel(String("Position")))
            .ignore(kit::Typed<ops::LensFlare>::id(&ops::LensFlare::Params::occlusionSource))  // no occlusion layer here
            .defaults(kit::Typed<ops::LensFlare>::defaults({.brightness = 400, .scale = 500}))
            .init(ID(ops::LensFlare::kName), ctx);
        ctx.endGroup();
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        return prepareMember(output, in, out, &flare_, &in, settings(in, out, completionFactors(in, out).values[0]));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        CompletionValues const v = completionFactors(in, ctx.output).values[0];
        // At its ends the flare has no brightness and the mix is one clip: hand that clip on.
        if (handOnEnd(in, ctx, v)) return true;
        mix(output, in, ctx, v);
        runPass(flare_, in, settings(in, ctx.output, v), ctx.image, ctx);
        postProcess(output, in, ctx);
        return true;
    }

private:
    Settings settings(InputContext const& in, OutputContext const& out, CompletionValues const& v) const {
        return typedPass<ops::LensFlare>(flare_, in, [&](ops::LensFlare::Params& q) {
            q.position = pointOfFrame(*this, in, out);
            scaleBy(q.scale, v.peak);
            scaleBy(q.brightness, v.peak);
        });
    }

    OpAdapter flare_;
};

kit::Registration<DissolveLensFlare> const registration("DissolveLensFlareTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveLensFlareTransition
