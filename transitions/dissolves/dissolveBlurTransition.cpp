// "dissolveBlurTransition", the Blur Dissolve: the mixed picture blurred by "multiBlur", the amount
// swelling towards the middle of the transition and fading again, so the cut hides in the blur.
//
//     out = colour correction of multiBlur(mix(F, B, ramp)) with "blur" = user's amount x peak
//
// The child's parameters are the user's under "blur." ("blur.blur" 300 and "blur.blurScale"
// (100, 2) by default: an almost horizontal blur); "Gaussian" quality has no edge mode, so its
// "Edge Mode" is greyed out.
//
// Regions: the blur reads around the region, so the clips are mixed over the frame (the blur's
// edges are then the frame's in a tile as in the whole), and the blur written over the region.
// Engines: the mix and the blur run on the evaluation's engine; CPU and OpenCL agree as the blur
// does.
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveBlurTransition {
namespace {

ID const kScope("blur", -1, true);
ID const kAmount("blur", -1, true);
ID const kQuality("blur.quality", -1, true);
ID const kEdgeMode("blur.edgeMode", -1, true);

// "Edge Mode" means nothing to the Gaussian quality.
class UiDef : public DissolveUiDef {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kQuality) {
            ctx.update(kEdgeMode);
            return;
        }
        DissolveUiDef::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id == kEdgeMode) {
            ctx.setEnabled(kEdgeMode, indexOf(ctx.getValue(kQuality)) != 3);
            return;
        }
        DissolveUiDef::update(id, ctx);
    }
};

class DissolveBlur : public DissolveMember {
public:
    static constexpr char kName[] = "dissolveBlurTransition";

    DissolveBlur() : DissolveMember(kName, {50, 50, -20}, 35) {}

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    void initOperators(InitContext& ctx) override {
        ScopedInitContextDelegate scoped(kScope, ctx, true);
        ctx.beginGroup(kScope, String("Blur"), InitContext::kGroup_Open);
        blur_.params()
            .defaults({{ID("blur"), Value(300.0f)}, {ID("blurScale"), Value(Point2D{100, 2})}})
            .init(ID("multiBlur"), scoped);
        ctx.endGroup();
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        ScopedInputContextDelegate scoped(kScope, in);
        return prepareMember(output, in, out, &blur_, &scoped, settings(scoped, completionFactors(in, out).values[0]));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        CompletionValues const v = completionFactors(in, ctx.output).values[0];
        ScopedInputContextDelegate scoped(kScope, in);
        Settings const s = settings(scoped, v);
        mixOver(boxFor(passReads(blur_, scoped, s, ctx.output), ctx.output), output, in, ctx, v);
        runPass(blur_, scoped, s, ctx.image, ctx);
        postProcess(output, in, ctx);
        return true;
    }

protected:
    Box clipBox(InputContext const& in, OutputContext const& out) const override {
        ScopedInputContextDelegate scoped(kScope, in);
        return boxFor(passReads(blur_, scoped, settings(scoped, completionFactors(in, out).values[0]), out), out);
    }

private:
    static Settings settings(InputContext const& scoped, CompletionValues const& v) {
        return {{kAmount, Value(floatOf(scoped.getParam(kAmount)) * v.peak)}};
    }

    OpAdapter blur_;
};

kit::Registration<DissolveBlur> const registration("DissolveBlurTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveBlurTransition
