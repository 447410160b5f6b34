// "ambientLight": a coloured ambient light on the picture. Every colour channel grows by itself
// times the light: with k = "brightness" / 100 and L = "color" x k (its alpha zeroed),
//   out.rgb = rgb + rgb L.rgb,   out.a = a,
// nothing clamped. The rule is linear, so premultiplied and straight pictures give the same result
// and the output keeps the input's alpha state. Brightness 0 hands the input on untouched.
// "preset" ("Gels") picks the colour from the lighting gels: item i >= 1 sets "color" to gel i - 1;
// "Custom" leaves it.
//
// Regions: the request within the input's data box, no margin. A band of 8-bit rows that the host
// hands is rendered from them through the same rows (kit::RowFilter, framework/ByteRows.h): the
// same bytes as the band widened, rendered and narrowed. Engines: the kernel
// "light.ambientLight" and the CPU rows take the same multiply-add (equal to the bit).
#include "imaging/Gels.h"
#include "ops/colour/LightGelUi.h"
#include "framework/ByteRows.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "framework/UiDefinition.h"

namespace fxx::op_ambientLight {
namespace {

struct Params {
    float brightness = 50;
    Pixel color{1, 1, 1, 1};
};


// The CPU rows: each channel grows by itself times the light, eight pixels at a time and the rest
// of a row one by one, the same product and sum either way (alpha's too, whose light is 0: an
// infinite alpha becomes NaN on both), so the same bits.
struct Rows {
    Pixel L;  // the light, its alpha 0

    Pixel one(Pixel p) const { return Pixel{p.r + p.r * L.r, p.g + p.g * L.g, p.b + p.b * L.b, p.a + p.a * L.a}; }
    [[gnu::always_inline]] void eight(kit::lanes::Quad const& p, kit::lanes::Quad& o) const {
        o.r = p.r + p.r * L.r;
        o.g = p.g + p.g * L.g;
        o.b = p.b + p.b * L.b;
        o.a = p.a + p.a * L.a;
    }
};

class AmbientLightOperator : public kit::RowFilter<AmbientLightOperator, Params> {
public:
    static constexpr char kName[] = "ambientLight";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // linear: any alpha state
    static constexpr bool kClipsToInput = true;
    static constexpr bool kPixelLocal = true;  // each pixel by its own rule
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param(
            "brightness",
            ParamDef(50.0, 0.0, 500.0)
                .setLabel("Brightness")
                .setHint("percent: each colour channel grows by itself times the light colour's times value / 100"),
            &Params::brightness),
        kit::param("preset",
                   ParamDef(std::uint32_t(0), lightGelMenu(), ParamDef::kFlag_ReportChanges).setLabel("Gels")),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
    };

    UiDefinition const* uiDef() const override {
        static kit::UiRules const ui{{}, {ops::lightGelRule()}};
        return &ui;
    }

    bool identity(Params const& p, OutputContext const&) const { return p.brightness / 100.0f == 0.0f; }

    // The CPU rule over runs of a row (framework/ByteRows.h), for whole renders and 8-bit bands.
    Rows rowRule(Params const& p, Image const&, OutputContext const&) const {
        float const k = p.brightness / 100.0f;
        return Rows{Pixel{p.color.r * k, p.color.g * k, p.color.b * k, 0.0f}};
    }

    void render(kit::Frame<Params> const& f) const {
        Rows const rows = rowRule(f.p, *f.src, f.output());
        if (f.ocl()) return kit::mapPixels(kName, f, "light.ambientLight", [&rows](Pixel p) { return rows.one(p); }, rows.L);
        kit::mapRows(kName, *f.src, *f.out, f.box, rows);
    }
};

kit::Registration<AmbientLightOperator> const registration("Ambient Light", caps::kEngines);

}  // namespace
}  // namespace fxx::op_ambientLight
