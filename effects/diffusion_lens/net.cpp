// "net", the Net diffusion filter. With S the source as it comes:
//
//   output = ColorCorrect(Mix(Blur(S) over S at "opacity"))    ("size" the blur's, then "cc.*")
//
// Opacity 0 runs neither the blur nor the mix: the correction works on S. Net has no matte: every
// output is the picture. No input gives no output (false). Regions and engines: the children's
// (DiffusionFamily.h); tiles equal the whole frame.
#include "effects/diffusion_lens/DiffusionFamily.h"

namespace fxx::op_net {
namespace {

using kit::ImagePtr;

struct Params {
    double opacity = 41.1;  // percent of the blurred copy over the source
};

class NetOperator : public kit::Op<NetOperator, Params> {
public:
    static constexpr char kName[] = "net";
    static constexpr bool kPreparesInput = true;  // the source over what the blur reads
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("blur", "Blur"),
        kit::children("blur"),
        kit::param("opacity",
                   ParamDef(41.1, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent of the blurred copy mixed over the picture"),
                   &Params::opacity),
        kit::endGroup(),
        diffusion::colorGroup<Params>(),
    };

    bool init(InitContext& ctx) override {
        softening_.initMix(ctx);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("blur"))
            softening_.showBlur(ctx, 50);
        else
            diffusion::showCorrection(cc_, ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return softening_.reads(in, out, out.roi, params(in).opacity);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        ImagePtr const source = ctx.image;
        if (!source) return false;
        Box const box = ctx.output.roi.intersect(source->dod);
        cc_(in).input(softening_.make(in, ctx, source, box, p.opacity)).run(ctx);
        return true;
    }

private:
    diffusion::Softening softening_;
    kit::Child<ops::ColorCorrect> cc_{"cc"};
};

kit::Registration<NetOperator> const registration("Net", caps::kEngines);

}  // namespace
}  // namespace fxx::op_net
