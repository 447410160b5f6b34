// "nightVision" (the effect "Night Vision"): an image intensifier. With S the source and
// M = Selection(S) the highlight matte ("matte.position", "matte.range", "matte.blur"):
//
//   output = Grain_mono(Tint(Glow(ColorCorrect(BlackAndWhite(S)), matte = M)))
//
// The black-and-white child shows its "filter" as "Black and White" ("Red" by default); the
// correction its "brightness", "contrast" and "gamma" under "cc."; the glow its "blendMode",
// "brightness" and "blur" (50 here) in the "Glow" group; the tint its "color" (green) and
// "opacity" (70) under "tint.", in its mode "Normal"; the grain its "size", "amount.red" (shown as
// "Amount", 35) and "softness" under "grain.", always monochrome. "matte" is M alone.
//
// Regions and engines: the children's.
#include <array>

#include "effects/gradient_tint/LookChildren.h"
#include "effects/filmlook/grain.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "ops/colour/tint.h"

namespace fxx::op_nightVision {
namespace {

struct Params {};

ID const kMatte("matte");
ID const kTint("tint");

class NightVisionOperator : public kit::Op<NightVisionOperator, Params> {
public:
    static constexpr char kName[] = "nightVision";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::children("bw"),
        kit::group("tint", "Tint"),
        kit::children("tint"),
        kit::endGroup(),
        kit::group("glow", "Glow"),
        kit::children("glow"),
        kit::endGroup(),
        kit::group("grain", "Grain"),
        kit::children("grain"),
        kit::endGroup(),
        kit::group("cc", "Color Correct"),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::children("matte"),
        kit::endGroup(),
    };

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("bw")) {
            looks::showFilter(blackAndWhite_, ctx);
        } else if (place == kTint) {
            tint_.adapter().params(
                kit::Typed<ops::Tint>::defaults({.color = Pixel{0.0f, 1.0f, 0.0f, 1.0f}, .opacity = 70.0f}));
            if (!tint_.init(ctx)) fail("the building block \"tint\" is not registered");
        } else if (place == ID("glow")) {
            looks::showGlow(glow_, ctx);
        } else if (place == ID("grain")) {
            OpAdapter& grain = grain_.adapter();
            StringList shown;
            for (char const* id : {"size", "amount.red", "softness"}) shown.push_back(String(id));
            grain.params(shown);
            grain.param(ID("amount.red"), ParamDef(35.0, 0.0, 100.0).setLabel("Amount"));
            grain_.init(ctx);
        } else if (place == ID("cc")) {
            looks::showCorrection(colorCorrect_, ctx);
        } else {
            looks::showSelection(selection_, ctx);
        }
    }

    // The source over what the chain reads around the request: the grain's softening, the glow's
    // blur of the picture and of the matte, the selection's blur.
    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Regions const r = regions(in, out, out.roi);
        return r.picture.unite(selection_(in).reads(out, r.matte));
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext source = out;
        source.roi = computeROI(kit::kInputId, in, out);
        in.prepare(kit::kInputId, source);
        selection_(in).prepareCopyOp(kit::kOutputId, out);
        blackAndWhite_(in).prepareCopyOp(kit::kOutputId, out);
        glow_(in).prepareCopyOp(kit::kOutputId, out);
        tint(in).prepareCopyOp(kit::kOutputId, out);
        colorCorrect_(in).prepareCopyOp(kit::kOutputId, out);
        grain_(in, {.mono = true}).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        kit::ImagePtr source = ctx.image;
        if (source) {
            if (!ctx.output.engine) fail("an evaluation needs an engine");
            source = ctx.output.engine->ready(source);
        }
        if (output == kMatte) return selection_(in).input(source).run(ctx);
        // Around the request, within the source: outside it the children see nothing, as a
        // chain run over the request alone would.
        Regions r = regions(in, ctx.output, ctx.output.roi);
        Box const within = source ? source->dod : Box();
        for (Box* b : r.all()) *b = b->intersect(within);
        kit::ImagePtr const matte = selection_(in).input(source).render(ctx, r.matte);
        kit::ImagePtr const grey = blackAndWhite_(in).input(source).render(ctx, r.picture);
        kit::ImagePtr const graded = colorCorrect_(in).input(grey).render(ctx, r.picture);
        kit::ImagePtr const glowing = glow_(in).input(graded).input(kMatte, matte).render(ctx, r.grained);
        kit::ImagePtr const tinted = tint(in).input(glowing).render(ctx, r.grained);
        grain_(in, {.mono = true}).input(tinted).run(ctx);
        return true;
    }

private:
    // What the chain reads around a region: the grain of the tinted glow, the glow of the graded
    // picture and of the matte.
    struct Regions {
        Box grained, picture, matte;
        std::array<Box*, 3> all() { return {&grained, &picture, &matte}; }
    };
    Regions regions(InputContext const& in, OutputContext const& out, Box const& roi) const {
        Box const grained = grain_(in, {.mono = true}).reads(out, roi).unite(roi);
        return {grained, glow_(in).reads(out, grained).unite(grained), glow_(in).reads(kMatte, out, grained).unite(grained)};
    }

    kit::Pass tint(InputContext const& in) const { return tint_(in); }

    kit::Child<ops::BlackAndWhite> blackAndWhite_;  // "filter" shown
    kit::Child<ops::Tint> tint_{"tint", true};      // "color" and "opacity" shown under "tint."
    kit::Child<ops::Glow> glow_;                    // "blendMode", "brightness", "blur" shown
    kit::Child<ops::Grain> grain_{"grain", true};   // "size", "amount.red", "softness" shown under "grain."
    kit::Child<ops::ColorCorrect> colorCorrect_{"cc", true};
    kit::Child<ops::Selection> selection_{"matte", true};
};

kit::Registration<NightVisionOperator> const registration("Night Vision", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_nightVision
