// "mist", the Mist diffusion filter. With S the source as it comes:
//
//   matte  = Selection(S)                    ("matte.*")
//   output = ColorCorrect(Glow(S, matte))    ("mist.*", then "cc.*")
//
// The glow runs at every brightness, 0 included. The output "matte" is the selection alone. No
// input gives no output (false). Regions and engines: the children's (DiffusionFamily.h); tiles
// equal the whole frame.
#include "effects/diffusion_lens/DiffusionFamily.h"

namespace fxx::op_mist {
namespace {

using kit::ImagePtr;
using diffusion::kMatte;

struct Params {};

class MistOperator : public kit::Op<MistOperator, Params> {
public:
    static constexpr char kName[] = "mist";
    static constexpr bool kPreparesInput = true;  // the source over what the chain reads
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        diffusion::mistGroup<Params>(),
        diffusion::colorGroup<Params>(),
        diffusion::matteGroup<Params>(),
    };

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("mist"))
            diffusion::showGlow(glow_, ctx, 70, 60);
        else if (place == ID("cc"))
            diffusion::showCorrection(cc_, ctx);
        else
            diffusion::showAll(selection_, ctx);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kMatte) return selection_(in).reads(out, out.roi);
        diffusion::GlowReads const g = diffusion::glowReads(glow_, in, out, out.roi);
        return g.picture.unite(selection_(in).reads(out, g.matte));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        ImagePtr const source = ctx.image;
        if (!source) return false;
        if (output == kMatte) return selection_(in).input(source).run(ctx);
        diffusion::GlowReads const g = diffusion::glowReads(glow_, in, ctx.output, ctx.output.roi);
        ImagePtr const matte = selection_(in).input(source).render(ctx, g.matte.intersect(source->dod));
        glow_(in).input(source).input(kMatte, matte).run(ctx);
        cc_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    kit::Child<ops::Glow> glow_{"mist", true};
    kit::Child<ops::ColorCorrect> cc_{"cc"};
    kit::Child<ops::Selection> selection_{"matte", true};
};

kit::Registration<MistOperator> const registration("Mist", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mist
