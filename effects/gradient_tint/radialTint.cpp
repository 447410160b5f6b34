// "radialTint" (the effect "Radial Tint"): a four-corner colour gradient applied in one of five
// modes. Four colours (each with its opacity / 100 as alpha) sit at the corners of a box of
// "size" percent of the frame ("aspect" a stretches its width by a / 200 + 1), centred on
// "position" (frame units, (0, 0) the centre) and turned by "rotation"; a pixel (x, y) takes
//
//   q = R(((x, y) - centre) / size) + 0.5,  xw, yw = q clamped to [0, 1]
//   F = c0 (1-xw)(1-yw) + c1 xw (1-yw) + c2 xw yw + c3 (1-xw) yw        (all four components)
//
// with R the turn by -rotation (+rotation, and the corners mirrored vertically, for pictures
// whose rows start at the bottom). The straightened source S is then recoloured by F in "mode"
// (imaging/ColorTint.h: "Normal" the YIQ chroma of F with S's luma, or S's grey for a grey F;
// "Tint" F's hue and saturation with S's lightness; "Hue" F's hue; "Lighten", "Darken" the
// per-channel extremes), mixed with S by F.a, and given the gel's highlights and luma restoring
// against S (ops/colour/GelTint.h, "highlights" / 100 and "exposure" / 100); alpha S's.
//
// With "spot.enable" on, "composite" lays the result over S through the "spotGrad" matte (under
// "spot.", inverted by default: the source shows inside the spot). The output "grad" is F with all
// opacities 1 and S's alpha, "spot" the spot matte whether or not the spot is on.
//
// Regions: the output covers the request within the source's data box; nothing is read around it.
// Engines: the CPU rows and the kernel "tints.radialTint" take the same steps (within 1e-5).
#include <cmath>

#include "core/Clones.h"
#include "core/Parallel.h"
#include "ops/colour/Tints.h"
#include "framework/Child.h"
#include "framework/PixelLanes.h"
#include "image/OclKernel.h"
#include "imaging/ColorTint.h"
#include "effects/gradient_tint/GelHighlights.h"
#include "ops/colour/GelTint.h"
#include "ops/composite/composite.h"
#include "ops/geometry/spotGrad.h"

namespace fxx::op_radialTint {
namespace {

using kit::ImagePtr;

enum class Mode { Normal, Tint, Hue, Lighten, Darken };

struct Params {
    Mode mode = Mode::Normal;
    Pixel color1{1.0f, 1.0f, 55.0f / 255.0f, 1.0f};
    float opacity1 = 100;
    Pixel color2{1.0f, 122.0f / 255.0f, 55.0f / 255.0f, 1.0f};
    float opacity2 = 100;
    Pixel color3{1.0f, 135.0f / 255.0f, 1.0f, 1.0f};
    float opacity3 = 100;
    Pixel color4{1.0f, 122.0f / 255.0f, 55.0f / 255.0f, 1.0f};
    float opacity4 = 100;
    Point2D position;
    float size = 100;
    float rotation = 0;
    float aspect = 0;
    float highlights = 50;
    float exposure = 0;
    bool spot = false;
};

// The spot as this effect shows it: inverted, so that the tint surrounds it.
ops::SpotGrad::Params invertedSpot() {
    ops::SpotGrad::Params p;
    p.invert = true;
    return p;
}

ID const kGrad("grad"), kSpot("spot"), kMode("mode"), kExposure("exposure");

kit::Bundle<Params> colorGroup(char const* group, char const* label, Pixel Params::*color, float Params::*opacity) {
    std::string const id(group);
    return {kit::group(group, label),
            kit::param((id + ".color").c_str(), ParamDef::color(Params{}.*color).setLabel("Color"), color),
            kit::param(
                (id + ".opacity").c_str(),
                ParamDef(100.0f, 0.0f, 100.0f).setLabel("Opacity").setHint("percent opacity of this corner's colour"),
                opacity),
            kit::endGroup()};
}

// The gradient of one evaluation, as the rows and the kernel take it.
struct Gradient {
    Pixel centre;  // (x, y, angle in radians, 1)
    Point2D size;
    Point2D corrections;  // (highlights, exposure) fractions
    Pixel c[4];
    int mode;  // -1: the gradient itself
};

Pixel gradientAt(Gradient const& g, float cs, float sn, int x, int y) {
    float qx = (float(x) - g.centre.r) / g.size.x, qy = (float(y) - g.centre.g) / g.size.y;
    float const rx = qx * cs - qy * sn, ry = qy * cs + qx * sn;
    float const xw = std::clamp(rx + 0.5f, 0.0f, 1.0f), yw = std::clamp(ry + 0.5f, 0.0f, 1.0f);
    using namespace kit::pixelmath;
    return g.c[0] * ((1.0f - xw) * (1.0f - yw)) + g.c[1] * (xw * (1.0f - yw)) + g.c[2] * (xw * yw) +
           g.c[3] * ((1.0f - xw) * yw);
}

// One pixel by the rule: the source pixel at s, straightened when `divide` says so.
template <int M, bool Keep, bool Restore>
[[gnu::always_inline]] inline Pixel tintedPixel(Gradient const& g, float cs, float sn, bool divide, float const* s, int x, int y) {
    Pixel const p = tints::pixel(divide, Pixel{s[0], s[1], s[2], s[3]});
    Pixel const f = gradientAt(g, cs, sn, x, y);
    Pixel r{f.r, f.g, f.b, p.a};
    if constexpr (M >= 0) {
        r = tintPixel(M, p, tintVector(M, f, f.a));
        float const l0 = kit::luminance(p);
        if constexpr (Keep) r = geltint::keepHighlights(p, r, l0, g.corrections.x);
        if constexpr (Restore) r = geltint::restoreLuma(r, l0, g.corrections.y);
        r.a = p.a;
    }
    return r;
}

// The modes whose rule also runs eight pixels at a time: the gradient, Normal, Lighten, Darken
// (Tint and Hue branch per pixel on the gradient's hue and stay one pixel at a time).
constexpr bool inLanes(int m) { return m == -1 || m == kTint_Normal || m == kTint_Lighten || m == kTint_Darken; }

using kit::lanes::Floats;
using kit::lanes::Quad;

// std::clamp(v, 0, 1) in lanes: NaN stays NaN, as in the one-pixel rule.
[[gnu::always_inline]] inline void clampKeepingNaN(Floats& v) {
    Floats const zero{}, one = zero + 1.0f;
    v = v < zero ? zero : v;
    v = one < v ? one : v;
}

// The one-pixel rule on eight pixels (x0 .. x0 + 7 of row y, read from s, written to o): the same
// operations in the same order, so the same bits; the row's terms of the turn are made once.
template <int M, bool Keep, bool Restore>
[[gnu::always_inline]] inline void tintedQuad(Gradient const& g, float cs, float sn, float ySn, float yCs, bool divide,
                                              float const* s, float* o, int x0) {
    Quad p;
    kit::lanes::load(s, p);
    if (divide) kit::lanes::straighten(p);
    Floats const zero{};
    Floats const xf = (zero + float(x0)) + Floats{0, 1, 2, 3, 4, 5, 6, 7};  // exact: |x| < 2^24
    Floats const qx = (xf - g.centre.r) / g.size.x;
    Floats xw = qx * cs - ySn + 0.5f, yw = yCs + qx * sn + 0.5f;
    clampKeepingNaN(xw);
    clampKeepingNaN(yw);
    Floats const w0 = (1.0f - xw) * (1.0f - yw), w1 = xw * (1.0f - yw), w2 = xw * yw, w3 = (1.0f - xw) * yw;
    Quad const f{g.c[0].r * w0 + g.c[1].r * w1 + g.c[2].r * w2 + g.c[3].r * w3,
                 g.c[0].g * w0 + g.c[1].g * w1 + g.c[2].g * w2 + g.c[3].g * w3,
                 g.c[0].b * w0 + g.c[1].b * w1 + g.c[2].b * w2 + g.c[3].b * w3,
                 g.c[0].a * w0 + g.c[1].a * w1 + g.c[2].a * w2 + g.c[3].a * w3};
    Quad r{f.r, f.g, f.b, p.a};
    if constexpr (M >= 0) {
        Floats tr, tg, tb;
        if constexpr (M == kTint_Normal) {
            // tintVector's YIQ of the gradient, then tintPixel's grey or Normal body per lane.
            Floats const i = 0.595716f * f.r - 0.274453f * f.g - 0.321263f * f.b;
            Floats const q = 0.211456f * f.r - 0.522591f * f.g + 0.311135f * f.b;
            Floats const y = 0.299f * p.r + 0.587f * p.g + 0.114f * p.b;
            auto const grey = (i == zero) & (q == zero);
            tr = grey ? y : y + 0.9563f * i + 0.6210f * q;
            tg = grey ? y : y - 0.2721f * i - 0.6473f * q;
            tb = grey ? y : y - 1.1070f * i + 1.7046f * q;
        } else if constexpr (M == kTint_Lighten) {  // std::max(p, v): p < v ? v : p
            tr = p.r < f.r ? f.r : p.r, tg = p.g < f.g ? f.g : p.g, tb = p.b < f.b ? f.b : p.b;
        } else {  // Darken, std::min(p, v): v < p ? v : p
            static_assert(M == kTint_Darken);
            tr = f.r < p.r ? f.r : p.r, tg = f.g < p.g ? f.g : p.g, tb = f.b < p.b ? f.b : p.b;
        }
        Floats const op = f.a;
        r.r = tr * op + p.r * (1.0f - op);
        r.g = tg * op + p.g * (1.0f - op);
        r.b = tb * op + p.b * (1.0f - op);
        Floats l0;
        kit::lanes::luminance(p, l0);
        if constexpr (Keep) {  // geltint::keepHighlights with geltint::highlights
            Floats t = (l0 - geltint::kBandStart) / (1.0f - geltint::kBandStart);
            clampKeepingNaN(t);
            Floats const v = t * t * (3.0f - 2.0f * t) * g.corrections.x;
            r.r = p.r * v + r.r * (1.0f - v);
            r.g = p.g * v + r.g * (1.0f - v);
            r.b = p.b * v + r.b * (1.0f - v);
        }
        if constexpr (Restore) {  // geltint::restoreLuma
            Floats lm;
            kit::lanes::luminance(r, lm);
            Floats const d = (l0 - lm) * g.corrections.y;
            r.r = r.r + d, r.g = r.g + d, r.b = r.b + d;
        }
        r.a = p.a;
    }
    kit::lanes::store(o, r);
}

// One row of n pixels from x0: eight at a time where the mode runs in lanes, the rest one by one.
// Built for AVX2 and the SSE floor.
template <int M, bool Keep, bool Restore>
FXX_CLONES void tintRow(Gradient const& g, float cs, float sn, bool divide, float const* s, float* o, int x0, int n, int y) {
    int x = 0;
    if constexpr (inLanes(M)) {
        float const qy = (float(y) - g.centre.g) / g.size.y, ySn = qy * sn, yCs = qy * cs;
        for (; x + kit::lanes::kLanes <= n; x += kit::lanes::kLanes, s += 4 * kit::lanes::kLanes, o += 4 * kit::lanes::kLanes)
            tintedQuad<M, Keep, Restore>(g, cs, sn, ySn, yCs, divide, s, o, x0 + x);
    }
    for (; x < n; ++x, s += 4, o += 4) {
        Pixel const r = tintedPixel<M, Keep, Restore>(g, cs, sn, divide, s, x0 + x, y);
        o[0] = r.r, o[1] = r.g, o[2] = r.b, o[3] = r.a;
    }
}

// One row body per mode (and one for the gradient), so the mode is not tested per pixel.
template <int M, bool Keep, bool Restore>
void renderRows(Gradient const& g, Image const& src, bool divide, Image& out) {
    Box const b = out.dod;
    float const cs = std::cos(g.centre.b), sn = std::sin(g.centre.b);
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float const* s = src.row<float const>(y) + std::ptrdiff_t(b.x0 - src.dod.x0) * 4;
        float* o = out.row<float>(y) + std::ptrdiff_t(b.x0 - out.dod.x0) * 4;
        tintRow<M, Keep, Restore>(g, cs, sn, divide, s, o, b.x0, b.width(), y);
    });
}

template <int M>
void renderMode(Gradient const& g, Image const& src, bool divide, Image& out) {
    geltint::withCorrections(g.corrections.x, g.corrections.y, [&](auto keep, auto restore) {
        renderRows<M, decltype(keep)::value, decltype(restore)::value>(g, src, divide, out);
    });
}

// The UI: "spot.enable" switches the rest of the spot group and its on-screen control; "exposure"
// is enabled in every mode but "Normal" (a stored exposure still applies there).
class UiDef : public ScopedUiDefinition {
public:
    UiDef() : ScopedUiDefinition(kSpot, ID("spotGrad"), true) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kMode) ctx.update(kExposure);
        ScopedUiDefinition::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id == kExposure) ctx.setEnabled(kExposure, ParamHelper::getEnum(ctx.getValue(kMode), tintModeItems()) != 0);
        ScopedUiDefinition::update(id, ctx);
    }
};

class RadialTintOperator : public kit::Op<RadialTintOperator, Params> {
public:
    static constexpr char kName[] = "radialTint";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("grad", PortDef::alpha(String("Gradient"))),
        kit::output("spot", PortDef::alpha(String("Spot"))),
        kit::param("mode",
                   kit::menu(Mode::Normal, tintModeItems(), ParamDef::kFlag_ReportChanges).setLabel("Tint Mode"),
                   &Params::mode),
        colorGroup("color1", "Color 1", &Params::color1, &Params::opacity1),
        colorGroup("color2", "Color 2", &Params::color2, &Params::opacity2),
        colorGroup("color3", "Color 3", &Params::color3, &Params::opacity3),
        colorGroup("color4", "Color 4", &Params::color4, &Params::opacity4),
        kit::group("grad", "Radial Grad"),
        kit::param("position", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::position),
        kit::param(
            "size",
            ParamDef(100.0f, 50.0f, 500.0f).setLabel("Size").setHint("percent of the frame the corners' box spans"),
            &Params::size),
        kit::param("rotation", ParamDef::angle(0.0f).setLabel("Rotation"), &Params::rotation),
        kit::param(
            "aspect",
            ParamDef(0.0f, -100.0f, 100.0f).setLabel("Aspect").setHint("stretches the box's width by value / 200 + 1"),
            &Params::aspect),
        kit::endGroup(),
        tints::gelHighlightRows<Params>(),
        kit::group("spot", "Spot"),
        kit::param("spot.enable", ParamDef::boolean(false).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::spot),
        kit::children(),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        composite_.init(ctx);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx) { spot_.forward(ctx, invertedSpot()); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        in.prepare(kit::kInputId, out);
        if (p.spot || output == kSpot) {
            spot_(in).prepareCopyOp(kit::kOutputId, out);
            composite_(in).prepareCopyOp(kit::kOutputId, out);
        }
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (output == kSpot) return spot_(in).run(ctx);
        Params const p = params(in);
        Engine* const ready = evalSource(in, ctx);
        if (!ready) return false;  // no input, no output
        Engine& engine = *ready;
        tints::Source const source = tints::tintSource(engine, ctx.image);
        bool const gradOnly = output == kGrad;
        ImagePtr matte;
        if (p.spot && !gradOnly) {
            spot_(in).run(ctx);
            matte = engine.ready(ctx.image);
        }
        Gradient const g = gradient(p, ctx.output, gradOnly);
        ImagePtr const out = tints::makeOutput(engine, ctx, source, source.image->dod);
        if (!out->dod.isEmpty()) {
            if (engine.type() == Engine::kType_OpenCL)
                ocl::Kernel::Runner(kit::kernel(kName, engine, "tints.radialTint"))
                    .args(*source.image, *out, g.centre, g.size, g.corrections, g.c[0], g.c[1], g.c[2], g.c[3], g.mode)
                    .execute(out->dod);
            else
                render(g, *source.image, source.divide, *out);
        }
        if (!matte) return true;
        composite_(in)
            .input(ID("foreground"), out)
            .input(ID("background"), source.straightened(engine))
            .input(ID("matte"), matte)
            .run(ctx);
        return true;
    }

private:
    static Gradient gradient(Params const& p, OutputContext const& out, bool gradOnly) {
        Gradient g;
        Pixel c[4] = {tints::withOpacity(p.color1, p.opacity1), tints::withOpacity(p.color2, p.opacity2),
                      tints::withOpacity(p.color3, p.opacity3), tints::withOpacity(p.color4, p.opacity4)};
        float angle = -p.rotation;
        if (out.origin == 1) {  // rows from the bottom: the corners mirrored, the turn reversed
            std::swap(c[0], c[3]);
            std::swap(c[1], c[2]);
            angle = p.rotation;
        }
        float const w = float(out.size.width), h = float(out.size.height), s = p.size / 100.0f, a = p.aspect / 200.0f + 1.0f;
        g.centre = Pixel{(p.position.x + 0.5f) * w, (p.position.y + 0.5f) * h, angle * 3.1415927f / 180.0f, 1.0f};
        g.size = Point2D{s * a * w, s * h};
        g.corrections = gradOnly ? Point2D{0, 0} : Point2D{p.highlights / 100.0f, p.exposure / 100.0f};
        for (int i = 0; i < 4; ++i) {
            g.c[i] = c[i];
            if (gradOnly) g.c[i].a = 1.0f;
        }
        g.mode = gradOnly ? -1 : int(p.mode);
        return g;
    }

    static void render(Gradient const& g, Image const& src, bool divide, Image& out) {
        kit::pixels::channelsOf(kName, src, out.dod);
        switch (g.mode) {
        case -1: renderRows<-1, false, false>(g, src, divide, out); break;
        case kTint_Normal: renderMode<kTint_Normal>(g, src, divide, out); break;
        case kTint_Tint: renderMode<kTint_Tint>(g, src, divide, out); break;
        case kTint_Hue: renderMode<kTint_Hue>(g, src, divide, out); break;
        case kTint_Lighten: renderMode<kTint_Lighten>(g, src, divide, out); break;
        default: renderMode<kTint_Darken>(g, src, divide, out); break;
        }
    }

    kit::Child<ops::SpotGrad> spot_{"spot"};  // the user's under "spot.", inverted by default
    kit::Child<ops::Composite> composite_;
};

kit::Registration<RadialTintOperator> const registration("Radial Tint", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_radialTint
