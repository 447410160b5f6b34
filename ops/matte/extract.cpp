// "extract": turns a colour image into a matte of one measure of its colour.
//
// Measures ("selection"; a number or a mode's name): 0 Luminance 0.299 r + 0.587 g + 0.114 b,
// 1 Hue (the HSV hue as a fraction of the circle, times the saturation), 2 Saturation
// (max - min) / max, 3 Average, 4 Red, 5 Green, 6 Blue, 7 Cyan (g + b) / 2, 8 Magenta (r + b) / 2,
// 9 Yellow (r + g) / 2, 10 Alpha (accepted though the menu stops at Yellow). Any other number
// measures 0; a name of no mode is Luminance. Colour is measured on the input premultiplied, unless
// the host works in straight alpha.
//
// Unless "linear" is on, the measure passes through the band window at p = position / 100 with
// width w = range / 50 (colorengine::smhCurve: 1 at p, falling smoothly to 0 at p -/+ 0.6666 w; a
// window of range 0 is 1 exactly at p). Hue wraps: the window sits on the hue circle with half the
// width on either copy of the position, so a red window also takes magenta-reds. The matte is
// clamped to [0, 1].
//
// Forms: "premultiply" gives (r m, g m, b m, m); else "channelMask" 1 (the default) a one-channel
// matte, 15 the input's colour with the matte as alpha, any other value the matte in every channel
// of the input's layout. Inputs whose layout holds no colour (one channel, no channels) are handed
// on unchanged; a two-channel input reads as (r, g, 0, 1), as a kernel reads it.
//
// Regions: the request within the input's data box; a request that misses it gives an empty output.
// Engines: the CPU rows (one body per form; mode and window chosen per pixel) and the kernel
// "matte.extract" compute the same function to float rounding (1e-5).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/colour/colorEngine.h"
#include "ops/matte/extract.h"

namespace fxx::op_extract {
namespace {

using kit::ImagePtr;

char const* const kModeNames[] = {"Luminance", "Hue",  "Saturation", "Average", "Red",  "Green",
                                  "Blue",      "Cyan", "Magenta",    "Yellow",  "Alpha"};
constexpr int kModes = int(std::size(kModeNames));
constexpr int kHue = 1;
constexpr int kNone = kModes;  // any number outside the table: measures 0

enum class Form { Matte, Colour, Premultiplied };

using Params = ops::Extract::Params;
using Measure = ops::Extract::Measure;

int modeOf(Value const& v) {
    if (v.type() == Value::kType_Int || v.type() == Value::kType_UInt) {
        std::int32_t const n = v.toInt();
        return n >= 0 && n < kModes ? n : kNone;
    }
    return ParamHelper::getEnum(v, kModeNames, kModes);  // a name of no mode: 0
}

// An integer as it is; any other kind of value counts as 0 (no value: the default, 1).
std::int32_t maskOf(Value const& v) {
    return v.type() == Value::kType_Int || v.type() == Value::kType_UInt ? v.toInt() : 0;
}

// The measure is read by number or by name, past the menu's end too ("Alpha"; any other number
// measures 0), and the channel mask as an integer, so both rows read their values themselves.
kit::Row<Params> measureRow(ParamDef def) {
    kit::Row<Params> row(kit::param("selection", std::move(def)));
    row.read = [](Params& p, Value const& v, ParamDef const&, char const*) { p.selection = Measure(modeOf(v)); };
    row.write = [](Params const& p) { return Value(std::int32_t(p.selection)); };
    return row;
}
kit::Row<Params> maskRow(ParamDef def) {
    kit::Row<Params> row(kit::param("channelMask", std::move(def)));
    row.read = [](Params& p, Value const& v, ParamDef const&, char const*) { p.channelMask = maskOf(v); };
    row.write = [](Params const& p) { return Value(p.channelMask); };
    return row;
}

// Clamped to [0, 1]; NaN gives 0, as OpenCL's clamp.
inline float clamp01(float v) { return std::min(std::max(0.0f, v), 1.0f); }

// The hue as a fraction of the circle (0 red, 1/3 green, 2/3 blue) and the saturation; the hue is
// 0 where the saturation is.
struct HueSaturation {
    float hue = 0, saturation = 0;
};

inline HueSaturation hsv(Pixel const& p) {
    float const mx = std::max(std::max(p.r, p.g), p.b);
    float const mn = std::min(std::min(p.r, p.g), p.b);
    float const d = mx - mn;
    float const s = mx != 0.0f ? d / mx : 0.0f;
    if (s == 0.0f) return {};
    float const k = 1.0f / d;
    float const rc = (mx - p.r) * k, gc = (mx - p.g) * k, bc = (mx - p.b) * k;
    float const h = (p.r == mx ? bc - gc : p.g == mx ? 2.0f + rc - bc : 4.0f + gc - rc) * (1.0f / 6.0f);
    return {h < 0.0f ? h + 1.0f : h, s};
}

// What a render measures and gives. The measure and the window are the same for every pixel, so
// the rows take them at run time, per pixel or per eight pixels, where the branch is always
// predicted and costs nothing next to the arithmetic; only the form has a body of its own.
struct Rule {
    int mode;
    bool linear;
    Form form;
    float p, w;  // the window: position and width control
};

// The rule the operator's parameters give for `form`.
inline Rule ruleOf(ops::Extract::Params const& p, Form form) {
    return Rule{int(p.selection), p.linear, form, p.position / 100.0f, p.range / 50.0f};
}

inline float channelValue(int mode, Pixel const& p) {
    switch (mode) {
    case 0: return kit::luminance(p);
    case 2: return hsv(p).saturation;
    case 3: return (p.r + p.g + p.b) / 3.0f;
    case 4: return p.r;
    case 5: return p.g;
    case 6: return p.b;
    case 7: return (p.g + p.b) * 0.5f;
    case 8: return (p.r + p.b) * 0.5f;
    case 9: return (p.r + p.g) * 0.5f;
    case 10: return p.a;
    default: return 0.0f;
    }
}

// The matte of a pixel.
inline float matteOf(Rule const& r, Pixel const& px) {
    using colorengine::smhCurve;
    if (r.mode == kHue) {
        HueSaturation const h = hsv(px);
        if (h.saturation == 0.0f) return 0.0f;
        if (r.linear) return clamp01(h.hue * h.saturation);
        float const q = r.p > 0.5f ? r.p - 1.0f : r.p;
        float const half = r.w * 0.5f;
        return clamp01(h.saturation * (smhCurve(q, half, h.hue) + smhCurve(q + 1.0f, half, h.hue)));
    }
    float const v = channelValue(r.mode, px);
    return clamp01(r.linear ? v : smhCurve(r.p, r.w, v));
}

template <Form F>
inline Pixel formOf(Pixel const& px, float m) {
    if constexpr (F == Form::Premultiplied) return Pixel{px.r * m, px.g * m, px.b * m, m};
    else if constexpr (F == Form::Colour) return Pixel{px.r, px.g, px.b, m};
    else return Pixel{m, m, m, m};
}

// The same eight pixels at a time: every operation of the one-pixel rule in the same order.
namespace eight {
using kit::lanes::Floats;
using kit::lanes::Quad;

struct HueSaturation {
    Floats hue, saturation;
};

[[gnu::always_inline]] inline void hsv(Quad const& p, HueSaturation& out) {
    Floats const zero{};
    Floats mx = p.r > p.g ? p.r : p.g, mn = p.r < p.g ? p.r : p.g;
    mx = mx > p.b ? mx : p.b;
    mn = mn < p.b ? mn : p.b;
    Floats const d = mx - mn;
    Floats const s = mx != zero ? d / mx : zero;
    Floats const k = 1.0f / d;
    Floats const rc = (mx - p.r) * k, gc = (mx - p.g) * k, bc = (mx - p.b) * k;
    Floats h = (p.r == mx ? bc - gc : p.g == mx ? 2.0f + rc - bc : 4.0f + gc - rc) * (1.0f / 6.0f);
    h = h < zero ? h + 1.0f : h;
    auto const grey = s == zero;
    out.hue = grey ? zero : h;
    out.saturation = grey ? zero : s;
}

[[gnu::always_inline]] inline void channelValue(int mode, Quad const& p, Floats& v) {
    switch (mode) {
    case 0: kit::lanes::luminance(p, v); return;
    case 2: {
        HueSaturation h;
        hsv(p, h);
        v = h.saturation;
        return;
    }
    case 3: v = (p.r + p.g + p.b) / 3.0f; return;
    case 4: v = p.r; return;
    case 5: v = p.g; return;
    case 6: v = p.b; return;
    case 7: v = (p.g + p.b) * 0.5f; return;
    case 8: v = (p.r + p.b) * 0.5f; return;
    case 9: v = (p.r + p.g) * 0.5f; return;
    case 10: v = p.a; return;
    default: v = Floats{}; return;
    }
}

// The windows of one render: the measure's, or the hue's two copies on the circle.
struct Windows {
    Windows(float p, float w)
        : measure(p, w), hueLow(p > 0.5f ? p - 1.0f : p, w * 0.5f), hueHigh((p > 0.5f ? p - 1.0f : p) + 1.0f, w * 0.5f) {}
    kit::lanes::Window measure, hueLow, hueHigh;
};

[[gnu::always_inline]] inline void matteOf(Rule const& r, Quad const& px, Windows const& w, Floats& m) {
    if (r.mode == kHue) {
        HueSaturation h;
        hsv(px, h);
        if (r.linear) {
            m = h.hue * h.saturation;
        } else {
            Floats low, high;
            w.hueLow(h.hue, low);
            w.hueHigh(h.hue, high);
            m = h.saturation * (low + high);
        }
    } else {
        channelValue(r.mode, px, m);
        if (!r.linear) w.measure(m, m);
    }
    kit::lanes::clamp01(m);
}

template <Form F>
[[gnu::always_inline]] inline void formOf(Quad const& px, Floats const& m, Quad& out) {
    if constexpr (F == Form::Premultiplied) out = Quad{px.r * m, px.g * m, px.b * m, m};
    else if constexpr (F == Form::Colour) out = Quad{px.r, px.g, px.b, m};
    else out = Quad{m, m, m, m};
}
}  // namespace eight

// One body per form, which sets how many channels are worked and stored.
template <Form F>
void rows(Rule const& rule, Image const& src, Image& out, Box const& box, char const* op, kit::AlphaRead read) {
    eight::Windows const windows(rule.p, rule.w);
    kit::lanes::mapQuads(
        op, src, out, box,
        [&rule, &windows](kit::lanes::Quad const& px, kit::lanes::Quad& o) LANES_INLINE {
            kit::lanes::Floats m;
            eight::matteOf(rule, px, windows, m);
            eight::formOf<F>(px, m, o);
        },
        [&rule](Pixel const& px) { return formOf<F>(px, matteOf(rule, px)); }, read);
}

// The matte alone of n pixels: the eight-pixel rule where eight remain, then the one-pixel rule,
// as the rows of Form::Matte give it in their first channel.
FXX_CLONES void matteOnly(Rule const& rule, eight::Windows const& windows, float const* in, float* out, int n) {
    int x = 0;
    for (; x + kit::lanes::kLanes <= n; x += kit::lanes::kLanes, in += 4 * kit::lanes::kLanes, out += kit::lanes::kLanes) {
        kit::lanes::Quad q;
        kit::lanes::load(in, q);
        kit::lanes::Floats m;
        eight::matteOf(rule, q, windows, m);
        std::memcpy(out, &m, sizeof m);
    }
    for (; x < n; ++x, in += 4, ++out) *out = matteOf(rule, Pixel{in[0], in[1], in[2], in[3]});
}

// The premultiplied form of n pixels premultiplied by its alpha once more: the eight-pixel rule
// where eight remain, then the one-pixel rule, each product as the form's rows and then the
// engine's premultiplying (colour times alpha) make it.
FXX_CLONES void premultipliedTwice(Rule const& rule, eight::Windows const& windows, float const* in, float* out, int n) {
    constexpr int kLanes = kit::lanes::kLanes;
    int x = 0;
    for (; x + kLanes <= n; x += kLanes, in += 4 * kLanes, out += 4 * kLanes) {
        kit::lanes::Quad q, o;
        kit::lanes::load(in, q);
        kit::lanes::Floats m;
        eight::matteOf(rule, q, windows, m);
        eight::formOf<Form::Premultiplied>(q, m, o);
        o.r = o.r * o.a, o.g = o.g * o.a, o.b = o.b * o.a;
        kit::lanes::store(out, o);
    }
    for (; x < n; ++x, in += 4, out += 4) {
        Pixel const px = formOf<Form::Premultiplied>(Pixel{in[0], in[1], in[2], in[3]}, matteOf(rule, Pixel{in[0], in[1], in[2], in[3]}));
        out[0] = px.r * px.a, out[1] = px.g * px.a, out[2] = px.b * px.a, out[3] = px.a;
    }
}

void cpuRows(Rule const& rule, Image const& src, Image& out, Box const& box, char const* op, kit::AlphaRead read) {
    switch (rule.form) {
    case Form::Matte: return rows<Form::Matte>(rule, src, out, box, op, read);
    case Form::Colour: return rows<Form::Colour>(rule, src, out, box, op, read);
    case Form::Premultiplied: return rows<Form::Premultiplied>(rule, src, out, box, op, read);
    }
}

class ExtractOperator : public kit::Filter<ExtractOperator, Params> {
public:
    static constexpr char kName[] = "extract";
    static constexpr bool kMakesOutput = false;  // its own layout, or the input handed on
    static constexpr bool kClipsToInput = true;
    static constexpr bool kAlphaAsItReads = true;  // a straight picture premultiplied as the rows read it
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba()),
        kit::output("output", PortDef::alpha()),
        measureRow(ParamDef(std::uint32_t(0), selectionItems()).setLabel("Extract On")),
        kit::param("position",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Position")
                       .setHint("percent of the measure (brightness by default) the matte is whole at"),
                   &Params::position),
        kit::param("range",
                   ParamDef(80.0, 0.0, 100.0)
                       .setLabel("Range")
                       .setHint("the matte's width: it falls from 1 at the position to 0 at 1.33 x range percent "
                                "either side"),
                   &Params::range),
        kit::param("premultiply", ParamDef(false, ParamDef::kFlag_Hidden), &Params::premultiply),
        kit::param("linear", ParamDef(false, ParamDef::kFlag_Hidden), &Params::linear),
        maskRow(ParamDef(std::int32_t(1), 0, 0, ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal)),
    };

    static bool matteOnly(Params const& p) { return !p.premultiply && p.channelMask == 1; }

    // The output's channels: one for the matte, all four for the other forms.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        bool const result = Filter::prepare(output, in, out);
        if (!out.roi.isEmpty()) out.channelMask = matteOnly(params(in)) ? Image::kChannelMask_A : Image::kChannelMask_RGBA;
        return result;
    }

    void render(kit::Frame<Params> const& f) const {
        Image const& src = *f.src;
        unsigned const layout = unsigned(src.channelMask);
        if (layout != Image::kChannelMask_RGBA && layout != Image::kChannelMask_RGB && layout != Image::kChannelMask_Dual)
            return;  // nothing to measure: the input stays the output
        Form const form = f.p.premultiply                         ? Form::Premultiplied
                          : f.p.channelMask == 15         ? Form::Colour
                                                                  : Form::Matte;
        Image::Descriptor d = kit::outputDescriptor(src, f.box);
        if (matteOnly(f.p)) {
            d.channelMask = Image::kChannelMask_A;
            d.alphaType = Image::ALPHA_OPAQUE;
        } else {
            d.alphaType = layout != Image::kChannelMask_RGBA ? Image::ALPHA_OPAQUE
                          : f.p.premultiply                  ? Image::ALPHA_PREMULT
                                                             : Image::ALPHA_STRAIGHT;
        }
        ImagePtr const out = f.engine.create(d, Image::kType_Engine);
        f.ctx.image = out;
        if (f.box.isEmpty()) return;
        Rule const rule = ruleOf(f.p, form);
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "matte.extract"))
                .args(f.src, out, rule.p, rule.w, rule.mode, f.p.premultiply, f.p.linear, f.p.channelMask)
                .execute(f.box);
            return;
        }
        cpuRows(rule, src, *out, f.box, kName, f.read);
    }
};

kit::Registration<ExtractOperator> const registration("Matte Extract", caps::kBlock);

}  // namespace

// The menu offers the first ten; "Alpha" is reached by number or by name.
StringList const& selectionItems() {
    static StringList const items = [] {
        StringList list;
        for (int i = 0; i < kModes - 1; ++i) list.push_back(String(kModeNames[i]));
        return list;
    }();
    return items;
}

void matteRow(ops::Extract::Params const& p, float const* rgba, float* matte, int n) {
    Rule const rule = ruleOf(p, Form::Matte);
    matteOnly(rule, eight::Windows(rule.p, rule.w), rgba, matte, n);
}

void premultipliedTwiceRow(ops::Extract::Params const& p, float const* rgba, float* out, int n) {
    Rule const rule = ruleOf(p, Form::Premultiplied);
    premultipliedTwice(rule, eight::Windows(rule.p, rule.w), rgba, out, n);
}

}  // namespace fxx::op_extract
