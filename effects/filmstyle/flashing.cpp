// "flashing", the Flashing: film pre-exposed to light. The dark tones are lifted, tinted by one
// colour, and the bright tones pulled down through the complement of another, each weighted by a
// smooth band of luminance. Per group ("shadows", "highlights") a band holds the gain
// ("brightness" / 100), the colour, the position ("position" / 100) and the width ("range" / 50).
// On the straightened pixel p:
//
//   L  = 0.299 r + 0.587 g + 0.114 b, clamped to [0, 1] for the weights only
//   sv = w(shadow position, shadow width, L),  hv = w(highlight position, highlight width, L)
//   sc = shadow colour x shadow gain,  hc = (1 - highlight colour) x highlight gain
//   out.rgb = p.rgb + p.rgb sc sv - p.rgb hc hv,   out.a = p.a
//
// with the band weight w of colorengine::smhCurve (1 at the position, falling smoothly to 0 at
// position -/+ 0.6666 width). A band of width 0 weighs 1 exactly at its position and 0 elsewhere
// (a chosen value: the smoothstep there is 0 / 0). At the defaults a near-black pixel grows by
// almost half and black stays black. Both gains 0 hand the input on untouched.
//
// The outputs "shadows" and "highlights" are a band's weight as a matte: the "extract" building
// block at position x 100 and width x 50 (its luminance window is the same band), from the input
// as evaluated. Each group's "Presets" menu sets its colour from the photographic filter presets
// (PhotographicFilters.h); "Custom" leaves it.
//
// The input is taken as it comes and straightened in the same pass (effects/color/StraightPixels.h);
// the output is marked straight.
//
// Regions: the request within the input's data box, no margin (each image addressed through its
// own data box); a request that misses the input gives an empty output. Engines: the kernel
// "lorrik.flashing" and the CPU rows take the same single-precision steps (within 1e-5).
#include <string>

#include "effects/color/StraightPixels.h"
#include "effects/filmstyle/PhotographicFilters.h"
#include "effects/filmstyle/StraightQuads.h"
#include "framework/BandWeight.h"
#include "framework/Composite.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "framework/UiDefinition.h"
#include "ops/matte/extract.h"

namespace fxx::op_flashing {
namespace {

struct Params {
    float shadowGain = 50, shadowPosition = 0, shadowRange = 80;
    Pixel shadowColor{1, 1, 1, 1};
    float highlightGain = 0, highlightPosition = 100, highlightRange = 80;
    Pixel highlightColor{0, 0, 0, 0};
};

ID const kShadows("shadows", -1, true);
ID const kHighlights("highlights", -1, true);

// A tone group's rows: the gain, the preset menu, the colour and the band.
kit::Bundle<Params> group(char const* id, char const* label, double gain, Pixel color, double position, float Params::*gainField,
                          Pixel Params::*colorField, float Params::*positionField, float Params::*rangeField) {
    std::string const g = std::string(id) + ".";
    kit::Bundle<Params> rows;
    rows.push_back(kit::group(id, label));
    rows.push_back(kit::param(
        (g + "brightness").c_str(),
        ParamDef(gain, 0.0, 100.0)
            .setLabel("Brightness")
            .setHint(
                "percent gain of the band: the shadows lifted by its colour, the highlights lowered by its complement"),
        gainField));
    rows.push_back(kit::param((g + "preset").c_str(),
                              ParamDef(std::uint32_t(0), photographicMenu(), ParamDef::kFlag_ReportChanges).setLabel("Presets")));
    rows.push_back(kit::param((g + "color").c_str(), ParamDef::color(color).setLabel("Color"), colorField));
    rows.push_back(kit::param(
        (g + "position").c_str(),
        ParamDef(position, 0.0, 100.0).setLabel("Position").setHint("percent luminance where the band weighs most"),
        positionField));
    rows.push_back(kit::param(
        (g + "range").c_str(),
        ParamDef(80.0, 0.0, 100.0)
            .setLabel("Range")
            .setHint(
                "the band's width: its weight falls from 1 at the position to 0 at 1.33 x value percent either side"),
        rangeField));
    rows.push_back(kit::endGroup());
    return rows;
}

// The per-pixel rule of a render. The band weights are colorengine::smhCurve (the kernels'), with
// what depends only on the band worked out once (kit::BandWeight, the same values to the bit).
struct Flash {
    float sp, sw, hp, hw;  // the bands' positions and widths
    Pixel sc, hc;          // the lift and the pull
    kit::BandWeight shadows, highlights;
    bool premultiplied;    // the source: straightened first

    Flash(Params const& p, bool premultiplied)
        : sp(p.shadowPosition / 100.0f),
          sw(p.shadowRange / 50.0f),
          hp(p.highlightPosition / 100.0f),
          hw(p.highlightRange / 50.0f),
          shadows(sp, sw),
          highlights(hp, hw),
          premultiplied(premultiplied) {
        float const s = p.shadowGain / 100.0f, h = p.highlightGain / 100.0f;
        Pixel const& c = p.shadowColor;
        Pixel const& k = p.highlightColor;
        sc = Pixel{c.r * s, c.g * s, c.b * s, c.a * s};
        hc = Pixel{(1.0f - k.r) * h, (1.0f - k.g) * h, (1.0f - k.b) * h, (1.0f - k.a) * h};
    }

    [[gnu::always_inline]] Pixel operator()(Pixel p) const {
        if (premultiplied) p = color::straightened(p);
        float const l = kit::luminance(p);
        float const sv = shadows(l);
        float const hv = highlights(l);
        return Pixel{p.r + p.r * sc.r * sv - p.r * hc.r * hv, p.g + p.g * sc.g * sv - p.g * hc.g * hv,
                     p.b + p.b * sc.b * sv - p.b * hc.b * hv, p.a};
    }
};

// A preset choice sets its group's colour; "Custom" and values naming no filter change nothing,
// and the change the reaction makes itself is not reacted to.
class UiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        static thread_local int depth = 0;
        if (depth++ == 0 && id.suffix() == ID("preset")) {
            Pixel color;
            if (photographicColor(ParamHelper::getEnum(ctx.getValue(id), photographicMenu()), color))
                ctx.setValue(ID(id.base(), ID("color")), Value(color));
        }
        --depth;
    }
    void update(ID const&, UpdateContext const&) const override {}
};

class FlashingOperator : public kit::Composite<FlashingOperator, Params> {
public:
    static constexpr char kName[] = "flashing";
    // The bands weigh straight colour: straightened in the pass itself (the mattes take the input as
    // it came).
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("shadows", PortDef::alpha(String("Shadows"))),
        kit::output("highlights", PortDef::alpha(String("Highlights"))),
        group("shadows", "Shadows", 50.0, Pixel{1, 1, 1, 1}, 0.0, &Params::shadowGain, &Params::shadowColor,
              &Params::shadowPosition, &Params::shadowRange),
        group("highlights", "Highlights", 0.0, Pixel{0, 0, 0, 0}, 100.0, &Params::highlightGain, &Params::highlightColor,
              &Params::highlightPosition, &Params::highlightRange),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, extract_);  // nothing of it reaches the host
        return Composite::init(ctx);
    }

    // Both gains 0 hand "output" on; the band mattes are made all the same.
    bool handOn(Params const& p, ID const& output) const {
        return output != kShadows && output != kHighlights && p.shadowGain / 100.0f == 0.0f && p.highlightGain / 100.0f == 0.0f;
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        if (s.output == kShadows || s.output == kHighlights) {
            bool const shadows = s.output == kShadows;
            // The band as the extract child's window: its position x 100 and width x 50 are the
            // group's own percentages, handed on as given (no rounding through the fractions).
            float const position = shadows ? p.shadowPosition : p.highlightPosition;
            float const range = shadows ? p.shadowRange : p.highlightRange;
            kit::ImagePtr const evaluated = s.ctx.image;
            extract_(s.in, {.position = position, .range = range}).input(evaluated).run(s.ctx);
            return;
        }
        Flash const f(p, color::premultiplied(*s.src));
        kit::ImagePtr const out = s.engine.create(color::straightOutput(*s.src, s.box), Image::kType_Engine);
        s.ctx.image = out;
        if (s.ocl())
            return kit::mapPixels(kName, s.engine, *s.src, *out, s.box, "lorrik.flashing", f, f.sp, f.sw, f.sc, f.hp, f.hw, f.hc,
                                  std::int32_t(f.premultiplied));
        // Eight pixels at a time, the same operations in the same order.
        kit::lanes::Window const shadows(f.sp, f.sw), highlights(f.hp, f.hw);
        kit::lanes::mapQuads(
            kName, *s.src, *out, s.box,
            [&](kit::lanes::Quad const& in, kit::lanes::Quad& o) LANES_INLINE {
                using kit::lanes::Floats;
                kit::lanes::Quad q = in;
                if (f.premultiplied) filmstyle::straighten(q);
                Floats l, sv, hv;
                kit::lanes::luminance(q, l);
                shadows(l, sv);
                highlights(l, hv);
                o.r = q.r + q.r * f.sc.r * sv - q.r * f.hc.r * hv;
                o.g = q.g + q.g * f.sc.g * sv - q.g * f.hc.g * hv;
                o.b = q.b + q.b * f.sc.b * sv - q.b * f.hc.b * hv;
                o.a = q.a;
            },
            f);
    }

private:
    kit::Child<ops::Extract> extract_;
};

kit::Registration<FlashingOperator> const registration("Flashing", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flashing
