// "infrared" (the effect "Infrared"): black-and-white infrared film. With S the source (premultiplied
// unless the host works in straight alpha):
//
//   output = BlackAndWhite(Glow(ColorCorrect(S), matte = Selection(S)))
//
// The selection ("matte.position", "matte.range", "matte.blur") reads the ungraded source; the
// colour correction shows its "brightness", "contrast" and "gamma" under "cc."; the glow its
// "blendMode", "brightness" and "blur" (50 here) in the "Mist" group; the black-and-white child its
// "filter", shown as "Black and White" and "Red" by default. "matte" is the selection alone.
//
// Regions and engines: the children's.
#include <array>

#include "effects/gradient_tint/LookChildren.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"

namespace fxx::op_infrared {
namespace {

struct Params {};

ID const kMatte("matte");

class InfraredOperator : public kit::Op<InfraredOperator, Params> {
public:
    static constexpr char kName[] = "infrared";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::children("bw"),
        kit::group("mist", "Mist"),
        kit::children("mist"),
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
        } else if (place == ID("mist")) {
            looks::showGlow(glow_, ctx);
        } else if (place == ID("cc")) {
            looks::showCorrection(colorCorrect_, ctx);
        } else {
            looks::showSelection(selection_, ctx);
        }
    }

    // The source over what the glow reads of the graded picture and what the selection reads for
    // the glow's matte.
    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Regions const r = regions(in, out, out.roi);
        return r.graded.unite(selection_(in).reads(out, r.matte));
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext source = out;
        source.roi = computeROI(kit::kInputId, in, out);
        in.prepare(kit::kInputId, source);
        selection_(in).prepareCopyOp(kit::kOutputId, out);
        blackAndWhite_(in).prepareCopyOp(kit::kOutputId, out);
        glow_(in).prepareCopyOp(kit::kOutputId, out);
        colorCorrect_(in).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        kit::ImagePtr source = ctx.image;
        if (source) {
            if (!ctx.output.engine) fail("an evaluation needs an engine");
            source = kit::detail::byAlphaRule(*ctx.output.engine, ctx.output.engine->ready(source), kit::AlphaRule::Premultiplied,
                                              ctx.output);
        }
        if (output == kMatte) return selection_(in).input(source).run(ctx);
        // Around the request, within the source: outside it the children see nothing, as a
        // chain run over the request alone would.
        Regions r = regions(in, ctx.output, ctx.output.roi);
        Box const within = source ? source->dod : Box();
        for (Box* b : r.all()) *b = b->intersect(within);
        kit::ImagePtr const matte = selection_(in).input(source).render(ctx, r.matte);
        kit::ImagePtr const graded = colorCorrect_(in).input(source).render(ctx, r.graded);
        glow_(in).input(graded).input(kMatte, matte).run(ctx);
        kit::ImagePtr const glowing = ctx.image;
        blackAndWhite_(in).input(glowing).run(ctx);
        return true;
    }

private:
    // What the glow reads around a region: of the graded picture and of the matte.
    struct Regions {
        Box graded, matte;
        std::array<Box*, 2> all() { return {&graded, &matte}; }
    };
    Regions regions(InputContext const& in, OutputContext const& out, Box const& roi) const {
        return {glow_(in).reads(out, roi).unite(roi), glow_(in).reads(kMatte, out, roi).unite(roi)};
    }

    kit::Child<ops::BlackAndWhite> blackAndWhite_;  // "filter" shown
    kit::Child<ops::Glow> glow_;                    // "blendMode", "brightness", "blur" shown
    kit::Child<ops::ColorCorrect> colorCorrect_{"cc", true};
    kit::Child<ops::Selection> selection_{"matte", true};
};

kit::Registration<InfraredOperator> const registration("Infrared", caps::kEngines);

}  // namespace
}  // namespace fxx::op_infrared
