// "ndGrad" (the effect "ND Gradient"): a graduated neutral-density filter. Every colour channel v
// of the source (as it comes, not straightened) is darkened by "exposure" f-stops in linear light,
//
//   D = enc(lin(v) e),  e = 1 / 2^exposure (1 at 0 stops),
//   lin(v) = v / 12.92 below 0.04045, else ((v + 0.055) / 1.055)^2.4
//   enc(x) = 12.92 x below 0.04045 / 12.92, else 1.055 x^0.41666666 - 0.055
//
// then the gel's highlights are handed back against the source (ops/colour/GelTint.h, with
// "highlights" / 100); alpha is kept. With "grad.enable" on (the default), the "gradient" building
// block (its parameters under "grad.", its on-screen control shown while the gradient is on) gives
// a matte m and "composite" lays D over the source through it: D m + S (1 - m) on all four
// channels. The output "grad" is the matte alone; the input is not evaluated for it.
//
// Above the knee, where lin(v) e lands on the power branch of enc, the two powers cancel but for
// e's: D = (v + 0.055) e^0.41666666 - 0.055, one power a render instead of two a channel (within
// a few units in the last place of the two powers, 2.4 x 0.41666666 being 1 less 2e-8). Below the
// knee the two curves are taken as written.
//
// Regions: the darkened picture covers the request within the source's data box; nothing is read
// around it. Engines: the CPU rows and the kernel "tints.ndgrad" take the same steps, within 1e-4
// (the power functions of the two engines differ in the last bits), then the children's.
#include <cmath>

#include "ops/colour/Tints.h"
#include "framework/Child.h"
#include "framework/PixelMap.h"
#include "ops/colour/FStop.h"
#include "ops/colour/GelTint.h"
#include "ops/composite/composite.h"

namespace fxx::op_ndGrad {
namespace {

using kit::ImagePtr;

struct Params {
    float exposure = 4;  // f-stops
    float highlights = 0;
    bool gradient = true;
};

ID const kGrad("grad");

using color::fstop::decode;  // the f-stop family's sRGB curves, the same steps as its kernels'
using color::fstop::encode;

// The darkening by e of one render: the knee above which a channel takes the straight line, and
// its slope e^0.41666666.
struct Darkening {
    float e, slope, knee;
    explicit Darkening(float e)
        : e(e),
          slope(std::pow(e, 0.41666666f)),
          // lin(v) e reaches enc's power branch where ((v + 0.055) / 1.055)^2.4 = 0.003130805 / e;
          // taken a little above, so a channel at the boundary goes the written way.
          knee((1.055f * std::pow(0.003130805f / e, 1.0f / 2.4f) - 0.055f) * 1.0001f + 1e-6f) {}

    float operator()(float v) const { return v > knee ? (v + 0.055f) * slope - 0.055f : encode(decode(v) * e); }
};

class NDGradOperator : public tints::GradTint<NDGradOperator, Params> {
public:
    static constexpr char kName[] = "ndGrad";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("grad", PortDef::alpha(String("Grad"))),
        kit::group("fstop", "F-Stop"),
        kit::param("exposure",
                   ParamDef(4.0, 0.0, 11.0)
                       .setLabel("Exposure")
                       .setHint("f-stops of darkening: each channel times 1 / 2^value in linear light"),
                   &Params::exposure),
        kit::param("highlights",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Preserve Highlights")
                       .setHint("percent of the original colour handed back in proportion to its brightness: none at "
                                "black, all at white"),
                   &Params::highlights),
        kit::endGroup(),
        kit::group("grad", "Grad"),
        kit::param("grad.enable", ParamDef::boolean(true).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::gradient),
        kit::children(),
        kit::endGroup(),
    };

    auto innerChildren() { return std::tie(composite_); }

    void initChildren(InitContext& ctx) { gradient_.init(ctx); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        in.prepare(kit::kInputId, out);
        if (output == kit::kOutputId) composite_(in).prepareCopyOp(kit::kOutputId, out);
        if (p.gradient || output == kGrad) gradient_(in).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    kit::Pass gradient(InputContext const& in) const { return gradient_(in); }

    bool render(Params const& p, InputContext const& in, EvalContext& ctx, Engine& engine) const {
        ImagePtr const source = engine.ready(ctx.image);
        ImagePtr const dark = tints::makeOutput(engine, ctx, *source, source->dod);
        float const e = p.exposure == 0.0f ? 1.0f : 1.0f / std::exp2(p.exposure);
        float const h = p.highlights / 100.0f;
        Darkening const d(e);
        geltint::withCorrections(h, 0.0f, [&](auto keep, auto) {
            kit::mapPixels(
                kName, engine, *source, *dark, dark->dod, "tints.ndgrad",
                [=](Pixel q) {
                    Pixel t{d(q.r), d(q.g), d(q.b), q.a};
                    if constexpr (decltype(keep)::value) t = geltint::keepHighlights(q, t, kit::luminance(q), h);
                    return t;
                },
                e, d.slope, d.knee, h);
        });
        if (!p.gradient) return true;
        gradient_(in).evalOp(kit::kOutputId, ctx);
        ImagePtr const matte = engine.ready(ctx.image);
        composite_(in)
            .input(ID("foreground"), dark)
            .input(ID("background"), source)
            .input(ID("matte"), matte)
            .run(ctx);
        return true;
    }

private:
    tints::GradientChild gradient_;
    kit::Child<ops::Composite> composite_;
};

kit::Registration<NDGradOperator> const registration("ND Grad", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_ndGrad
