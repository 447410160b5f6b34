#pragma once
// The gradient confinement of the tints composed of children (Colorize Gradient, Tint): the effect's
// result F is mixed over the straight source S through the gradient matte m with "composite"
// (F m + S (1 - m) on all four channels), then, when "grad.nd" is not 0, its colour is darkened
// by 1 - m nd / 100 with "compositeColor" (black at opacity nd on red, green and blue), alpha kept.
// The "gradient" building block's parameters are shown under "grad." (tints::GradientChild); the
// effect declares "grad.enable" and "grad.nd" in its own table, in the "grad" group before the
// children row, and reads them into its Params.
#include "ops/colour/Tints.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "ops/colour/compositeColor.h"
#include "ops/composite/composite.h"

namespace fxx::tints {

// The "grad" group's own rows: "grad.enable" (reporting its changes to the UI definition, which
// switches the rest of the group) and "grad.nd".
template <class P>
kit::Bundle<P> gradRows(bool P::*enable, float P::*nd) {
    return {kit::param("grad.enable",
                       ParamDef::boolean(false).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable"), enable),
            kit::param("grad.nd",
                       ParamDef(0.0, 0.0, 100.0)
                           .setLabel("ND Brightness")
                           .setHint("percent the picture darkens where the gradient is full"),
                       nd)};
}

class GradConfinement {
public:
    // The two mixers, nothing of theirs shown.
    void createMixers(Operator::InitContext& ctx) { kit::create(ctx, composite_, compositeColor_); }
    // The gradient, at the effect's children row inside its "grad" group.
    void createGradient(Operator::InitContext& ctx) { gradient_.init(ctx); }

    kit::Pass gradient(Operator::InputContext const& in) const { return gradient_(in); }

    // What the confinement asks of its children for the output `picture` (false: "grad").
    void prepare(Operator::InputContext const& in, Operator::OutputContext const& out, bool picture, bool enabled,
                 float nd) const {
        if (picture) composite_(in).prepareCopyOp(kit::kOutputId, out);
        if (picture && nd != 0.0f) compositeColor_(in).prepareCopyOp(kit::kOutputId, out);
        if (enabled || !picture) gradient_(in).prepareCopyOp(kit::kOutputId, out);
    }

    // The matte into ctx, then F over S through it and the darkening by nd; the result in ctx.
    // (The pictures are taken by value: the caller's may be the context's own, which the matte
    // replaces.)
    void apply(Operator::InputContext const& in, Operator::EvalContext& ctx, Engine& engine, kit::ImagePtr const fg,
               kit::ImagePtr const bg, float nd) const {
        gradient_(in).run(ctx);
        kit::ImagePtr const matte = ctx.image ? engine.ready(ctx.image) : nullptr;
        composite_(in).input(ID("foreground"), fg).input(ID("background"), bg).input(ID("matte"), matte).run(ctx);
        if (nd != 0.0f)
            compositeColor_(in, {.opacity = nd, .color = Pixel{0.0f, 0.0f, 0.0f, 1.0f}, .channelMask = Image::kChannelMask_RGB})
                .input(ctx.image)
                .input(ID("matte"), matte)
                .run(ctx);
    }

private:
    GradientChild gradient_;
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::CompositeColor> compositeColor_;
};

}  // namespace fxx::tints
