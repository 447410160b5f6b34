// "frost", the Frost diffusion filter: fine detail smoothed, then the Mist glow through a
// luminance matte. With S the source, ready for the engine and straightened:
//
//   matte  = Selection(S)                                        ("matte.*")
//   smooth = Detail(S, fine = -"smoothing")                       (coarse and medium 0)
//   output = ColorCorrect(Glow(smooth, matte))                   ("mist.*", then "cc.*")
//
// At "mist.brightness" 0 the glow does not run. The output "matte" is the selection alone. No
// input gives no output (false).
//
// Regions: the children's (DiffusionFamily.h). The detail child filters at the scale of the region
// it computes, so tiles come close to the whole frame rather than equal it (as its own do).
#include "effects/diffusion_lens/DiffusionFamily.h"
#include "ops/filter/detail.h"

namespace fxx::op_frost {
namespace {

using kit::ImagePtr;
using diffusion::kMatte;

struct Params {
    double smoothing = 2;
};

class FrostOperator : public kit::Op<FrostOperator, Params> {
public:
    static constexpr char kName[] = "frost";
    static constexpr bool kPreparesInput = true;  // the source over what the chain reads
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::group("detail", "Detail"),
        kit::param("smoothing", ParamDef(2.0, 0.0, 5.0).setLabel("Smoothing"), &Params::smoothing),
        kit::endGroup(),
        diffusion::mistGroup<Params>(),
        diffusion::colorGroup<Params>(),
        diffusion::matteGroup<Params>(),
    };

    bool init(InitContext& ctx) override {
        detail_.init(ctx);  // nothing forwarded
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("mist"))
            diffusion::showGlow(glow_, ctx, 50, 60);
        else if (place == ID("cc"))
            diffusion::showCorrection(cc_, ctx);
        else
            diffusion::showAll(selection_, ctx);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kMatte) return selection_(in).reads(out, out.roi);
        Params const p = params(in);
        diffusion::GlowReads const g = glows(in) ? diffusion::glowReads(glow_, in, out, out.roi) : diffusion::GlowReads{out.roi, out.roi};
        return detail(p).reads(out, g.picture).unite(g.picture).unite(selection_(in).reads(out, g.matte));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return false;
        Engine* engine = ctx.output.engine;
        if (!engine) fail("the evaluation context has no engine");
        ImagePtr const source = engine->straighten(engine->ready(ctx.image));
        if (output == kMatte) return selection_(in).input(source).run(ctx);

        bool const glowing = glows(in);
        Box const roi = ctx.output.roi;
        diffusion::GlowReads const g = glowing ? diffusion::glowReads(glow_, in, ctx.output, roi) : diffusion::GlowReads{roi, roi};
        ImagePtr const matte = selection_(in).input(source).render(ctx, g.matte.intersect(source->dod));
        ImagePtr const smooth = detail(p).input(source).render(ctx, g.picture.intersect(source->dod));
        ctx.image = smooth;
        if (glowing) glow_(in).input(smooth).input(kMatte, matte).run(ctx);
        cc_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    // The glow runs unless its brightness is exactly 0 (a NaN runs).
    bool glows(InputContext const& in) const { return glow_.read(in).brightness != 0.0f; }
    kit::Pass detail(Params const& p) const { return detail_({.fine = float(-p.smoothing)}); }

    kit::Child<ops::Detail> detail_;
    kit::Child<ops::ColorCorrect> cc_{"cc"};
    kit::Child<ops::Selection> selection_{"matte", true};
    kit::Child<ops::Glow> glow_{"mist", true};
};

kit::Registration<FrostOperator> const registration("Frost", caps::kEngines);

}  // namespace
}  // namespace fxx::op_frost
