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
        diffusion::ports<Params>(),
        diffusion::mistGroup<Params>("fog", "Fog"),
        diffusion::matteGroup<Params>(),
    };

    void initChildren(InitContext& ctx, ID const& place) { fog_.init(ctx, place, 100, 75, {.range = 100}); }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kMatte) return fog_.matteReads(in, out, out.roi);
        return fog_.sourceReads(in, out, fog_.reads(in, out, out.roi));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        ImagePtr const source = ctx.image;
        if (output == kMatte) {
            fog_.matteInto(in, source, ctx);
            return true;
        }
        if (!source) return true;
        diffusion::GlowReads const g = fog_.reads(in, ctx.output, ctx.output.roi);
        fog_.glow(in, source, fog_.glowMatte(in, source, ctx, g.matte), ctx);
        return true;
    }

private:
    diffusion::SelectedGlow fog_{"fog"};
};

kit::Registration<FogOperator> const registration("Fog", caps::kEngines);

}  // namespace
}  // namespace fxx::op_fog
