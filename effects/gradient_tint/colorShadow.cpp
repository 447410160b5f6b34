// "colorShadow" (the effect "Color Shadow"): a two-tone poster look. The "gradient" building block
// (its parameters under "grad.") gives the matte m; per pixel P of the straightened source, with
// t = "threshold" / 100:
//
//   L = clamp(luminance(P), 0, 1); v = L with "invert", else 1 - L
//   out.rgb = color1 m + color2 (1 - m) when v > 1 - t (strictly), else background; out.a = P.a
//
// so pixels darker than t (brighter than 1 - t inverted) take the gradient's colour and the rest the
// background; the colours' own alphas play no part. A matte value outside the matte's data box is
// 0 on both engines. "grad" is the gradient matte alone; it is made even when the input is empty
// (then "output" fails and hands on nothing).
//
// Regions: the output covers the request within the source's data box. Engines: the CPU rows and
// the kernel "artLooks.colorShadow" take the same steps (exactly).
#include <algorithm>

#include "ops/colour/Tints.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_colorShadow {
namespace {

struct Params {
    float threshold = 50;
    bool invert = false;
    Pixel background{1.0f, 1.0f, 1.0f, 1.0f};
    Pixel color1{29.0f / 255.0f, 53.0f / 255.0f, 234.0f / 255.0f, 1.0f};
    Pixel color2{243.0f / 255.0f, 132.0f / 255.0f, 23.0f / 255.0f, 1.0f};
};

ID const kGrad("grad");

class ColorShadowOperator : public kit::Op<ColorShadowOperator, Params> {
public:
    static constexpr char kName[] = "colorShadow";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("grad", PortDef::alpha(String("Grad"))),
        kit::param(
            "threshold",
            ParamDef(50.0, 0.0, 100.0)
                .setLabel("Threshold")
                .setHint("percent luminance below which a pixel takes the gradient's colour (above it with Invert)"),
            &Params::threshold),
        kit::param("invert", ParamDef::boolean(false).setLabel("Invert"), &Params::invert),
        kit::param("background", ParamDef::color(Params{}.background).setLabel("Background Color"), &Params::background),
        kit::param("color1", ParamDef::color(Params{}.color1).setLabel("Color 1"), &Params::color1),
        kit::param("color2", ParamDef::color(Params{}.color2).setLabel("Color 2"), &Params::color2),
        kit::group("grad", "Grad"),
        // Read by neither prepare nor eval: it switches the group and the on-screen control.
        kit::param("grad.enable",
                   ParamDef::boolean(true).addFlags(ParamDef::kFlag_ReportChanges | ParamDef::kFlag_Hidden).setLabel("Enable")),
        kit::children(),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override { return tints::gradUi(); }

    void initChildren(InitContext& ctx) { gradient_.init(ctx); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        tints::prepare(in, out, gradient_(in));
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        kit::ImagePtr const evaluated = ctx.image;
        gradient_(in).run(ctx);
        if (output == kGrad) return true;
        if (!evaluated) {
            ctx.image = nullptr;  // a failure hands on no picture, not the matte
            return false;
        }
        Engine& engine = tints::engineOf(kName, ctx);
        if (!ctx.image) fail("the gradient gave no matte");
        kit::ImagePtr const matte = engine.ready(ctx.image);
        Params const p = params(in);
        float const t = 1.0f - p.threshold / 100.0f;
        // On the CPU a premultiplied float source is straightened as the rows read it (tints::Source).
        tints::Source const source = tints::tintSource(engine, evaluated);
        kit::ImagePtr const out = tints::makeOutput(engine, ctx, source, source.image->dod);
        if (out->dod.isEmpty()) return true;
        Pixel const bg = p.background, c1 = p.color1, c2 = p.color2;
        bool const invert = p.invert;
        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "artLooks.colorShadow"))
                .args(*source.image, *matte, *out, t, invert, bg, c1, c2)
                .execute(out->dod);
            return true;
        }
        auto const one = [=, divide = source.divide](Pixel s, Pixel mp) {
            s = tints::pixel(divide, s);
            float const m = mp.r;
            float const l = std::clamp(kit::luminance(s), 0.0f, 1.0f);
            float const v = invert ? l : 1.0f - l;
            if (!(v > t)) return Pixel{bg.r, bg.g, bg.b, s.a};
            return Pixel{c1.r * m + c2.r * (1.0f - m), c1.g * m + c2.g * (1.0f - m), c1.b * m + c2.b * (1.0f - m), s.a};
        };
        // Eight pixels at a time, both colours made and one taken (the one-pixel rule's branch went
        // either way along every edge of a photograph's tones), the same operations in the same order.
        namespace lanes = kit::lanes;
        lanes::mapLayerQuads(
            kName, *out, out->dod,
            [=, divide = source.divide](lanes::Quad const& in, lanes::Quad const& mq, lanes::Quad& o) LANES_INLINE {
                lanes::Quad s = in;
                if (divide) lanes::straighten(s);
                lanes::Floats const zero = lanes::Floats{} + 0.0f, unit = lanes::Floats{} + 1.0f;
                lanes::Floats l;
                lanes::luminance(s, l);
                l = l < zero ? zero : l;  // std::clamp's comparisons as they stand
                l = unit < l ? unit : l;
                lanes::Floats const v = invert ? l : 1.0f - l;
                auto const shaded = v > t;
                lanes::Floats const m = mq.r, w = 1.0f - m;
                o.r = shaded ? c1.r * m + c2.r * w : lanes::Floats{} + bg.r;
                o.g = shaded ? c1.g * m + c2.g * w : lanes::Floats{} + bg.g;
                o.b = shaded ? c1.b * m + c2.b * w : lanes::Floats{} + bg.b;
                o.a = s.a;
            },
            one, kit::pixelsOf(*source.image), kit::pixelsOf(*matte));
        return true;
    }

private:
    tints::GradientChild gradient_;
};

kit::Registration<ColorShadowOperator> const registration("Color Shadow", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_colorShadow
