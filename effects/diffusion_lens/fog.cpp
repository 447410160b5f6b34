// "fog", the Fog filter: light from the brighter parts of the picture spread softly over it. With
// S the source as it comes:
//
//   output = Glow(S, matte Selection(S))    ("fog.*" the glow's: brightness 100, blur 75 by
//                                            default; "matte.*" the selection's: range 100)
//
// With the default range every pixel feeds the glow, from about 0.156 for black to 1 for white.
// The output "matte" is the selection alone. No input gives no picture (and success).
// Regions and engines: the children's (DiffusionFamily.h); tiles equal the whole frame.
#include "effects/diffusion_lens/DiffusionFamily.h"

namespace fxx::op_fog {
namespace {

using kit::ImagePtr;
using diffusion::kMatte;

struct Params {};

class FogOperator : public kit::Op<FogOperator, Params> {
public:
    static constexpr char kName[] = "fog";
    static constexpr bool kPreparesInput = true;  // the source over what the chain reads
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        diffusion::mistGroup<Params>("fog", "Fog"),
        diffusion::matteGroup<Params>(),
    };

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("mist")) {
            diffusion::showGlow(glow_, ctx, 100, 75);
        } else {
            selection_.adapter().params().defaults(ValueMap{{ID("range"), Value(100.0f)}});
            selection_.init(ctx);
        }
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kMatte) return selection_(in).reads(out, out.roi);
        diffusion::GlowReads const g = diffusion::glowReads(glow_, in, out, out.roi);
        return g.picture.unite(selection_(in).reads(out, g.matte));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        ImagePtr const source = ctx.image;
        if (output == kMatte) {
            selection_(in).input(source).run(ctx);
            return true;
        }
        if (!source) return true;
        diffusion::GlowReads const g = diffusion::glowReads(glow_, in, ctx.output, ctx.output.roi);
        ImagePtr const matte = selection_(in).input(source).render(ctx, g.matte.intersect(source->dod));
        glow_(in).input(source).input(kMatte, matte).run(ctx);
        return true;
    }

private:
    kit::Child<ops::Glow> glow_{"fog", true};
    kit::Child<ops::Selection> selection_{"matte", true};
};

kit::Registration<FogOperator> const registration("Fog", caps::kEngines);

}  // namespace
}  // namespace fxx::op_fog
