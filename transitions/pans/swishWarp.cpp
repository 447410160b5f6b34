// "swishWarp", the Swish Warp: the swish pan (SwishPan.h) whose feature adds a wide-angle lens
// distortion ("wideAngleLens", effects/diffusion_lens) after the motion blur. Like the blur, the
// distortion follows the peak of the completion: "wideAngleLens.amount" times the peak reaches the
// lens, so both ends of the transition are the clips themselves; the X and Y corrections and the
// edge mode reach it as the user set them. Everything else (roll, canvas, background, "Expand
// Edge", colour correction, controls) is the swish pan's.
//
// The "warp" group ("Warp") lies between the pan's own parameters and its "blur" group and holds
// the lens's parameters under "wideAngleLens.", "Distortion" (default 8), "X Correction" and
// "Y Correction" (2) on ranges 0 to 200 in place of the lens's own.
//
// Regions: the lens folds every position back into the picture it bends. While it distorts, the
// motion blur is computed over a box that holds every tap the lens takes for the request
// (lens::LensModel::taps) and the canvas is laid only where that blur reads, when the box lies
// within the picture (the canvas with "Expand Edge", else the frame): no tap is then folded, so
// the lens reads the pixels of the whole blurred picture, the blur's running sums begun at another
// column (float rounding). Where a tap would fold, the blur covers the whole picture. Either way a
// tile bends the picture the whole frame bends.
// Engines: the children's.
#include "effects/diffusion_lens/LensModel.h"
#include "effects/diffusion_lens/wideAngleLens.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/pans/SwishPan.h"

namespace fxx::op_swishWarp {
namespace {

class SwishWarp : public SwishPan {
public:
    static constexpr char kName[] = "swishWarp";

    SwishWarp() : SwishPan(kName) {}

    bool initFeatureOperators(InitContext& ctx) override {
        ctx.beginGroup(ID("warp"), String("Warp"), InitContext::kGroup_Open);
        // The lens's own rows on wider ranges: forwarded definitions, the user's values.
        using Lens = ops::WideAngleLens::Params;
        lens_.adapter()
            .params()
            .param(lens_.id(&Lens::amount), ParamDef(8.0, 0.0, 200.0)
                                                .setLabel(String("Distortion"))
                                                .setHint("the lens's strength at the pan's peak: k = -value / 20, the "
                                                         "picture stretched toward its edges"))
            .param(lens_.id(&Lens::asymetricX),
                   ParamDef(2.0, 0.0, 200.0)
                       .setLabel(String("X Correction"))
                       .setHint("scales the horizontal equation's cross term by 1 - value / 2"))
            .param(lens_.id(&Lens::asymetricY),
                   ParamDef(2.0, 0.0, 200.0)
                       .setLabel(String("Y Correction"))
                       .setHint("scales the vertical equation's cross term by 1 - value / 2"));
        lens_.init(ctx);
        ctx.endGroup();
        return true;
    }

    // While it bends, the blur's reads of what the lens takes; else the blur's reads.
    Box featureReads(InputContext const& in, OutputContext const& out, Box const& roi) const override {
        float const peak = completionFactors(in, out).values[0].peak;
        ops::WideAngleLens::Params lens = lens_.read(in);
        lens.amount *= peak;
        if (lens.amount == 0.0f) return SwishPan::featureReads(in, out, roi);
        Box const blurred = blurBox(lens, out, roi);
        return blurred == out.dod ? out.dod : motionBlurReads(in, out, blurred, peak);
    }

    bool evalFeature(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        float const peak = completionFactors(in, ctx.output).values[0].peak;
        ops::WideAngleLens::Params lens = lens_.read(in);
        lens.amount *= peak;
        // The blur over what the lens samples.
        Box const request = ctx.output.roi;
        if (lens.amount != 0.0f) ctx.output.roi = blurBox(lens, ctx.output, request);
        SwishPan::evalFeature(output, in, ctx);
        ctx.output.roi = request;
        lens_.changed(in, lens).input(ctx.image).run(ctx);
        return true;
    }

private:
    // Where the blur is made for the lens `lens` over `request` (out the picture's context): the
    // lens's taps where they lie within the picture, else the whole picture.
    static Box blurBox(ops::WideAngleLens::Params const& lens, OutputContext const& out, Box const& request) {
        if (out.dod.isInfinite()) return request;
        Box const taps = lens::LensModel(ops::WideAngleLens::lensTerms(lens), out).taps(request);
        return !taps.isEmpty() && out.dod.contains(taps) ? taps : out.dod;
    }

    kit::Child<ops::WideAngleLens> lens_{"wideAngleLens", true};
};

kit::Registration<SwishWarp> const registration("SwishWarp", caps::kTransition);

}  // namespace
}  // namespace fxx::op_swishWarp
