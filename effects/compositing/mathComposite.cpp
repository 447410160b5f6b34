// "mathComposite" (the effect "Math Composite"): the foreground combined with the background by one
// of 21 formulas, with a gain ("level"), a black clip of the foreground's colour ("blackClip") and
// the channels that take the result ("channels"). On straight colour, with f and b the pictures'
// pixels (each (0, 0, 0, 0) outside its data box), L = level / 100 and K = blackClip / 100 (0 for
// "Alpha", at most 0.9999999):
//   p = clip(f) x L        the colour values at or below K become 0, the rest (v - K) / (1 - K)
//   q = blend(p, b)        by "type" (channel and blend below); a type outside the menu: q = p
//   out = the channels the mask names from q (alpha clamped to [0, 1]), the others from f
// The channel items "RGB", "RGBA", "Alpha", "Red", "Green", "Blue" name the masks 7, 15, 8, 1, 2, 4;
// a stored value outside them (an integer out of range, a text that is no item) counts as "RGB".
//
// The table (channel, blend): the per-channel formulas blend all four channels, alpha too; "Darker
// Color" and "Lighter Color" take the whole of p or b by the lumas of p and b (a tie gives b),
// compared at half precision (ops/composite/HalfPrecision.h: the engines choose alike); "Hue" and
// "Saturation" convert through HSV with the hue a fraction of a turn, a colour of spread below
// 0.00001 having none: the hue of p (the saturation of p) with the rest of b, alpha b.a, the hue
// kept taken from its colour at half precision (HalfPrecision.h), and where that hue is missing (a
// grey p for "Hue", a grey b for "Saturation") the grey of b's value, not a red one.
// Engines: the kernel "brannel.mathComposite" and the CPU rows compute that one table (1e-5
// apart).
// Outputs: "output"; "foreground" and "background" the inputs as straight pictures.
// Regions: the output covers both pictures' data boxes united, within the request.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <utility>

#include "effects/compositing/straightLayers.h"
#include "ops/composite/HalfPrecision.h"
#include "framework/UiRules.h"

namespace fxx::op_mathComposite {
namespace {

using namespace compositing;

enum class Mode : int {
    Add, Subtract, Multiply, Screen, Difference, Darken, Lighten, Overlay, SoftLight, HardLight, VividLight,
    LinearLight, PinLight, ColorBurn, LinearBurn, DarkerColor, ColorDodge, LinearDodge, LighterColor, Hue, Saturation,
};
constexpr int kModes = 21;

StringList const& typeItems() {
    static StringList const items = [] {
        StringList list;
        for (char const* item : {"Add", "Subtract", "Multiply", "Screen", "Difference", "Darken", "Lighten", "Overlay",
                                 "Soft Light", "Hard Light", "Vivid Light", "Linear Light", "Pin Light", "Color Burn",
                                 "Linear Burn", "Darker Color", "Color Dodge", "Linear Dodge", "Lighter Color", "Hue",
                                 "Saturation"})
            list.push_back(String(item));
        return list;
    }();
    return items;
}

StringList const& channelItems() {
    static StringList const items = [] {
        StringList list;
        for (char const* item : {"RGB", "RGBA", "Alpha", "Red", "Green", "Blue"}) list.push_back(String(item));
        return list;
    }();
    return items;
}

// The channel masks of the channel items (red 0x1, green 0x2, blue 0x4, alpha 0x8).
constexpr unsigned kChannelMasks[] = {7, 15, 8, 1, 2, 4};
constexpr int kAlphaOnly = 2;

// A stored menu value as an item index: an integer as it is, a text by its item (-1 for none).
int menuIndex(Value const& v, StringList const& items) { return ParamHelper::getEnum(v, items); }

// The channel item of a stored value; a value that names none counts as "RGB".
int channelIndex(Value const& v) {
    int const k = menuIndex(v, channelItems());
    return k >= 0 && k < int(std::size(kChannelMasks)) ? k : 0;
}

// "type" and "channels" are read as stored values: a value outside the menu, which a stored
// project may hold, gives a result (the processed foreground, "RGB") instead of an error.
struct Params {
    Value type{std::uint32_t(0)};
    float level = 100.0f;
    float blackClip = 0.0f;
    Value channels{std::uint32_t(0)};
};

// ---- the CPU's formulas ----

// a when `first`, else b, as a mask over the bits (no branch).
inline float pick(bool first, float a, float b) {
    std::uint32_t const m = 0u - std::uint32_t(first);
    std::uint32_t const bits = (std::bit_cast<std::uint32_t>(a) & m) | (std::bit_cast<std::uint32_t>(b) & ~m);
    return std::bit_cast<float>(bits);
}

inline float burn(float x, float y) { return x == 0.0f ? 0.0f : std::max(1.0f - (1.0f - y) / x, 0.0f); }
inline float dodge(float x, float y) { return x == 1.0f ? 1.0f : std::min(y / (1.0f - x), 1.0f); }

// One channel of the per-channel modes (x the foreground side, y the background side).
template <Mode M>
inline float channel(float P, float Bc) {
    if constexpr (M == Mode::Add || M == Mode::LinearDodge) return Bc + P;
    else if constexpr (M == Mode::Subtract) return Bc - P;
    else if constexpr (M == Mode::Multiply) return P * Bc;
    else if constexpr (M == Mode::Screen) return std::max(std::max(P, Bc), P + Bc - P * Bc);
    else if constexpr (M == Mode::Difference) return std::fabs(Bc - P);
    else if constexpr (M == Mode::Darken) return std::min(P, Bc);
    else if constexpr (M == Mode::Lighten) return std::max(P, Bc);
    // The light modes compute both halves and pick one, so the rows do not branch on the pixels.
    else if constexpr (M == Mode::Overlay) return pick(Bc > 0.5f, 1.0f - (1.0f - 2.0f * (Bc - 0.5f)) * (1.0f - P), 2.0f * Bc * P);
    else if constexpr (M == Mode::SoftLight) return pick(P > 0.5f, 1.0f - (1.0f - Bc) * (1.0f - (P - 0.5f)), Bc * (P + 0.5f));
    else if constexpr (M == Mode::HardLight) return pick(P > 0.5f, 1.0f - (1.0f - Bc) * (1.0f - 2.0f * (P - 0.5f)), Bc * 2.0f * P);
    else if constexpr (M == Mode::VividLight) return P < 0.5f ? burn(2.0f * P, Bc) : dodge(2.0f * (P - 0.5f), Bc);
    else if constexpr (M == Mode::LinearLight)
        return std::max(std::min(P > 0.5f ? Bc + 2.0f * (P - 0.5f) : Bc + 2.0f * P - 1.0f, 1.0f), 0.0f);
    else if constexpr (M == Mode::PinLight) return P > 0.5f ? std::max(Bc, 2.0f * (P - 0.5f)) : std::min(Bc, 2.0f * P);
    else if constexpr (M == Mode::ColorBurn) return burn(P, Bc);
    else if constexpr (M == Mode::LinearBurn) return std::max(Bc + P - 1.0f, 0.0f);
    else if constexpr (M == Mode::ColorDodge) return dodge(P, Bc);
    else return P;
}

// HSV, hue a fraction of a turn; a colour whose spread is below 0.00001 has no hue (nor saturation).
struct Hsv {
    float h, s, v;
    bool hue;
};

inline Hsv toHsv(Pixel const& c) {
    float const v = std::max(std::max(c.r, c.g), c.b);
    float const d = v - std::min(std::min(c.r, c.g), c.b);
    if (d < 0.00001f) return {0.0f, 0.0f, v, false};
    float h = c.r == v ? (c.g - c.b) / d : c.g == v ? 2.0f + (c.b - c.r) / d : 4.0f + (c.r - c.g) / d;
    h *= 0.166666667f;
    return {h - std::floor(h), d / v, v, true};
}

inline Pixel fromHsv(float h, float s, float v, float alpha) {
    h = (h - std::floor(h)) * 6.0f;
    float const i = std::floor(h), t = h - i;
    float const hp = v * (1.0f - s), hq = v * (1.0f - s * t), ht = v * (1.0f - s * (1.0f - t));
    switch (int(i)) {
    case 0: return {v, ht, hp, alpha};
    case 1: return {hq, v, hp, alpha};
    case 2: return {hp, v, ht, alpha};
    case 3: return {hp, hq, v, alpha};
    case 4: return {ht, hp, v, alpha};
    default: return {v, hp, hq, alpha};
    }
}

// The blend q of the processed foreground p and the background b.
template <Mode M>
inline Pixel blend(Pixel const& p, Pixel const& b) {
    if constexpr (M == Mode::DarkerColor) return composite::halfLuma(p) < composite::halfLuma(b) ? p : b;
    else if constexpr (M == Mode::LighterColor) return composite::halfLuma(p) > composite::halfLuma(b) ? p : b;
    else if constexpr (M == Mode::Hue || M == Mode::Saturation) {
        Hsv const hp = toHsv(p), hb = toHsv(b);
        Hsv const kept = toHsv(composite::halfColour(M == Mode::Hue ? p : b));  // the hue kept
        if (!kept.hue) return {hb.v, hb.v, hb.v, b.a};
        return fromHsv(kept.h, M == Mode::Hue ? hb.s : hp.s, hb.v, b.a);
    } else {
        return Pixel{channel<M>(p.r, b.r), channel<M>(p.g, b.g), channel<M>(p.b, b.b), channel<M>(p.a, b.a)};
    }
}

struct Render {
    unsigned mask;
    float level;
    float clip;
};

template <Mode M>
void cpuRows(Image& out, Box const& box, Render const r, StraightLayer const& fg, StraightLayer const& bg) {
    kit::mapLayers(
        "mathComposite", out, box,
        [r, fs = fg.inRows, bs = bg.inRows](Pixel const& fr, Pixel const& br) {
            Pixel const f = fs ? straightPixel(fr) : fr, b = bs ? straightPixel(br) : br;
            Pixel const c = clipBlack(f, r.clip);
            Pixel const p{c.r * r.level, c.g * r.level, c.b * r.level, c.a * r.level};
            Pixel const q = blend<M>(p, b);
            return Pixel{r.mask & 1u ? q.r : f.r, r.mask & 2u ? q.g : f.g, r.mask & 4u ? q.b : f.b,
                         r.mask & 8u ? std::clamp(q.a, 0.0f, 1.0f) : f.a};
        },
        kit::pixelsOf(fg.image), kit::pixelsOf(bg.image));
}

template <int... I>
void cpuByMode(int mode, Image& out, Box const& box, Render const& r, StraightLayer const& fg, StraightLayer const& bg,
               std::integer_sequence<int, I...>) {
    // A type outside the menu leaves the processed foreground (the blend of no mode).
    if (mode < 0 || mode >= kModes) mode = kModes;
    ((mode == I ? cpuRows<Mode(I)>(out, box, r, fg, bg) : void()), ...);
}

class MathCompositeOperator : public kit::Op<MathCompositeOperator, Params> {
public:
    static constexpr char kName[] = "mathComposite";
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output("output", "Output"),
        kit::output("foreground", "Foreground"),
        kit::output("background", "Background"),
        kit::param("background", ParamDef::input(kBackground).setLabel("Background")),
        kit::param("type", ParamDef(std::uint32_t(0), typeItems()).setLabel("Blend"), &Params::type),
        kit::param(
            "level",
            ParamDef(100.0, 0.0, 500.0).setLabel("Level").setHint("percent gain of the foreground before the blend"),
            &Params::level),
        kit::param(
            "blackClip",
            ParamDef(0.0, 0.0, 100.0)
                .setLabel("Black Clip")
                .setHint(
                    "percent: the foreground's values at or below it become 0, the rest stretched to fill the range"),
            &Params::blackClip),
        kit::param("channels",
                   ParamDef(std::uint32_t(0), channelItems()).setLabel("Channels").addFlags(ParamDef::kFlag_ReportChanges),
                   &Params::channels),
    };

    // "Black Clip" has no effect on the alpha alone.
    UiDefinition const* uiDef() const override {
        static kit::UiRules const ui{{ID("blackClip"), {ID("channels")}, [](UiDefinition::UpdateContext const& c) {
                                          return channelIndex(c.getValue(ID("channels"))) != kAlphaOnly;
                                      }}};
        return &ui;
    }

    // The background's box, the foreground's, or both united.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext bg = out, fg = out;
        in.prepare(kBackground, bg);
        in.prepare(kForeground, fg);
        if (output == kForeground) out.dod = fg.dod;
        else if (output == kBackground || fg.dod.isEmpty()) out.dod = bg.dod;
        else out.dod = bg.dod.isEmpty() ? fg.dod : fg.dod.unite(bg.dod);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine& engine = engineOf(ctx);
        ImagePtr const fg0 = readyInput(in, ctx, kForeground);
        if (output == kForeground) {
            ctx.image = fg0 ? engine.straighten(fg0) : nullptr;
            return true;
        }
        ImagePtr const bg0 = readyInput(in, ctx, kBackground);
        if (output == kBackground || !fg0 || !bg0) {
            // A picture handed on alone: the background for "background" or without a foreground,
            // else the foreground.
            ImagePtr const alone = output == kBackground || !fg0 ? bg0 : fg0;
            ctx.image = alone ? engine.straighten(alone) : nullptr;
            return output == kBackground || alone;
        }
        StraightLayer const fg = straightLayer(engine, fg0), bg = straightLayer(engine, bg0);
        int const k = channelIndex(p.channels);
        int const mode = menuIndex(p.type, typeItems());
        Render const r{kChannelMasks[k], p.level / 100.0f,
                       k == kAlphaOnly ? 0.0f : std::min(p.blackClip / 100.0f, kMaxBlackClip)};
        Box const box = ctx.output.roi.intersect(fg.image->dod.unite(bg.image->dod));
        ImagePtr const out = createStraightOutput(engine, ctx, fg, box);
        if (box.isEmpty()) return true;
        if (engine.type() == Engine::kType_OpenCL)
            ocl::Kernel::Runner(kit::kernel(kName, engine, "brannel.mathComposite"))
                .args(fg.image, bg.image, out, r.mask, mode, r.level, r.clip)
                .execute(box);
        else
            cpuByMode(mode, *out, box, r, fg, bg, std::make_integer_sequence<int, kModes + 1>{});
        return true;
    }
};

kit::Registration<MathCompositeOperator> const registration("Math Composite", caps::kEngines | Cap::Tag26 | Cap::Tag27);

}  // namespace
}  // namespace fxx::op_mathComposite
