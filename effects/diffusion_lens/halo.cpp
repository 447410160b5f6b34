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
        diffusion::ports<Params>(),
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
        else if (place == ID("cc"))
            diffusion::showCorrection(cc_, ctx);
        else
            mist_.init(ctx, place, 70, 60);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kMatte) return mist_.matteReads(in, out, out.roi);
        diffusion::GlowReads const g = mist_.reads(in, out, out.roi);
        return softening_.reads(in, out, g.picture, params(in).opacity).unite(mist_.sourceReads(in, out, g));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return false;
        Engine* engine = ctx.output.engine;
        if (!engine) fail("the evaluation context has no engine");
        ImagePtr const straight = engine->straighten(engine->ready(ctx.image));
        // The selection, the blur and the mix each premultiply the straightened source by their
        // alpha rule: it is premultiplied once here and handed to all three.
        ImagePtr const source = kit::detail::premultiplies(kit::AlphaRule::Premultiplied, ctx.output) ? engine->premultiply(straight)
                                                                                                     : straight;
        if (output == kMatte) return mist_.matteInto(in, source, ctx);

        diffusion::GlowReads const g = mist_.reads(in, ctx.output, ctx.output.roi);
        ImagePtr const matte = mist_.matte(in, source, ctx, g.matte);
        ImagePtr const soft = softening_.make(in, ctx, source, g.picture.intersect(source->dod), p.opacity);
        mist_.glow(in, soft, matte, ctx);
        cc_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    diffusion::Softening softening_;
    diffusion::SelectedGlow mist_{"mist"};
    kit::Child<ops::ColorCorrect> cc_{"cc"};
};

kit::Registration<HaloOperator> const registration("Halo", caps::kEngines);

}  // namespace
}  // namespace fxx::op_halo
