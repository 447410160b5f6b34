// "vyxTint" (the effect "Tint"): the straightened source S tinted by the "tint" building block
// (its "color", "opacity" and "mode" shown under "color.", the colour "#f38417" by default), after
// an optional black-and-white conversion ("blackAndWhite", shown under "bw." and switched by
// "bw.enable"):
//
//   bw off, gradient off:  T(S)
//   bw on,  gradient off:  T(BW(S))
//   gradient on:           the tinted image over S through the gradient matte, then darkened by
//                          "grad.nd" through it (GradConfine.h)
//
// "grad" is the gradient matte alone; nothing else runs for it. An empty input is handed on to the
// children as it is.
//
// Regions and engines: the children's; nothing is read around the request.
#include "effects/color/blackAndWhite.h"
#include "effects/gradient_tint/GradConfine.h"
#include "ops/colour/Tints.h"
#include "effects/gradient_tint/vyxTint.h"
#include "framework/Filter.h"
#include "ops/colour/tint.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_vyxTint {
namespace {

using Params = ops::VyxTint::Params;

ID const kGrad("grad");
ID const kBw("bw");
ID const kColor("color");

// The gradient's switch and on-screen control, and "bw.enable" switching the black-and-white group.
class TintUi : public ScopedUiDefinition {
public:
    TintUi() : ScopedUiDefinition(kGrad, ID("gradient"), true) { addEnabler(ID("bw.enable")); }
};

class VyxTintOperator : public kit::Op<VyxTintOperator, Params> {
public:
    static constexpr auto& kName = ops::VyxTint::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("grad", "Grad"),
        kit::group("bw", "Black and White"),
        kit::param("bw.enable", ParamDef::boolean(false).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable"), &Params::bw),
        kit::children("bw"),
        kit::endGroup(),
        kit::group("color", "Color"),
        kit::children("color"),
        kit::endGroup(),
        kit::group("grad", "Grad"),
        tints::gradRows(&Params::gradient, &Params::nd),
        kit::children("grad"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static TintUi const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        confine_.createMixers(ctx);
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == kBw) {
            blackAndWhite_.forward(ctx);
        } else if (place == kColor) {
            tint_.adapter().params().defaults(
                kit::Typed<ops::Tint>::defaults({.color = Value::parse(String("#f38417")).toPixel()}));
            if (!tint_.init(ctx)) fail("the building block \"tint\" is not registered");
        } else {
            confine_.createGradient(ctx);
        }
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        bool const picture = !(output == kGrad);
        in.prepare(kit::kInputId, out);
        confine_.prepare(in, out, picture, p.gradient, p.nd);
        if (picture && p.bw) blackAndWhite_(in).prepareCopyOp(kit::kOutputId, out);
        if (picture) tint(in).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (output == kGrad) return confine_.gradient(in).run(ctx);
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (ctx.image && p.bw && !p.gradient) {
            // Only the black and white reads the straight source: it straightens each pixel as it
            // reads it (kit::StraightSource), with no straightened copy of the frame.
            Engine& engine = tints::engineOf(kName, ctx);
            kit::StraightSource source(engine, tints::fourChannelSource(engine, ctx.image));
            kit::Pass bw = blackAndWhite_(in);
            bw.input(source.forChild(bw.op().get())).run(ctx);
            tint(in).input(ctx.image).run(ctx);
            return true;
        }
        if (ctx.image) ctx.image = tints::straightSource(tints::engineOf(kName, ctx), ctx.image);
        kit::ImagePtr const source = ctx.image;
        if (p.bw) blackAndWhite_(in).input(source).run(ctx);
        kit::ImagePtr const picture = ctx.image;
        tint(in).input(picture).run(ctx);
        if (!p.gradient || !ctx.image) return true;
        confine_.apply(in, ctx, tints::engineOf(kName, ctx), ctx.image, source, p.nd);
        return true;
    }

private:
    kit::Pass tint(InputContext const& in) const { return tint_(in); }

    kit::Child<ops::BlackAndWhite> blackAndWhite_{"bw", true};
    kit::Child<ops::Tint> tint_{"color", true};  // every parameter shown under "color."
    tints::GradConfinement confine_;
};

kit::Registration<VyxTintOperator> const registration("Vyx Tint", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_vyxTint
