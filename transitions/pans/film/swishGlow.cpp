// "swishGlow", the Swish Glow: the swish pan (SwishPan.h) with a film glow ("filmGlow",
// effects/filmlook) laid over the rolling frame after the motion blur, its intensity (and the
// secondary glow's, when that is on and not linked) times the peak of the completion, so both ends
// of the transition are the clips. The "Film Glow" group (SwishFilm.h, intensity 100) lies between
// the pan's own parameters and its "blur" group; everything else is the swish pan's.
//
// Regions: the glow reads around each pixel and folds at the picture's edges, so while it glows
// the motion blur is computed over the whole picture (the canvas with "Expand Edge", else the
// frame) and the glow over the request: a tile glows exactly as the whole frame does. Engines: the
// children's.
#include "framework/Kit.h"
#include "transitions/pans/film/SwishFilm.h"

namespace fxx::op_swishGlow {
namespace {

ID const kScope("filmGlow", -1, true);

class SwishGlow : public SwishPan {
public:
    static constexpr char kName[] = "swishGlow";

    SwishGlow() : SwishPan(kName) {}

    UiDefinition const* uiDef() const override {
        static swishfilm::GlowUiDef const definition;
        return &definition;
    }

    bool initFeatureOperators(InitContext& ctx) override {
        ctx.beginGroup(kScope, String("Film Glow"), featureGroupMode);
        swishfilm::initGlow(glow_, ctx, 100.0f);
        ctx.endGroup();
        return true;
    }

    // The glow (and the roll's film) show at the ends too.
    bool endsAreClips() const override { return false; }
    // The film look after the blur may read the canvas as it comes (a blur of no strength hands it on).
    bool featurePremultiplies() const override { return false; }

    // The features read the whole canvas while they work (below).
    Box featureReads(InputContext const&, OutputContext const& out, Box const&) const override { return out.dod; }

    bool evalFeature(ID const&, InputContext const& in, EvalContext& ctx) const override {
        float const peak = completionFactors(in, ctx.output).values[0].peak;
        Box const request = ctx.output.roi;
        if (peak != 0.0f && !ctx.output.dod.isInfinite()) ctx.output.roi = ctx.output.dod;
        motionBlur(in, ctx, peak);
        ctx.output.roi = request;
        swishfilm::runGlow(glow_, in, ctx, peak);
        return true;
    }

private:
    swishfilm::Glow glow_{"filmGlow", true};
};

kit::Registration<SwishGlow> const registration("SwishGlow", caps::kTransition);

}  // namespace
}  // namespace fxx::op_swishGlow
