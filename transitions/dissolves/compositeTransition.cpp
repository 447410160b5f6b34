// "compositeTransition", the Composite Dissolve: the outgoing clip A laid onto the incoming clip B
// by "alphaComposite" in a blend mode ("HardLight" by default), the composite fading away so that
// the incoming clip is revealed. With E the eased completion (in/out easing 20, 20) and Pk its
// peak (2E, then 2 - 2E):
//
//     out = colour correction of alphaComposite(A onto B) with "opacity" = 100 - 100 E and
//           "applyMix" = 100 - applyMix Pk^2
//
// so the first frame is the full blend-mode composite, the middle half B and half a composite
// whose blend-mode share is 100 - applyMix percent, and the last frame B exactly ("Swap Fg & Bg":
// A). The child's other settings are the user's under "alphaComposite." ("alphaComposite.mode",
// "alphaComposite.swapFgBg", ...); its "opacity" stays inside. The colour correction ("cc"
// group) follows the peak, so both ends are left as they are.
//
// Regions: the composite reads each clip at the pixel it writes: the clips over the region.
// Engines: the child's and the colour correction's; CPU and OpenCL agree as they do.
#include "framework/BlendMode.h"
#include "ops/composite/alphaComposite.h"
#include "transitions/dissolves/DissolveMember.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/overlays/CompoundOverlays.h"

namespace fxx::op_compositeTransition {
namespace {

ID const kScope("alphaComposite", -1, true);

struct NoParams {};

class CompositeTransition : public Transition {
public:
    static constexpr char kName[] = "compositeTransition";
    static inline kit::Decl<NoParams> const kDecl{
        kit::param("amount", ParamDef(50.0, 0.0, 100.0, ParamDef::kFlag_ReportChanges)
                                 .setLabel("Percent Done")
                                 .setHint("the completion, percent, in the Manual animation mode")),
    };

    CompositeTransition() : Transition(kName) {}

    UiDefinition const* uiDef() const override {
        static DissolveInOutOverlay::UiDef const definition;
        return &definition;
    }

    bool init(InitContext& ctx) override {
        Transition::init(ctx, EasingPtr(new TransitionEasingInOut(20, 20)), 0);
        initOperators(ctx);
        Transition::initOperators(ctx);
        addDissolveAnimationTuning(ctx);
        return true;
    }

    using Transition::initOperators;
    void initOperators(InitContext& ctx) override {
        kDecl.declare(ctx);
        ctx.beginGroup(kScope, String("Alpha Composite"), InitContext::kGroup_Open);
        composite_.adapter()
            .params()
            .ignore(kit::Typed<ops::AlphaComposite>::ids(&ops::AlphaComposite::Params::opacity))  // the dissolve's own
            .defaults(kit::Typed<ops::AlphaComposite>::defaults({.mode = kit::BlendMode::HardLight, .mix = 50}))
            .label(ID("background"), String("Layer to Reveal"));
        composite_.init(ctx);
        ctx.endGroup();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ImagePtr outgoing, incoming;
        loadInputs(in, ctx, outgoing, incoming);
        CompletionValues const v = completionFactors(in, ctx.output).values[0];
        // The user's blend; the outgoing clip fades by the mix, the blend's mix dips at the peak.
        ops::AlphaComposite::Params p = composite_.read(in);
        p.opacity = 100.0f - 100.0f * v.mix;
        p.mix = 100.0f - p.mix * v.peak * v.peak;
        kit::Pass child = composite_.changed(in, p);
        if (outgoing) child.input(ID("foreground"), outgoing);
        if (incoming) child.input(ID("background"), incoming);
        child.run(ctx);
        postProcess(output, in, ctx);
        return true;
    }

private:
    kit::Child<ops::AlphaComposite> composite_{"alphaComposite", true};  // the user's under "alphaComposite."
};

kit::Registration<CompositeTransition> const registration("CompositeTransition", caps::kTransition | Cap::Tag26);

}  // namespace
}  // namespace fxx::op_compositeTransition
