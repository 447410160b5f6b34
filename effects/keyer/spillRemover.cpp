// "spillRemover": takes the colour cast of a green, blue or red screen off the foreground, on
// straight colour. Two methods ("removalMethod"):
//   Channel Limit: with s the screen's channel and d, e the other two (green: G; R, B; blue: B; G,
//     R; red: R; G, B), D the larger of d and e unless "biasFixedChannel" keeps their order and E
//     the other: s' = mix(P, min(P, mix(E, D, bias)), amount); the rest copied.
//   Classic Solstice: pixels of alpha <= 0.0001 keep their colour at alpha 0; otherwise the screen
//     colour K is unmixed, u = clamp((pixel - (1 - a) K) / a, 0, 1), and above alpha 25/255 the
//     channel that dominates K (order: R; G, B / G; R, B / B; R, G, as top; c2, c1) becomes
//     min(top, (1 - toneMix) min(c1, c2) + ratio c1 + toneMix max(c1 - c2, 0) + toneRange
//     max(c2 - c1, 0)); out = mix(pixel, u, amount), alpha min(a, 1).
// mix(a, b, t) = a + (b - a) t. "screenType" 3 (set only by a parent) takes the screen from
// "backgroundColor", as the classic method always does: red when R is the largest, else green when
// G is, else blue. A "removalMethod" other than Classic Solstice is the channel limit.
//
// Per-pixel on both engines (program "spillRemover"), CPU = OpenCL within 1e-5.
#include <algorithm>

#include "effects/keyer/spillRemover.h"
#include "framework/PixelMap.h"
#include "framework/UiRules.h"

namespace fxx::op_spillRemover {
namespace {

using Params = ops::SpillRemover::Params;
using Method = ops::SpillRemover::Method;

constexpr std::int32_t kAutomatic = ops::SpillRemover::kAutomatic;

ID const kRemovalMethod("removalMethod"), kScreenType("screenType");

float mixOf(float a, float b, float t) { return a + (b - a) * t; }

// The channel that dominates a colour, ties to R and then G.
int dominant(Pixel const& k) {
    if (k.r >= k.g && k.r >= k.b) return 0;
    return k.g >= k.b ? 1 : 2;
}

// The screen index (0 green, 1 blue, 2 red) of a colour.
std::int32_t screenOf(Pixel const& k) {
    int const d = dominant(k);
    return d == 0 ? 2 : d == 1 ? 0 : 1;
}

float& channel(Pixel& p, int c) { return c == 0 ? p.r : c == 1 ? p.g : p.b; }

struct ChannelLimit {
    int s, d, e;
    float bias, amount;
    bool fixed;

    Pixel operator()(Pixel p) const {
        float const P = channel(p, s);
        float D = channel(p, d), E = channel(p, e);
        if (!fixed && D < E) std::swap(D, E);
        channel(p, s) = mixOf(P, std::min(P, mixOf(E, D, bias)), amount);
        return p;
    }
};

struct Classic {
    Pixel screen;
    float ratio, toneMix, toneRange, amount;
    int k0, k1, k2;

    Pixel operator()(Pixel p) const {
        float const a = p.a;
        if (a <= 0.0001f) return Pixel{p.r, p.g, p.b, 0.0f};
        Pixel u{std::clamp((p.r - (1.0f - a) * screen.r) / a, 0.0f, 1.0f),
                std::clamp((p.g - (1.0f - a) * screen.g) / a, 0.0f, 1.0f),
                std::clamp((p.b - (1.0f - a) * screen.b) / a, 0.0f, 1.0f), 0.0f};
        if (a > 25.0f / 255.0f) {
            float const top = channel(u, k0), c2 = channel(u, k1), c1 = channel(u, k2);
            float const v = (1.0f - toneMix) * std::min(c1, c2) + ratio * c1 + toneMix * std::max(c1 - c2, 0.0f) +
                            toneRange * std::max(c2 - c1, 0.0f);
            channel(u, k0) = std::min(top, v);
        }
        return Pixel{mixOf(p.r, u.r, amount), mixOf(p.g, u.g, amount), mixOf(p.b, u.b, amount), std::min(a, 1.0f)};
    }
};

class SpillRemoverOperator : public kit::Filter<SpillRemoverOperator, Params> {
public:
    static constexpr auto& kName = ops::SpillRemover::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Amount"), &Params::amount),
        kit::menuOr(
            "removalMethod",
            kit::menu(Method::ChannelLimit, {"Channel Limit", "Classic Solstice"}, ParamDef::kFlag_ReportChanges)
                .setLabel("Spill Replace Mode"),
            &Params::removalMethod, Method::ChannelLimit),
        // Read as a number: a parent may ask for the automatic screen, outside the menu.
        kit::param("screenType", kit::menu(ops::SpillRemover::kGreen, {"Green", "Blue", "Red"}).setLabel("Screen Type"),
                   &Params::screenType),
        kit::param("bias", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Bias"), &Params::bias),
        kit::param("biasFixedChannel", ParamDef::boolean(false).setLabel("Bias Fixed Channel"),
                   &Params::biasFixedChannel),
        kit::param("backgroundColor", ParamDef::color(Pixel{0.0f, 1.0f, 0.0f, 1.0f}).setLabel("Screen Color"),
                   &Params::backgroundColor),
        kit::param("ratio", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Spill Ratio"), &Params::ratio),
        kit::param("toneMix", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Spill Tone Mix"), &Params::toneMix),
        kit::param("toneRange", ParamDef(150.0f, 0.0f, 250.0f).setLabel("Spill Tone Range"), &Params::toneRange),
    };

    // The channel limit's settings for the channel limit, the classic's for the classic; the screen
    // colour also when the screen type asks for it.
    UiDefinition const* uiDef() const override {
        static auto const classic = [](UiDefinition::UpdateContext const& c) { return c.getValue(kRemovalMethod).toInt() != 0; };
        static auto const limit = [](UiDefinition::UpdateContext const& c) { return !classic(c); };
        static kit::UiRules const ui{
            {kScreenType, {kRemovalMethod}, limit},
            {ID("bias"), {kRemovalMethod}, limit},
            {ID("biasFixedChannel"), {kRemovalMethod}, limit},
            {ID("ratio"), {kRemovalMethod}, classic},
            {ID("toneMix"), {kRemovalMethod}, classic},
            {ID("toneRange"), {kRemovalMethod}, classic},
            {ID("backgroundColor"), {kRemovalMethod, kScreenType}, [](UiDefinition::UpdateContext const& c) {
                 return classic(c) || c.getValue(kScreenType).toInt() == kAutomatic;
             }},
        };
        return &ui;
    }

    void render(kit::Frame<Params> const& f) const {
        Params const& p = f.p;
        if (p.screenType < 0 || p.screenType > kAutomatic)
            fail("screenType " + std::to_string(p.screenType) + " is none of Green, Blue, Red and automatic (3)");
        float const amount = p.amount / 100.0f;
        if (p.removalMethod == Method::Classic) {
            int const k0 = dominant(p.backgroundColor);
            Classic const rule{p.backgroundColor, p.ratio / 100.0f, p.toneMix / 100.0f, p.toneRange / 100.0f - 1.0f,
                               amount, k0, k0 == 0 ? 1 : 0, k0 == 2 ? 1 : 2};
            if (f.ocl())
                ocl::Kernel::Runner(kit::kernel(kName, f.engine, "spillRemover.classic"))
                    .args(f.out, f.src, rule.screen, rule.ratio, rule.toneMix, rule.toneRange, amount)
                    .executePadded(f.box);
            else
                kit::mapPixels(kName, *f.src, *f.out, f.box, rule);
            return;
        }
        std::int32_t const screen = p.screenType == kAutomatic ? screenOf(p.backgroundColor) : p.screenType;
        static constexpr int kChannels[3][3] = {{1, 0, 2}, {2, 1, 0}, {0, 1, 2}};
        ChannelLimit const rule{kChannels[screen][0], kChannels[screen][1], kChannels[screen][2], p.bias / 100.0f,
                                amount, p.biasFixedChannel};
        if (f.ocl())
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "spillRemover.channelLimit"))
                .args(f.out, f.src, screen, rule.bias, int(rule.fixed), amount)
                .executePadded(f.box);
        else
            kit::mapPixels(kName, *f.src, *f.out, f.box, rule);
    }
};

kit::Registration<SpillRemoverOperator> const registration("Spill Remover", caps::kEngines);

}  // namespace
}  // namespace fxx::op_spillRemover
