// "alphaPost": lays the effect's clip "source" over a processed picture "input" (a glow, say) in
// premultiplied colour and mixes that back with the input by "underSource" (u, percent): per
// channel, alpha included, over = S + I (1 - S.a) and output = u over + (1 - u) I; nothing is
// clamped. At 0 the output is the input, at 100 the source composited over it. "affectAlpha" is
// declared (hidden) and changes nothing; the "matte" port is declared for the parents that connect
// one, and no matte changes the result. Without a source the input is handed on as it came.
//
// Regions: the output covers the request (the input's data box when the request is unbounded); a
// picture reads as (0, 0, 0, 0) outside its data box on both engines.
// Engines: the CPU rows and the kernel "matte.alpha_post" compute the same values (1e-6).
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/matte/alphaPost.h"

namespace fxx::op_alphaPost {
namespace {

using kit::ImagePtr;

using Params = ops::AlphaPost::Params;

ID const kSource("source");

class AlphaPostOperator : public kit::Filter<AlphaPostOperator, Params> {
public:
    static constexpr auto& kName = ops::AlphaPost::kName;
    static constexpr bool kMakesOutput = false;  // without a source the input is handed on
    static constexpr bool kNoInputResult = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("source", "Source"),
        kit::input("matte", PortDef::alpha(String("Matte"))),
        kit::output("output", "Output"),
        kit::param("affectAlpha", ParamDef(0.0, 0.0, 100.0, ParamDef::kFlag_Hidden).setLabel("Affect Alpha"),
                   &Params::affectAlpha),
        kit::param("underSource", ParamDef(0.0, 0.0, 100.0).setLabel("Under Source"), &Params::underSource),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        bool const result = Filter::prepare(output, in, out);
        in.prepareCopy(kSource, out);
        return result;
    }

    void render(kit::Frame<Params> const& f) const {
        ImagePtr source = kit::evalInput(f, kSource);
        if (!source) return;  // the input as it came stays the output
        source = kit::detail::byAlphaRule(f.engine, source, kAlpha, f.output());
        ImagePtr const out = f.ctx.image = f.engine.create(kit::outputDescriptor(*f.src, f.box), Image::kType_Engine);
        if (f.box.isEmpty()) return;
        float const a = f.p.affectAlpha / 100.0f, u = f.p.underSource / 100.0f;
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "matte.alpha_post")).args(f.src, source, out, a, u).execute(f.box);
            return;
        }
        using namespace kit::pixelmath;
        kit::mapLayers(kName, *out, f.box, [u](Pixel const& i, Pixel const& s) {
            Pixel const over = s + i * (1.0f - s.a);
            return over * u + i * (1.0f - u);
        }, kit::pixelsOf(f.src), kit::pixelsOf(source));
    }
};

kit::Registration<AlphaPostOperator> const registration("Alpha Post", caps::kBlock);

}  // namespace
}  // namespace fxx::op_alphaPost
