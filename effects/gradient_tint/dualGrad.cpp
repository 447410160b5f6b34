// "dualGrad" (the effect "Dual Gradient"): two gel colours along a linear gradient. The "gradient"
// building block (its parameters under "grad.", its on-screen control always shown) gives the
// matte m; per pixel P of the straightened source:
//
//   K = c1 m + c2 (1 - m)        on all four components (the opacities / 100 mix in K.w)
//   out = Gel(P, K)              the gel's tint, highlights and luma restoring (ops/colour/GelTint.h)
//                                with "highlights" / 100 and "exposure" / 100; alpha P's
//
// Each colour group has a preset menu over the built-in gels (tints::GelPresetUi). The output
// "grad" is the gradient matte alone.
//
// Regions: the output covers the request within the source's and the matte's data boxes; nothing
// is read around it. Engines: the CPU rows and the kernel "tints.dualGrad" take the same steps
// (within 1e-5).
#include "ops/colour/Tints.h"
#include "framework/Child.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "effects/gradient_tint/GelHighlights.h"
#include "ops/colour/GelTint.h"

namespace fxx::op_dualGrad {
namespace {

using kit::ImagePtr;

struct Params {
    Pixel color1{29.0f / 255.0f, 53.0f / 255.0f, 234.0f / 255.0f, 1.0f};
    float opacity1 = 100;
    Pixel color2{243.0f / 255.0f, 132.0f / 255.0f, 23.0f / 255.0f, 1.0f};
    float opacity2 = 100;
    float highlights = 50;
    float exposure = 0;
};

class DualGradOperator : public tints::GradTint<DualGradOperator, Params> {
public:
    static constexpr char kName[] = "dualGrad";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("grad", PortDef::alpha(String("Grad"))),
        kit::group("color1", "Color 1"),
        kit::param("color1.preset", ParamDef(0u, builtinGelMenu(), ParamDef::kFlag_ReportChanges).setLabel("Presets")),
        kit::param("color1.color", ParamDef::color(Params{}.color1).setLabel("Color"), &Params::color1),
        kit::param("color1.opacity",
                   ParamDef(100.0, 0.0, 100.0).setLabel("Opacity").setHint("percent opacity of colour 1"),
                   &Params::opacity1),
        kit::endGroup(),
        kit::group("color2", "Color 2"),
        kit::param("color2.preset", ParamDef(0u, builtinGelMenu(), ParamDef::kFlag_ReportChanges).setLabel("Presets")),
        kit::param("color2.color", ParamDef::color(Params{}.color2).setLabel("Color"), &Params::color2),
        kit::param("color2.opacity",
                   ParamDef(100.0, 0.0, 100.0).setLabel("Opacity").setHint("percent opacity of colour 2"),
                   &Params::opacity2),
        kit::endGroup(),
        tints::gelHighlightRows<Params>(),
        kit::group("grad", "Grad"),
        kit::children(),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static tints::GelPresetUi const ui;
        return &ui;
    }

    void initChildren(InitContext& ctx) { gradient_.init(ctx); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        tints::prepare(in, out, gradient_(in));
        return Operator::prepare(output, in, out);
    }

    kit::Pass gradient(InputContext const& in) const { return gradient_(in); }

    bool render(Params const& p, InputContext const& in, EvalContext& ctx, Engine& engine) const {
        tints::Source const source = tints::tintSource(engine, ctx.image);
        gradient_(in).evalOp(kit::kOutputId, ctx);
        if (!ctx.image) return false;
        ImagePtr const matte = engine.ready(ctx.image);
        ImagePtr const out = tints::makeOutput(engine, ctx, source, source.image->dod.intersect(matte->dod));
        Pixel const c1 = tints::withOpacity(p.color1, p.opacity1), c2 = tints::withOpacity(p.color2, p.opacity2);
        float const h = p.highlights / 100.0f, x = p.exposure / 100.0f;
        geltint::withCorrections(h, x, [&](auto keep, auto restore) {
            constexpr bool kKeep = decltype(keep)::value, kRestore = decltype(restore)::value;
            auto const one = [=, divide = source.divide](Pixel s, Pixel m) {
                s = tints::pixel(divide, s);
                using namespace kit::pixelmath;
                Pixel const k = c1 * m.r + c2 * (1.0f - m.r);
                return geltint::gel<kKeep, kRestore>(s, k, h, x);
            };
            if (engine.type() == Engine::kType_OpenCL)
                return kit::mapPixels(kName, engine, *source.image, *matte, *out, out->dod, "tints.dualGrad", one, c1, c2, h, x);
            // Eight pixels at a time, the one-pixel rule's steps in the same order: the same bits.
            kit::lanes::mapLayerQuads(
                kName, *out, out->dod,
                [=, divide = source.divide](kit::lanes::Quad const& in, kit::lanes::Quad const& m, kit::lanes::Quad& o) LANES_INLINE {
                    kit::lanes::Quad s = in;
                    if (divide) kit::lanes::straighten(s);
                    kit::lanes::Floats const w = 1.0f - m.r;
                    kit::lanes::Quad const k{c1.r * m.r + c2.r * w, c1.g * m.r + c2.g * w, c1.b * m.r + c2.b * w,
                                             c1.a * m.r + c2.a * w};
                    geltint::lanes::gel<kKeep, kRestore>(s, k, h, x, o);
                },
                one, kit::pixelsOf(*source.image), kit::pixelsOf(*matte));
        });
        return true;
    }

private:
    tints::GradientChild gradient_;
};

kit::Registration<DualGradOperator> const registration("Dual Grad", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_dualGrad
