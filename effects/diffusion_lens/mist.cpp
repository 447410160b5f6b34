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
        diffusion::ports<Params>(),
        diffusion::mistGroup<Params>(),
        diffusion::colorGroup<Params>(),
        diffusion::matteGroup<Params>(),
    };

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("cc"))
            diffusion::showCorrection(cc_, ctx);
        else
            mist_.init(ctx, place, 70, 60);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kMatte) return mist_.matteReads(in, out, out.roi);
        return mist_.sourceReads(in, out, mist_.reads(in, out, out.roi));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        ImagePtr const source = ctx.image;
        if (!source) return false;
        if (output == kMatte) return mist_.matteInto(in, source, ctx);
        diffusion::GlowReads const g = mist_.reads(in, ctx.output, ctx.output.roi);
        mist_.glow(in, source, mist_.glowMatte(in, source, ctx, g.matte), ctx);
        cc_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    diffusion::SelectedGlow mist_{"mist"};
    kit::Child<ops::ColorCorrect> cc_{"cc"};
};

kit::Registration<MistOperator> const registration("Mist", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mist
