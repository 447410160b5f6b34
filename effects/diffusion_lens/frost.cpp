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
        diffusion::ports<Params>(),
        kit::group("detail", "Detail"),
        kit::param(
            "smoothing",
            ParamDef(2.0, 0.0, 5.0)
                .setLabel("Smoothing")
                .setHint(
                    "how much the fine detail is taken down: the fine band multiplied by 1 - value / 5 (gone at 5)"),
            &Params::smoothing),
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
        if (place == ID("cc"))
            diffusion::showCorrection(cc_, ctx);
        else
            mist_.init(ctx, place, 50, 60);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kMatte) return mist_.matteReads(in, out, out.roi);
        diffusion::GlowReads const g = glowReads(in, out, out.roi);
        return detail(params(in)).reads(out, g.picture).unite(mist_.sourceReads(in, out, g));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr const source = engine->straighten(engine->ready(ctx.image));
        if (output == kMatte) return mist_.matteInto(in, source, ctx);

        diffusion::GlowReads const g = glowReads(in, ctx.output, ctx.output.roi);
        ImagePtr const matte = mist_.matte(in, source, ctx, g.matte);
        ImagePtr const smooth = detail(p).input(source).render(ctx, g.picture.intersect(source->dod));
        ctx.image = smooth;
        if (mist_.glows(in)) mist_.glow(in, smooth, matte, ctx);
        cc_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    // What the glow reads around the request; the request alone when it does not run.
    diffusion::GlowReads glowReads(InputContext const& in, OutputContext const& out, Box const& roi) const {
        return mist_.glows(in) ? mist_.reads(in, out, roi) : diffusion::GlowReads{roi, roi};
    }
    kit::Pass detail(Params const& p) const { return detail_({.fine = float(-p.smoothing)}); }

    kit::Child<ops::Detail> detail_;
    kit::Child<ops::ColorCorrect> cc_{"cc"};
    diffusion::SelectedGlow mist_{"mist"};
};

kit::Registration<FrostOperator> const registration("Frost", caps::kEngines);

}  // namespace
}  // namespace fxx::op_frost
