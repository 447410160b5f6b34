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
#include "transitions/dissolves/DissolveMember.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/overlays/CompoundOverlays.h"

namespace fxx::op_compositeTransition {
namespace {

ID const kScope("alphaComposite", -1, true);
ID const kMode("mode", -1, true);
ID const kApplyMix("applyMix", -1, true);
ID const kOpacity("opacity", -1, true);

struct NoParams {};

class CompositeTransition : public Transition {
public:
    static constexpr char kName[] = "compositeTransition";
    static inline kit::Decl<NoParams> const kDecl{
        kit::param("amount", ParamDef(50.0, 0.0, 100.0, ParamDef::kFlag_ReportChanges).setLabel("Percent Done")),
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
        ScopedInitContextDelegate scoped(kScope, ctx, true);
        ctx.beginGroup(kScope, String("Alpha Composite"), InitContext::kGroup_Open);
        composite_.params()
            .ignore(kOpacity)
            .defaults({{kMode, Value(std::int32_t(kit::BlendMode::HardLight))}, {kApplyMix, Value(50.0f)}})
            .label(ID("background"), String("Layer to Reveal"))
            .init(ID("alphaComposite"), scoped);
        ctx.endGroup();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ImagePtr outgoing, incoming;
        loadInputs(in, ctx, outgoing, incoming);
        CompletionValues const v = completionFactors(in, ctx.output).values[0];
        ScopedInputContextDelegate scoped(kScope, in);
        OpAdapter::ExecContext child(composite_, scoped);
        if (outgoing) child.setInput(ID("foreground"), outgoing);
        if (incoming) child.setInput(ID("background"), incoming);
        child.setParam(kMode, Value(indexOf(scoped.getParam(kMode))))
            .setParam(kOpacity, Value(100.0f - 100.0f * v.mix))
            .setParam(kApplyMix, Value(100.0f - floatOf(scoped.getParam(kApplyMix)) * v.peak * v.peak))
            .evalOp(kit::kOutputId, ctx);
        postProcess(output, in, ctx);
        return true;
    }

private:
    OpAdapter composite_;
};

kit::Registration<CompositeTransition> const registration("CompositeTransition", caps::kTransition | Cap::Tag26);

}  // namespace
}  // namespace fxx::op_compositeTransition
