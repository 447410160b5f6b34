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
// Regions: the request within the input's data box, no margin (each image addressed through its
// own data box); a request that misses the input gives an empty output. Engines: the kernel
// "lorrik.flashing" and the CPU rows take the same single-precision steps (within 1e-5).
#include <string>

#include "effects/filmstyle/PhotographicFilters.h"
#include "framework/Composite.h"
#include "framework/PixelMap.h"
#include "framework/UiDefinition.h"
#include "ops/colour/colorEngine.h"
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
    rows.push_back(kit::param((g + "brightness").c_str(), ParamDef(gain, 0.0, 100.0).setLabel("Brightness"), gainField));
    rows.push_back(kit::param((g + "preset").c_str(),
                              ParamDef(std::uint32_t(0), photographicMenu(), ParamDef::kFlag_ReportChanges).setLabel("Presets")));
    rows.push_back(kit::param((g + "color").c_str(), ParamDef::color(color).setLabel("Color"), colorField));
    rows.push_back(kit::param((g + "position").c_str(), ParamDef(position, 0.0, 100.0).setLabel("Position"), positionField));
    rows.push_back(kit::param((g + "range").c_str(), ParamDef(80.0, 0.0, 100.0).setLabel("Range"), rangeField));
    rows.push_back(kit::endGroup());
    return rows;
}

// The per-pixel rule of a render.
struct Flash {
    float sp, sw, hp, hw;  // the bands' positions and widths
    Pixel sc, hc;          // the lift and the pull

    explicit Flash(Params const& p)
        : sp(p.shadowPosition / 100.0f),
          sw(p.shadowRange / 50.0f),
          hp(p.highlightPosition / 100.0f),
          hw(p.highlightRange / 50.0f) {
        float const s = p.shadowGain / 100.0f, h = p.highlightGain / 100.0f;
        Pixel const& c = p.shadowColor;
        Pixel const& k = p.highlightColor;
        sc = Pixel{c.r * s, c.g * s, c.b * s, c.a * s};
        hc = Pixel{(1.0f - k.r) * h, (1.0f - k.g) * h, (1.0f - k.b) * h, (1.0f - k.a) * h};
    }

    Pixel operator()(Pixel const& p) const {
        float const l = kit::luminance(p);
        float const sv = colorengine::smhCurve(sp, sw, l);
        float const hv = colorengine::smhCurve(hp, hw, l);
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
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;  // the bands weigh straight colour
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
        Flash const f(p);
        kit::ImagePtr const out = s.engine.create(kit::outputDescriptor(*s.src, s.box), Image::kType_Engine);
        s.ctx.image = out;
        kit::mapPixels(kName, s.engine, *s.src, *out, s.box, "lorrik.flashing", f, f.sp, f.sw, f.sc, f.hp, f.hw, f.hc);
    }

private:
    kit::Child<ops::Extract> extract_;
};

kit::Registration<FlashingOperator> const registration("Flashing", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flashing
