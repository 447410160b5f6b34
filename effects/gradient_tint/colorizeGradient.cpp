// "colorizeGradient" (the effect "Colorize Gradient"): the source recoloured by its brightness
// through a ramp of up to three stops (Shadows, Midtones, Highlights). The enabled stops, taken in
// YIQ, are sorted by position (equal positions keep group order) and merged: of two stops at one
// position the first stays, of three with the last two equal the first two stay, with the first two
// equal the last two stay. Per pixel P of the straightened source, L = luminance(P):
//
//   one stop:    (I', Q') = s0
//   two stops:   t = clamp(L, s0.pos, s1.pos); (I', Q') = s0 + (s1 - s0) t      (the weight is the
//                clamped luminance itself: stops at 20 and 80 span 20 % to 80 % of the way)
//   three stops: t = clamp(L, s0.pos, s2.pos); below s1.pos s0 + (s1 - s0) w with
//                w = (t - s0.pos) / (s1.pos - s0.pos), else s1 + (s2 - s1) w with
//                w = (t - s1.pos) / (s2.pos - s1.pos)
//   R = YIQ back of (L, I', Q'); out.rgb = R o + P (1 - o), out.a = P.a, o = opacity / 100
//
// No stop enabled, or opacity 0: the source as evaluated. The result can be confined to the
// gradient with its ND darkening (GradConfine.h); "grad" is the gradient matte alone.
//
// Regions: the recoloured output covers the request within the source's data box. Engines: the CPU
// rows and the kernel "artLooks.colorizeGradient" take the same steps (within 1e-5); the
// confinement's children run on the evaluation's engine.
#include <algorithm>
#include <string>

#include "effects/gradient_tint/GradConfine.h"
#include "ops/colour/Tints.h"
#include "framework/PixelMap.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_colorizeGradient {
namespace {

struct Params {
    float opacity = 100;
    bool enable1 = true;
    Pixel color1{1.0f, 0.6f, 0.388235f, 1.0f};
    float pos1 = 0;
    bool enable2 = true;
    Pixel color2{1.0f, 1.0f, 0.498039f, 1.0f};
    float pos2 = 50;
    bool enable3 = true;
    Pixel color3{0.333333f, 0.666667f, 1.0f, 1.0f};
    float pos3 = 100;
    bool gradient = false;
    float nd = 0;
};

ID const kGrad("grad");

// A stop's group: "<group>.enable", "<group>.color", "<group>.pos".
kit::Bundle<Params> stopRows(char const* group, char const* label, bool Params::*enable, Pixel Params::*color,
                             float Params::*pos) {
    std::string const g(group);
    Params const d{};
    return {kit::group(group, label),
            kit::param((g + ".enable").c_str(),
                       ParamDef::boolean(true).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable"), enable),
            kit::param((g + ".color").c_str(), ParamDef::color(d.*color).setLabel("Color"), color),
            kit::param((g + ".pos").c_str(),
                       ParamDef(d.*pos, 0.0f, 100.0f)
                           .setLabel("Position")
                           .setHint("percent luminance at which the stop's colour is reached"),
                       pos),
            kit::endGroup()};
}

// The enabled stops as (Y, I, Q, position), sorted and merged as the contract says; the count.
int collectStops(Params const& p, Pixel (&s)[3]) {
    int n = 0;
    struct Stop {
        bool enable;
        Pixel c;
        float pos;
    };
    for (Stop const& stop : {Stop{p.enable1, p.color1, p.pos1}, Stop{p.enable2, p.color2, p.pos2}, Stop{p.enable3, p.color3, p.pos3}}) {
        if (!stop.enable) continue;
        Pixel const c = stop.c;
        s[n++] = Pixel{0.299f * c.r + 0.587f * c.g + 0.114f * c.b, 0.595716f * c.r - 0.274453f * c.g - 0.321263f * c.b,
                       0.211456f * c.r - 0.522591f * c.g + 0.311135f * c.b, stop.pos / 100.0f};
    }
    std::stable_sort(s, s + n, [](Pixel const& a, Pixel const& b) { return a.a < b.a; });
    if (n == 3) {
        if (s[1].a == s[2].a) n = 2;
        else if (s[0].a == s[1].a) {
            s[0] = s[1];
            s[1] = s[2];
            n = 2;
        }
    }
    if (n == 2 && s[0].a == s[1].a) n = 1;
    return n;
}

Pixel colorize(Pixel v, int n, float o, Pixel const& s0, Pixel const& s1, Pixel const& s2) {
    float const l = kit::luminance(v);
    float ci = s0.g, cq = s0.b;
    if (n == 2) {
        float const t = std::clamp(l, s0.a, s1.a);
        ci = s0.g + (s1.g - s0.g) * t;
        cq = s0.b + (s1.b - s0.b) * t;
    } else if (n == 3) {
        float const t = std::clamp(l, s0.a, s2.a);
        if (t < s1.a) {
            float const w = (t - s0.a) / (s1.a - s0.a);
            ci = s0.g + (s1.g - s0.g) * w;
            cq = s0.b + (s1.b - s0.b) * w;
        } else {
            float const w = (t - s1.a) / (s2.a - s1.a);
            ci = s1.g + (s2.g - s1.g) * w;
            cq = s1.b + (s2.b - s1.b) * w;
        }
    }
    float const r = l + 0.9563f * ci + 0.6210f * cq, g = l - 0.2721f * ci - 0.6473f * cq, b = l - 1.1070f * ci + 1.7046f * cq;
    return Pixel{r * o + v.r * (1.0f - o), g * o + v.g * (1.0f - o), b * o + v.b * (1.0f - o), v.a};
}

class ColorizeGradientOperator : public kit::Op<ColorizeGradientOperator, Params> {
public:
    static constexpr char kName[] = "colorizeGradient";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("grad", "Grad"),
        kit::param("opacity",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Opacity")
                       .setHint("percent of the recoloured picture mixed over the source"),
                   &Params::opacity),
        stopRows("color1", "Shadows", &Params::enable1, &Params::color1, &Params::pos1),
        stopRows("color2", "Midtones", &Params::enable2, &Params::color2, &Params::pos2),
        stopRows("color3", "Highlights", &Params::enable3, &Params::color3, &Params::pos3),
        kit::group("grad", "Grad"),
        tints::gradRows(&Params::gradient, &Params::nd),
        kit::children(),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override { return tints::gradUi(); }

    bool init(InitContext& ctx) override {
        confine_.createMixers(ctx);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx) { confine_.createGradient(ctx); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        in.prepare(kit::kInputId, out);
        confine_.prepare(in, out, !(output == kGrad), p.gradient, p.nd);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (output == kGrad) return confine_.gradient(in).run(ctx);
        Params const p = params(in);
        float const o = p.opacity / 100.0f;
        in.eval(kit::kInputId, ctx);
        kit::ImagePtr background = ctx.image;
        if (o != 0.0f) {
            if (!ctx.image) return false;
            Pixel s[3]{};
            int const n = collectStops(p, s);
            if (n > 0) {
                Engine& engine = tints::engineOf(kName, ctx);
                kit::ImagePtr const source = tints::straightSource(engine, ctx.image);
                background = source;
                kit::ImagePtr const out = tints::makeOutput(engine, ctx, *source, source->dod);
                kit::mapPixels(
                    kName, engine, *source, *out, out->dod, "artLooks.colorizeGradient",
                    [=](Pixel v) { return colorize(v, n, o, s[0], s[1], s[2]); }, std::int32_t(n), o, s[0], s[1], s[2]);
            }
        }
        if (!p.gradient || !ctx.image) return true;
        Engine& engine = tints::engineOf(kName, ctx);
        confine_.apply(in, ctx, engine, ctx.image, engine.ready(background), p.nd);
        return true;
    }

private:
    tints::GradConfinement confine_;
};

kit::Registration<ColorizeGradientOperator> const registration("Colorize Gradient", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_colorizeGradient
