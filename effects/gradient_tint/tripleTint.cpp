// "sunset" (the effect "Sunset") and "tripleTint" (the same operator, offered to no host): three
// gel colours along a linear ramp, Color 1 at one end, Color 2 in the middle, Color 3 at the other.
// The ramp is placed by "grad.type" (four directions), "grad.size", "grad.angle" and the corners
// "grad.ul" ... "grad.ll", the parameters of the "gradient" building block, whose on-screen control
// edits them here; the building block, created inside, computes the ramp value t in [0, 1] (with
// the defaults "Top-to-bottom" gives t = 1 - y / H). Per pixel P of the straightened source:
//
//   K = c3 (1 - 2t) + c2 2t              for t < 0.5
//   K = c2 (1 - o) + c1 o, o = 2(t - 0.5)  otherwise     (all four components, opacities / 100 in K.w)
//   out = Gel(P, K)                      the gel's tint, highlights, luma restoring (ops/colour/GelTint.h)
//
// The output "grad" is the ramp colour K itself with the source's alpha. Each colour group has a
// preset menu over the built-in gels (tints::GelPresetUi).
//
// Regions: the output covers the request within the source's data box; nothing is read around it.
// Engines: the CPU rows and the kernel "tints.tripleTint" take the same steps (within 1e-5).
#include "effects/gradient_tint/tripleTint.h"
#include "ops/colour/Tints.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "effects/gradient_tint/GelHighlights.h"
#include "ops/colour/GelTint.h"
#include "ops/geometry/gradient.h"

#include <string>

namespace fxx::op_tripleTint {
namespace {

using kit::ImagePtr;

using Type = ops::TripleTint::Type;

StringList const& typeItems() {
    static StringList const items{String("Top-to-bottom"), String("Bottom-to-top"), String("Left-to-right"),
                                  String("Right-to-left")};
    return items;
}

using Params = ops::TripleTint::Params;

// One colour group: its preset menu, colour and opacity.
kit::Bundle<Params> colorGroup(char const* group, char const* label, Pixel Params::*color, float Params::*opacity) {
    std::string const id(group);
    return {
        kit::group(group, label),
        kit::param((id + ".preset").c_str(),
                   ParamDef(0u, builtinGelMenu(), ParamDef::kFlag_ReportChanges).setLabel("Presets")),
        kit::param((id + ".color").c_str(), ParamDef::color(Params{}.*color).setLabel("Color"), color),
        kit::param((id + ".opacity").c_str(),
                   ParamDef(100.0, 0.0, 100.0).setLabel("Opacity").setHint("percent opacity of this colour"), opacity),
        kit::endGroup()};
}

ID const kGrad("grad");

// The identifiers the operator is registered under, so that its errors name the one in use.

template <class Id>
class TripleTintOperator : public kit::Op<TripleTintOperator<Id>, Params> {
public:
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    using EvalContext = Operator::EvalContext;
    using InitContext = Operator::InitContext;
    static constexpr auto& kName = Id::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("grad", PortDef::alpha(String("Grad"))),
        colorGroup("color1", "Color 1", &Params::color1, &Params::opacity1),
        colorGroup("color2", "Color 2", &Params::color2, &Params::opacity2),
        colorGroup("color3", "Color 3", &Params::color3, &Params::opacity3),
        tints::gelHighlightRows<Params>(),
        kit::group("grad", "Grad"),
        kit::param("grad.type", kit::menu(Type::TopToBottom, typeItems()).setLabel("Type"), &Params::type),
        kit::param(
            "grad.size",
            ParamDef(100.0, 1.0, 199.0).setLabel("Size").setHint("percent of the pinned area the ramp runs over"),
            &Params::size),
        kit::param("grad.angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::param("grad.ul", ParamDef::point(Point2D{-0.5f, -0.5f}).setLabel("Upper-Left"), &Params::ul),
        kit::param("grad.ur", ParamDef::point(Point2D{0.5f, -0.5f}).setLabel("Upper-Right"), &Params::ur),
        kit::param("grad.lr", ParamDef::point(Point2D{0.5f, 0.5f}).setLabel("Lower-Right"), &Params::lr),
        kit::param("grad.ll", ParamDef::point(Point2D{-0.5f, 0.5f}).setLabel("Lower-Left"), &Params::ll),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static tints::GelPresetUi const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        ramp_.init(ctx);  // nothing of it shown: its values are this table's
        return kit::Op<TripleTintOperator<Id>, Params>::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = this->params(in);
        Engine* const ready = this->evalSource(in, ctx);
        if (!ready) return false;  // no input, no output
        Engine& engine = *ready;
        tints::Source const source = tints::tintSource(engine, ctx.image);
        // The ramp value over the request within the source.
        EvalContext ramp = kit::childEval(ctx, ctx.output.roi.intersect(source.image->dod));
        if (!ramp.output.roi.isEmpty()) {
            ramp_({.type = ops::Gradient::Type(p.type),
                   .size = p.size,
                   .angle = p.angle,
                   .ul = p.ul,
                   .ur = p.ur,
                   .lr = p.lr,
                   .ll = p.ll})
                .evalOp(kit::kOutputId, ramp);
        }
        ImagePtr const out = tints::makeOutput(engine, ctx, source, source.image->dod);
        if (out->dod.isEmpty()) return true;
        if (!ramp.image) kit::fail(kName, "the gradient gave no ramp");
        ImagePtr const t = engine.ready(ramp.image);
        Pixel const c1 = tints::withOpacity(p.color1, p.opacity1), c2 = tints::withOpacity(p.color2, p.opacity2),
                    c3 = tints::withOpacity(p.color3, p.opacity3);
        float const h = p.highlights / 100.0f, x = p.exposure / 100.0f;
        auto const colorAt = [c1, c2, c3](float v) {
            using namespace kit::pixelmath;
            if (v < 0.5f) {
                float const o = 2.0f * v;
                return c3 * (1.0f - o) + c2 * o;
            }
            float const o = 2.0f * (v - 0.5f);
            return c2 * (1.0f - o) + c1 * o;
        };
        if (output == kGrad) {
            kit::mapPixels(
                kName, engine, *source.image, *t, *out, out->dod, "tints.tripleTint",
                [=, divide = source.divide](Pixel s, Pixel m) {
                    Pixel k = colorAt(m.r);
                    k.a = tints::pixel(divide, s).a;
                    return k;
                },
                c1, c2, c3, h, x, 1);
            return true;
        }
        geltint::withCorrections(h, x, [&](auto keep, auto restore) {
            constexpr bool kKeep = decltype(keep)::value, kRestore = decltype(restore)::value;
            auto const one = [=, divide = source.divide](Pixel s, Pixel m) {
                s = tints::pixel(divide, s);
                return geltint::gel<kKeep, kRestore>(s, colorAt(m.r), h, x);
            };
            if (engine.type() == Engine::kType_OpenCL)
                return kit::mapPixels(kName, engine, *source.image, *t, *out, out->dod, "tints.tripleTint", one, c1, c2, c3, h, x, 0);
            // Eight pixels at a time: both halves of colorAt worked out and one taken per lane, the
            // one-pixel rule's steps in the same order: the same bits.
            kit::lanes::mapLayerQuads(
                kName, *out, out->dod,
                [=, divide = source.divide](kit::lanes::Quad const& in, kit::lanes::Quad const& m, kit::lanes::Quad& o) LANES_INLINE {
                    using kit::lanes::Floats;
                    kit::lanes::Quad s = in;
                    if (divide) kit::lanes::straighten(s);
                    Floats const v = m.r;
                    auto const low = v < 0.5f;
                    Floats const ol = 2.0f * v, oh = 2.0f * (v - 0.5f);
                    Floats const wl = 1.0f - ol, wh = 1.0f - oh;
                    kit::lanes::Quad const k{low ? c3.r * wl + c2.r * ol : c2.r * wh + c1.r * oh,
                                             low ? c3.g * wl + c2.g * ol : c2.g * wh + c1.g * oh,
                                             low ? c3.b * wl + c2.b * ol : c2.b * wh + c1.b * oh,
                                             low ? c3.a * wl + c2.a * ol : c2.a * wh + c1.a * oh};
                    geltint::lanes::gel<kKeep, kRestore>(s, k, h, x, o);
                },
                one, kit::pixelsOf(*source.image), kit::pixelsOf(*t));
        });
        return true;
    }

private:
    kit::Child<ops::Gradient> ramp_;  // the "gradient" building block, set from this table's "grad." values
};

// "Sunset" is the host's effect, with its on-screen control; "tripleTint" the same operator for
// parents, offered to no host.
kit::Registration<TripleTintOperator<ops::TripleTint>> const tripleTint("Triple Tint", caps::kBlock);
kit::Registration<TripleTintOperator<ops::Sunset>> const sunset("Sunset", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_tripleTint
