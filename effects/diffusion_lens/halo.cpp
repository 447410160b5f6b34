// "halo", the Halo diffusion filter. With S the source, ready for the engine and straightened:
//
//   matte  = Selection(S)                              ("matte.*")
//   soft   = Mix(Blur(S) over S at "opacity")          ("size" the blur's; opacity 0: S itself)
//   output = ColorCorrect(Glow(soft, matte))           ("mist.*", then "cc.*")
//
// The output "matte" is the selection alone (nothing after it runs). No input gives no output
// (false). Regions and engines: the children's (DiffusionFamily.h); tiles equal the whole frame.
#include "effects/diffusion_lens/DiffusionFamily.h"

namespace fxx::op_halo {
namespace {

using kit::ImagePtr;
using diffusion::kMatte;

struct Params {
    double opacity = 41.1;  // percent of the blurred copy over the source
};

class HaloOperator : public kit::Op<HaloOperator, Params> {
public:
    static constexpr char kName[] = "halo";
    static constexpr bool kPreparesInput = true;  // the source over what the chain reads
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::group("halo", "Halo"),
        kit::children("blur"),
        kit::param("opacity", ParamDef(41.1, 0.0, 100.0).setLabel("Opacity"), &Params::opacity),
        kit::endGroup(),
        diffusion::mistGroup<Params>(),
        diffusion::colorGroup<Params>(),
        diffusion::matteGroup<Params>(),
    };

    bool init(InitContext& ctx) override {
        softening_.initMix(ctx);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("blur"))
            softening_.showBlur(ctx, 50);
        else if (place == ID("mist"))
            diffusion::showGlow(glow_, ctx, 70, 60);
        else if (place == ID("cc"))
            diffusion::showCorrection(cc_, ctx);
        else
            diffusion::showAll(selection_, ctx);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kMatte) return selection_(in).reads(out, out.roi);
        Regions const r = regions(params(in), in, out, out.roi);
        return r.source;
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return false;
        Engine* engine = ctx.output.engine;
        if (!engine) fail("the evaluation context has no engine");
        ImagePtr const source = engine->straighten(engine->ready(ctx.image));
        if (output == kMatte) return selection_(in).input(source).run(ctx);

        Regions const r = regions(p, in, ctx.output, ctx.output.roi).within(source->dod);
        ImagePtr const matte = selection_(in).input(source).render(ctx, r.glow.matte);
        ImagePtr const soft = softening_.make(in, ctx, source, r.glow.picture, p.opacity);
        glow_(in).input(soft).input(kMatte, matte).run(ctx);
        cc_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    struct Regions {
        diffusion::GlowReads glow;
        Box source;
        Regions within(Box const& b) const { return {{glow.picture.intersect(b), glow.matte.intersect(b)}, source}; }
    };
    Regions regions(Params const& p, InputContext const& in, OutputContext const& out, Box const& roi) const {
        diffusion::GlowReads const g = diffusion::glowReads(glow_, in, out, roi);
        Box const source = softening_.reads(in, out, g.picture, p.opacity).unite(selection_(in).reads(out, g.matte));
        return {g, source};
    }

    diffusion::Softening softening_;
    kit::Child<ops::Glow> glow_{"mist", true};
    kit::Child<ops::ColorCorrect> cc_{"cc"};
    kit::Child<ops::Selection> selection_{"matte", true};
};

kit::Registration<HaloOperator> const registration("Halo", caps::kEngines);

}  // namespace
}  // namespace fxx::op_halo
