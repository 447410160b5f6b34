// "colorSuppress": removes blue- or green-screen spill. Per pixel, on the values as stored (no
// premultiplying or straightening), with amt = "amount" / 100, r = "range" / 100,
// e = "edge" / 100 and the suppress colour k = amt x "color" (its alpha unused) with
// k.a = e x (k.r + k.g + k.b) / 3:
//   spill  s = clamp(B + r - G, 0, 1) for "Blue", clamp(G + r - R, 0, 1) for "Green";
//   colour C' = C - s k + k.a (1 - alpha) on red, green and blue (the edge lift raises
//          semi-transparent pixels by a grey); alpha is kept; nothing is clamped.
// With the defaults (pure blue, amount 100, range 0) blue is held to green: B' = min(B, G) while
// B - G <= 1. An amount of 0 hands the input on untouched. Choosing a screen in "suppress" resets
// "color" to that screen's primary. "edge" belongs to hosts that report capability bit 0 (the
// package's own does); for any other host it is hidden and counts as 0.
//
// Regions: the request within the input's data box. Every layout is read as a kernel reads it.
// Engines: the CPU rows and the kernel "taveno.suppress" compute the same values (1e-6).
#include "framework/Caps.h"
#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "ops/matte/colorSuppress.h"

namespace fxx::op_colorSuppress {
namespace {
using Screen = ops::ColorSuppress::Screen;

StringList const& screenItems() {
    static StringList const items{String("Blue"), String("Green")};
    return items;
}

using Params = ops::ColorSuppress::Params;

// Whether the host offers the edge lift: HostCap::Bit0 (no host, such as a parent without one,
// counts as the package's own host, which has it).
bool edgeOffered(Host const* host) { return !host || hostHas(host, HostCap::Bit0); }

ParamDef edgeFor(ParamDef def, Host const* host) {
    if (!edgeOffered(host)) def.addFlags(ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal);
    return def;
}

inline float clamp01(float v) { return std::min(std::max(0.0f, v), 1.0f); }

class ColorSuppressOperator : public kit::Filter<ColorSuppressOperator, Params> {
public:
    static constexpr auto& kName = ops::ColorSuppress::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("suppress", kit::menu(Screen::Blue, screenItems(), ParamDef::kFlag_ReportChanges).setLabel("Suppress"),
                   &Params::suppress),
        kit::param("color", ParamDef(Pixel{0.0f, 0.0f, 1.0f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param("amount", ParamDef(100.0, 0.0, 200.0).setLabel("Amount"), &Params::amount),
        kit::param("range", ParamDef(0.0, 0.0, 30.0).setLabel("Range"), &Params::range),
        kit::perHost(kit::param("edge", ParamDef(0.0, 0.0, 100.0).setLabel("Edge"), &Params::edge), edgeFor),
    };

    // "suppress" resets "color" to the screen's primary.
    UiDefinition const* uiDef() const override {
        using F = kit::Fields<ColorSuppressOperator>;
        static kit::UiRules const ui{{}, {{F::id(&Params::suppress), [](UiDefinition::ChangeContext const& c) {
                                               bool const blue = F::get(c, &Params::suppress) == Screen::Blue;
                                               F::set(c, &Params::color, blue ? Pixel{0.0f, 0.0f, 1.0f, 1.0f}
                                                                              : Pixel{0.0f, 1.0f, 0.0f, 1.0f});
                                           }}}};
        return &ui;
    }

    bool identity(Params const& p, OutputContext const&) const { return p.amount / 100.0f == 0.0f; }

    void render(kit::Frame<Params> const& f) const {
        float const amt = f.p.amount / 100.0f, r = f.p.range / 100.0f;
        float const e = edgeOffered(f.output().host) ? f.p.edge / 100.0f : 0.0f;
        Pixel const k{amt * f.p.color.r, amt * f.p.color.g, amt * f.p.color.b, 0.0f};
        Pixel const suppress{k.r, k.g, k.b, e * (k.r + k.g + k.b) / 3.0f};
        auto rows = [&](auto spill) {
            kit::mapPixels(kName, f, "taveno.suppress", [&suppress, spill](Pixel const& p) {
                float const s = spill(p), lift = suppress.a * (1.0f - p.a);
                return Pixel{p.r - s * suppress.r + lift, p.g - s * suppress.g + lift, p.b - s * suppress.b + lift, p.a};
            }, suppress, r, int(f.p.suppress));
        };
        if (f.p.suppress == Screen::Blue)
            rows([r](Pixel const& p) { return clamp01(p.b + r - p.g); });
        else
            rows([r](Pixel const& p) { return clamp01(p.g + r - p.r); });
    }
};

kit::Registration<ColorSuppressOperator> const registration("Color Suppress", caps::kBlock);

}  // namespace
}  // namespace fxx::op_colorSuppress
