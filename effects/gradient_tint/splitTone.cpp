// "splitTone" (the effect "Split Tone"): shadows, midtones and highlights tinted separately. Each
// band has a colour, an opacity, a position p = "position" / 100 and a width r = "range" / 50; its
// window over the source luma L0 is smh(p, r, L0) (colorengine::smhCurve: 1 at p, falling smoothly
// to 0 at p -/+ 0.6666 r; a range of 0 is the step that is 1 only at p). Per pixel P of the
// straightened source, T = P, then for shadows, midtones and highlights in turn, when the band's
// opacity o is not 0:
//
//   v = smh(p, r, L0) o,   T = T (1 - v) + K T v
//
// then the gel's highlights and luma restoring against P (ops/colour/GelTint.h) with
// "highlights" / 100 and "exposure" / 100; alpha P's.
//
// The outputs "shadows", "midtones" and "highlights" are each band's window as a matte, made by the
// "extract" building block from the input as evaluated, without the band's opacity.
//
// Regions: the output covers the request within the source's data box; nothing is read around it.
// Engines: the CPU rows and the kernel "tints.splitTone" take the same steps (within 1e-5).
#include "ops/colour/Tints.h"
#include "framework/BandWeight.h"
#include "framework/Child.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "ops/colour/GelTint.h"
#include "ops/matte/extract.h"

namespace fxx::op_splitTone {
namespace {

using kit::ImagePtr;

struct Band {
    float opacity = 0;
    Pixel color;
    float position = 0;
    float range = 80;
};

struct Params {
    Band shadows{0, Pixel{1.0f, 153.0f / 255.0f, 99.0f / 255.0f, 1.0f}, 0, 80};
    Band midtones{0, Pixel{1.0f, 1.0f, 0.5f, 1.0f}, 50, 40};
    Band highlights{0, Pixel{1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 1.0f}, 100, 80};
    float keep = 50;
    float exposure = 0;
};

// A band's group: its opacity, colour, position and range under "<group>.".
kit::Bundle<Params> bandGroup(char const* group, char const* label, Band Params::*band) {
    std::string const id(group);
    Band const d = Params{}.*band;
    auto field = [band](float Band::*f) {
        return [band, f](Params& p, Value const& v, ParamDef const&, char const*) { (p.*band).*f = kit::detail::readFloat(v); };
    };
    auto row = [&](char const* name, ParamDef def, float Band::*f) {
        kit::Row<Params> r(kit::param((id + "." + name).c_str(), std::move(def)));
        r.read = field(f);
        return r;
    };
    kit::Row<Params> color(kit::param((id + ".color").c_str(), ParamDef::color(d.color).setLabel("Color")));
    color.read = [band](Params& p, Value const& v, ParamDef const&, char const*) { (p.*band).color = v.toPixel(); };
    return {kit::group(group, label),
            row("opacity",
                ParamDef(double(d.opacity), 0.0, 100.0)
                    .setLabel("Opacity")
                    .setHint("percent strength of the band's tint"),
                &Band::opacity),
            color,
            row("position",
                ParamDef(double(d.position), 0.0, 100.0)
                    .setLabel("Position")
                    .setHint("percent luma where the band weighs most"),
                &Band::position),
            row("range",
                ParamDef(double(d.range), 0.0, 100.0)
                    .setLabel("Range")
                    .setHint("the band's width: its weight falls from 1 at the position to 0 at 1.33 x value percent "
                             "either side"),
                &Band::range),
            kit::endGroup()};
}

// A band as the rows and the kernel take it: the colour with its opacity fraction, and (p, r).
struct BandRule {
    Pixel color;
    Point2D window;
};

BandRule ruleOf(Band const& b) { return {tints::withOpacity(b.color, b.opacity), Point2D{b.position / 100.0f, b.range / 50.0f}}; }

[[gnu::always_inline]] inline Pixel applyBand(Pixel const& t, Pixel const& color, kit::BandWeight const& w, float l0) {
    if (color.a == 0.0f) return t;
    using namespace kit::pixelmath;
    float const v = w(l0) * color.a;
    return t * (1.0f - v) + color * t * v;
}

// applyBand on eight pixels, operation for operation (the same bits); alpha is left to the caller.
[[gnu::always_inline]] inline void applyBands(kit::lanes::Quad& t, Pixel const& color, kit::lanes::Window const& w,
                                              kit::lanes::Floats const& l0) {
    if (color.a == 0.0f) return;
    kit::lanes::Floats v;
    w(l0, v);
    v = v * color.a;
    t.r = t.r * (1.0f - v) + (color.r * t.r) * v;
    t.g = t.g * (1.0f - v) + (color.g * t.g) * v;
    t.b = t.b * (1.0f - v) + (color.b * t.b) * v;
}

class SplitToneOperator : public kit::Op<SplitToneOperator, Params> {
public:
    static constexpr char kName[] = "splitTone";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("shadows", PortDef::alpha(String("Shadows"))),
        kit::output("midtones", PortDef::alpha(String("Midtones"))),
        kit::output("highlights", PortDef::alpha(String("Highlights"))),
        bandGroup("shadows", "Shadows", &Params::shadows),
        bandGroup("midtones", "Midtones", &Params::midtones),
        bandGroup("highlights", "Highlights", &Params::highlights),
        kit::param("highlights",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Preserve Highlights")
                       .setHint("percent of the original colour handed back in proportion to its brightness: none at "
                                "black, all at white"),
                   &Params::keep),
        kit::param("exposure",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Exposure Compensation")
                       .setHint("percent of the luma the tint takes away given back"),
                   &Params::exposure),
    };

    bool init(InitContext& ctx) override {
        extract_.init(ctx);
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (!(output == kit::kOutputId)) extract_(in).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        if (!(output == kit::kOutputId)) {
            Band const& b = output == ID("shadows") ? p.shadows : output == ID("midtones") ? p.midtones : p.highlights;
            extract_({.position = b.position, .range = b.range}).input(ctx.image).run(ctx);
            return true;
        }
        Engine& engine = tints::engineOf(kName, ctx);
        tints::Source const source = tints::tintSource(engine, ctx.image);
        ImagePtr const out = tints::makeOutput(engine, ctx, source, source.image->dod);
        BandRule const s = ruleOf(p.shadows), m = ruleOf(p.midtones), h = ruleOf(p.highlights);
        float const keep = p.keep / 100.0f, x = p.exposure / 100.0f;
        geltint::withCorrections(keep, x, [&](auto keeps, auto restores) {
            constexpr bool kKeeps = decltype(keeps)::value, kRestores = decltype(restores)::value;
            auto const one = [=, ws = kit::BandWeight(s.window), wm = kit::BandWeight(m.window), wh = kit::BandWeight(h.window),
                              divide = source.divide](Pixel q) {
                q = tints::pixel(divide, q);
                float const l0 = kit::luminance(q);
                Pixel t = applyBand(applyBand(applyBand(q, s.color, ws, l0), m.color, wm, l0), h.color, wh, l0);
                if constexpr (kKeeps) t = geltint::keepHighlights(q, t, l0, keep);
                if constexpr (kRestores) t = geltint::restoreLuma(t, l0, x);
                t.a = q.a;
                return t;
            };
            if (engine.type() == Engine::kType_OpenCL)
                return kit::mapPixels(kName, engine, *source.image, *out, out->dod, "tints.splitTone", one, s.color,
                                      s.window, m.color, m.window, h.color, h.window, keep, x);
            // Eight pixels at a time, the one-pixel rule's steps in the same order: the same bits.
            kit::lanes::mapQuads(
                kName, *source.image, *out, out->dod,
                [=, ws = kit::lanes::Window(s.window.x, s.window.y), wm = kit::lanes::Window(m.window.x, m.window.y),
                 wh = kit::lanes::Window(h.window.x, h.window.y),
                 divide = source.divide](kit::lanes::Quad const& in, kit::lanes::Quad& t) LANES_INLINE {
                    kit::lanes::Quad q = in;
                    if (divide) kit::lanes::straighten(q);
                    kit::lanes::Floats l0;
                    kit::lanes::luminance(q, l0);
                    t = q;
                    applyBands(t, s.color, ws, l0);
                    applyBands(t, m.color, wm, l0);
                    applyBands(t, h.color, wh, l0);
                    if constexpr (kKeeps) geltint::lanes::keepHighlights(q, t, l0, keep);
                    if constexpr (kRestores) geltint::lanes::restoreLuma(t, l0, x);
                    t.a = q.a;
                },
                one);
        });
        return true;
    }

private:
    kit::Child<ops::Extract> extract_;  // the band windows, from the input as evaluated
};

kit::Registration<SplitToneOperator> const registration("Split Tone", caps::kEngines | Cap::Tag26);

}  // namespace
}  // namespace fxx::op_splitTone
