// "swishGlow", the Swish Glow: the swish pan (SwishPan.h) with a film glow ("filmGlow",
// effects/filmlook) laid over the rolling frame after the motion blur, its intensity (and the
// secondary glow's, when that is on and not linked) times the peak of the completion, so both ends
// of the transition are the clips. The "Film Glow" group (SwishFilm.h, intensity 100) lies between
// the pan's own parameters and its "blur" group; everything else is the swish pan's.
//
// Regions: the glow reads around each pixel and folds at the picture's edges, so while it glows
// the motion blur is computed over what the glow reads and the glow over the request. Engines: the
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

    // The blur's reads over what the glow reads (blurBox).
    Box featureReads(InputContext const& in, OutputContext const& out, Box const& roi) const override {
        float const peak = completionFactors(in, out).values[0].peak;
        return motionBlurReads(in, out, blurBox(in, out, roi, peak), peak);
    }

    bool evalFeature(ID const&, InputContext const& in, EvalContext& ctx) const override {
        float const peak = completionFactors(in, ctx.output).values[0].peak;
        Box const request = ctx.output.roi;
        ctx.output.roi = blurBox(in, ctx.output, request, peak);
        motionBlur(in, ctx, peak);
        ctx.output.roi = request;
        swishfilm::runGlow(glow_, in, ctx, peak);
        return true;
    }

private:
    // Where the blur is made for a request over `request`: over what the glow reads of it, the
    // light it spreads from beyond the request.
    Box blurBox(InputContext const& in, OutputContext const& out, Box const& request, float peak) const {
        if (peak == 0.0f || out.dod.isInfinite()) return request;
        OutputContext o = out;
        o.roi = request;
        return swishfilm::glowReads(glow_, in, o, peak).unite(request).intersect(out.dod);
    }

    swishfilm::Glow glow_{"filmGlow", true};
};

kit::Registration<SwishGlow> const registration("SwishGlow", caps::kTransition);

}  // namespace
}  // namespace fxx::op_swishGlow
