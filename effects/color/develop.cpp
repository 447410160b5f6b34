// "develop" (the effect "Develop"): a photographic development in one pass over straight pixels.
// Per frame the settings become (T = temperature, t = tint, E = exposure; b = 1 + brightness / 200):
//   gains    red (1 - T/200)(1 + t/200) b, green (1 - t/200) b, blue (1 + T/200)|1 + t/200| b
//   blacks   k = blacks / 66             contrast c = contrast / 200 + 1
//   white    W / 2^E, W the white point with Auto-Equalize on, else 1 (1 when the quotient is 0);
//            a white point above 0 counts as at least 1e-5 (the division stays finite)
//   gamma    e = 1 / gamma               fill f = fill / 500     recovery r = 1 - recovery / 200
// and each pixel p, L(v) its luminance, goes through
//   v = p gains; blacks (k != 0, L(v) < white): v -= v k (1 - L(v) / white);
//   contrast (c != 1): v = (v - white/2) c + white/2; v = max(v, 0);
//   vibrance and saturation (either set): in HLS, s *= vibrance (1 - clamp(L(v))) + 1, s *= 1 + saturation;
//   v /= white; gamma (e != 1): v = max(v, 0)^e 1.099 - 0.099 (BT.709's power segment, no toe;
//     beyond white along its tangent where e > 1, kit::beyondWhite: a highlight grows at most e
//     times rather than as its square);
//   v += f; recovery (r != 1): v = v r w + v (1 - w), w = smoothstep(0.5, 1, clamp(L(v)));
// alpha kept. Nothing bounds values from above. The black point is kept and shown nowhere: it
// changes nothing. Auto-Equalize analyses nothing; it is shown (to hosts that offer it) only
// while the gamma is not 1.
//
// The input is straightened first (in the same pass, StraightPixels.h); the output is straight over the request within the input's
// data box, in the input's working format (never the format the request names: the rows write
// the working format's pixels). Engines: the CPU rows and the kernel "color.develop" take the same
// steps, within 1e-5 of full scale, save two differences: the kernel's power is the device's fast
// one (5e-5), and where colour above 1 reaches the HLS step, whose saturation d / (2 - max - min)
// has a pole as max + min nears 2, the devices' last bits part without bound.
#include <algorithm>
#include <cmath>

#include "effects/color/develop.h"
#include "effects/color/StraightPixels.h"
#include "framework/ByteRows.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "imaging/ColorTint.h"

namespace fxx::op_develop {
namespace {

using Params = ops::Develop::Params;

// How a host may tint or group a slider, and what it keeps hidden; nothing here reads them.
constexpr std::uint32_t kTemperatureSlider = 0x400, kTintSlider = 0x2020, kStored = 0x8000000;
constexpr std::uint32_t kHidden = ParamDef::kFlag_Hidden;


// Auto-Equalize is offered only to hosts with that capability.
ParamDef equalizeFor(ParamDef def, Host const* host) {
    if (!hostHas(host, HostCap::Bit28)) def.flags |= kHidden;
    return def;
}

constexpr float kMinWhitePoint = 1e-5f;

// max(x, 0), a NaN giving 0 as fmax gives it, without a call.
inline float positive(float x) { return x > 0.0f ? x : 0.0f; }

// The render values of a frame.
struct Develop {
    Pixel scale;
    float blacks, contrast, vibrance, saturation, white, gamma, fill, recovery;
    bool premultiplied;  // the source: straightened first

    Develop(Params const& p, bool premultiplied) : premultiplied(premultiplied) {
        float const b = p.brightness / 100.0f * 0.5f + 1.0f, T = p.temperature / 100.0f * 0.5f,
                    t = p.tint / 100.0f * 0.5f;
        scale = Pixel{(1.0f - T) * (1.0f + t) * b, (1.0f - t) * b, (1.0f + T) * std::fabs(1.0f + t) * b, 1.0f};
        blacks = p.blacks / 33.0f * 0.5f;
        contrast = p.contrast / 100.0f * 0.5f + 1.0f;
        vibrance = p.vibrance / 100.0f;
        saturation = p.saturation / 100.0f;
        float const stops = p.exposure >= 0.0f ? std::exp2(p.exposure) : 1.0f / std::exp2(-p.exposure);
        // A white point near 0 but not 0 (a denormal from a nearly black frame) would divide every
        // value into infinity: it is held at kMinWhitePoint.
        float const point = p.whitePoint > 0.0f ? std::max(p.whitePoint, kMinWhitePoint) : p.whitePoint;
        white = (p.equalize ? point : 1.0f) / stops;
        if (white == 0.0f) white = 1.0f;
        gamma = 1.0f / p.gamma;
        fill = p.fill / 100.0f / 5.0f;
        recovery = 1.0f - p.recovery / 100.0f * 0.5f;
    }

    Pixel operator()(Pixel p) const {
        if (premultiplied) p = color::straightened(p);
        Pixel v{p.r * scale.r, p.g * scale.g, p.b * scale.b, p.a * scale.a};
        if (blacks != 0.0f) {
            float const l = kit::luminance(v);
            if (l < white) {
                float const k = blacks * (1.0f - l / white);
                v = Pixel{v.r - v.r * k, v.g - v.g * k, v.b - v.b * k, v.a - v.a * k};
            }
        }
        if (contrast != 1.0f) {
            float const half = white / 2.0f;
            v = Pixel{(v.r - half) * contrast + half, (v.g - half) * contrast + half, (v.b - half) * contrast + half,
                      (v.a - half) * contrast + half};
        }
        v = Pixel{positive(v.r), positive(v.g), positive(v.b), positive(v.a)};
        if (vibrance != 0.0f || saturation != 0.0f) {
            float h, l, s;
            rgbToHls(v.r, v.g, v.b, h, l, s);
            if (vibrance != 0.0f) s *= vibrance * (1.0f - std::clamp(kit::luminance(v), 0.0f, 1.0f)) + 1.0f;
            s *= saturation + 1.0f;
            hslToRgb(h, l, s, v.r, v.g, v.b);
        }
        v = Pixel{v.r / white, v.g / white, v.b / white, v.a / white};
        if (gamma != 1.0f) {
            auto curve = [this](float x) {
                float const v = positive(x);
                return kit::beyondWhite(v, gamma, std::pow(v, gamma)) * 1.099f - 0.099f;
            };
            v = Pixel{curve(v.r), curve(v.g), curve(v.b), v.a};
        }
        v = Pixel{v.r + fill, v.g + fill, v.b + fill, v.a + fill};
        if (recovery != 1.0f) {
            float const u = std::clamp((std::clamp(kit::luminance(v), 0.0f, 1.0f) - 0.5f) / 0.5f, 0.0f, 1.0f);
            float const w = u * u * (3.0f - 2.0f * u), keep = 1.0f - w;
            v = Pixel{v.r * recovery * w + v.r * keep, v.g * recovery * w + v.g * keep, v.b * recovery * w + v.b * keep, v.a};
        }
        return Pixel{v.r, v.g, v.b, p.a};
    }
};

// ---- eight pixels at a time: the same operations in the same order as Develop and the HLS
// conversions of imaging/ColorTint.cpp, every branch a selection, so both give the same bits ----

using kit::lanes::Floats;
using kit::lanes::Quad;

// std::max, std::min and std::clamp as they choose (a NaN goes where their comparisons send it).
// Vectors travel by reference only (framework/PixelLanes.h).
[[gnu::always_inline]] inline void maxOf(Floats const& a, Floats const& b, Floats& out) { out = a < b ? b : a; }
[[gnu::always_inline]] inline void minOf(Floats const& a, Floats const& b, Floats& out) { out = b < a ? b : a; }
[[gnu::always_inline]] inline void clamp01(Floats& v) {
    Floats const zero{}, one = zero + 1.0f;
    Floats const high = one < v ? one : v;
    v = v < zero ? zero : high;
}
[[gnu::always_inline]] inline void positive(Floats& v) {
    Floats const zero{};
    v = v > zero ? v : zero;
}

// ColorTint.cpp's channel(m1, m2, t).
[[gnu::always_inline]] inline void hlsChannel(Floats const& m1, Floats const& m2, Floats const& hue, Floats& out) {
    Floats const zero{}, one = zero + 1.0f;
    Floats const wrapped = hue > one ? hue - 1.0f : hue;
    Floats const t = hue < zero ? hue + 1.0f : wrapped;
    Floats const rise = m1 + (m2 - m1) * 6.0f * t, fall = m1 + (m2 - m1) * (0.6666667f - t) * 6.0f;
    Floats const late = 3.0f * t < 2.0f ? fall : m1;
    Floats const middle = 2.0f * t < 1.0f ? m2 : late;
    out = 6.0f * t < 1.0f ? rise : middle;
}

// rgbToHls, the saturation changed, hslToRgb, on the colour of v.
[[gnu::always_inline]] inline void hlsSaturate(Quad& v, float vibrance, float saturation) {
    Floats const zero{};
    Floats mx, mn;
    maxOf(v.r, v.g, mx);
    maxOf(mx, v.b, mx);
    minOf(v.r, v.g, mn);
    minOf(mn, v.b, mn);
    Floats const l = (mx + mn) / 2.0f;
    auto const grey = mx == mn;
    Floats const d = mx - mn;
    Floats const denominator = l < 0.5f ? mx + mn : 2.0f - mx - mn;
    Floats s = denominator != zero ? d / denominator : zero;
    Floats const hb = 4.0f + (v.r - v.g) / d, hg = 2.0f + (v.b - v.r) / d, hr = (v.g - v.b) / d;
    Floats h = v.r == mx ? hr : (v.g == mx ? hg : hb);
    h /= 6.0f;
    h = h < zero ? h + 1.0f : h;
    h = grey ? zero : h;
    s = grey ? zero : s;
    if (vibrance != 0.0f) {
        Floats lum;
        kit::lanes::luminance(v, lum);
        clamp01(lum);
        s *= vibrance * (1.0f - lum) + 1.0f;
    }
    s *= saturation + 1.0f;
    Floats const m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
    Floats const m1 = 2.0f * l - m2;
    auto const flat = s == zero;
    Floats r, g, b;
    Floats const hueRed = h + 0.33333334f, hueBlue = h - 0.33333334f;
    hlsChannel(m1, m2, hueRed, r);
    hlsChannel(m1, m2, h, g);
    hlsChannel(m1, m2, hueBlue, b);
    v.r = flat ? l : r;
    v.g = flat ? l : g;
    v.b = flat ? l : b;
}

struct DevelopLanes {
    Develop const& d;

    [[gnu::always_inline]] void operator()(Quad const& q, Quad& out) const {
        Floats const zero{};
        Quad p = q;
        if (d.premultiplied) {
            auto const divides = p.a >= 0.0001f;
            p.r = divides ? p.r / p.a : zero;
            p.g = divides ? p.g / p.a : zero;
            p.b = divides ? p.b / p.a : zero;
            p.a = divides ? p.a : zero;
        }
        Quad v{p.r * d.scale.r, p.g * d.scale.g, p.b * d.scale.b, zero};
        if (d.blacks != 0.0f) {
            Floats l;
            kit::lanes::luminance(v, l);
            auto const below = l < d.white;
            Floats const k = d.blacks * (1.0f - l / d.white);
            v.r = below ? v.r - v.r * k : v.r;
            v.g = below ? v.g - v.g * k : v.g;
            v.b = below ? v.b - v.b * k : v.b;
        }
        if (d.contrast != 1.0f) {
            float const half = d.white / 2.0f;
            v.r = (v.r - half) * d.contrast + half;
            v.g = (v.g - half) * d.contrast + half;
            v.b = (v.b - half) * d.contrast + half;
        }
        positive(v.r), positive(v.g), positive(v.b);
        if (d.vibrance != 0.0f || d.saturation != 0.0f) hlsSaturate(v, d.vibrance, d.saturation);
        v.r /= d.white, v.g /= d.white, v.b /= d.white;
        if (d.gamma != 1.0f) {
            // The power one lane at a time: the library's powf, as the one-pixel rule calls it.
            for (Floats* c : {&v.r, &v.g, &v.b}) {
                Floats x = *c;
                positive(x);
                for (int i = 0; i < kit::lanes::kLanes; ++i) x[i] = kit::beyondWhite(x[i], d.gamma, std::pow(x[i], d.gamma));
                *c = x * 1.099f - 0.099f;
            }
        }
        v.r += d.fill, v.g += d.fill, v.b += d.fill;
        if (d.recovery != 1.0f) {
            Floats l;
            kit::lanes::luminance(v, l);
            clamp01(l);
            Floats u = (l - 0.5f) / 0.5f;
            clamp01(u);
            Floats const w = u * u * (3.0f - 2.0f * u), keep = 1.0f - w;
            v.r = v.r * d.recovery * w + v.r * keep;
            v.g = v.g * d.recovery * w + v.g * keep;
            v.b = v.b * d.recovery * w + v.b * keep;
        }
        out = Quad{v.r, v.g, v.b, p.a};
    }
};

// The CPU rows: eight pixels at a time with selections, the rest of a row one by one.
struct Rows {
    Develop d;
    void operator()(float const* in, float* out, int n) const {
        DevelopLanes const lanes{d};
        kit::lanes::quadRun(in, out, n, lanes, d);
    }
};

class DevelopOperator : public kit::RowFilter<DevelopOperator, Params> {
public:
    static constexpr auto& kName = ops::Develop::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // straightened in the pass
    static constexpr bool kClipsToInput = true;
    static constexpr bool kPixelLocal = true;  // each pixel by its own rule
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("whitePoint",
                   ParamDef(1.0, 0.0, 1.0, kStored | kHidden)
                       .setLabel("White-point")
                       .setHint("the level that becomes white with Auto-Equalize on (divided by 2^exposure)"),
                   &Params::whitePoint),
        kit::param("blackPoint",
                   ParamDef(0.0, -10.0, 100000.0, kStored | kHidden)
                       .setLabel("Black-point")
                       .setHint("kept for the host and read by nothing"),
                   &Params::blackPoint),
        kit::param("gamma",
                   ParamDef(1.0, 0.5, 5.0, kStored | kHidden | ParamDef::kFlag_ReportChanges)
                       .setLabel("Gamma")
                       .setHint("an exponent: each channel becomes v^(1 / value) x 1.099 - 0.099"),
                   &Params::gamma),
        kit::perHost(kit::param("equalize", ParamDef(true).setLabel("Auto-Equalize"), &Params::equalize), equalizeFor),
        kit::param("temperature",
                   ParamDef(0.0, -100.0, 100.0, kTemperatureSlider)
                       .setLabel("Temperature")
                       .setHint("percent: above 0 blue rises and red falls by value / 200 (cooler), below 0 warmer"),
                   &Params::temperature),
        kit::param(
            "tint",
            ParamDef(0.0, -100.0, 100.0, kTintSlider)
                .setLabel("Tint")
                .setHint("percent: above 0 red and blue rise and green falls by value / 200 (magenta), below 0 green"),
            &Params::tint),
        kit::param(
            "exposure",
            ParamDef(0.0, -4.0, 4.0).setLabel("Exposure").setHint("stops: every channel is multiplied by 2^value"),
            &Params::exposure),
        kit::param("recovery",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Recovery")
                       .setHint("percent: pulls the highlights back, up to half at 100, on luminance from 0.5 up"),
                   &Params::recovery),
        kit::param(
            "fill",
            ParamDef(0.0, 0.0, 100.0).setLabel("Fill Light").setHint("percent: lifts every channel by value / 500"),
            &Params::fill),
        kit::param("blacks",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Blacks")
                       .setHint("percent: darkens the shadows, v less v x value / 66 x (1 - luminance)"),
                   &Params::blacks),
        kit::param("brightness",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Brightness")
                       .setHint("percent gain of every channel: 1 + value / 200"),
                   &Params::brightness),
        kit::param("contrast",
                   ParamDef(0.0, -50.0, 100.0)
                       .setLabel("Contrast")
                       .setHint("percent: each channel moves from the middle grey by 1 + value / 200"),
                   &Params::contrast),
        kit::param(
            "vibrance",
            ParamDef(0.0, -100.0, 100.0)
                .setLabel("Vibrance")
                .setHint("percent: the saturation is multiplied by 1 + value / 100 x (1 - luminance), most in the darks"),
            &Params::vibrance),
        kit::param("saturation",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Saturation")
                       .setHint("percent change of saturation: -100 grey, 100 twice as saturated"),
                   &Params::saturation),
    };

    // Auto-Equalize is shown exactly while the gamma is not 1.
    UiDefinition const* uiDef() const override {
        using F = kit::Fields<DevelopOperator>;
        static kit::UiRules const ui{{kit::visibleWhile({F::id(&Params::equalize), {F::id(&Params::gamma)},
                                                         [](UiDefinition::UpdateContext const& c) {
                                                             return F::get(c, &Params::gamma) != 1.0f;
                                                         }})}};
        return &ui;
    }

    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const { return color::straightOutput(src, box); }

    // The CPU rule over runs of a row (framework/ByteRows.h), for whole renders and 8-bit bands.
    Rows rowRule(Params const& p, Image const& src, OutputContext const&) const {
        return Rows{Develop(p, color::premultiplied(src))};
    }

    void render(kit::Frame<Params> const& f) const {
        Develop const d(f.p, color::premultiplied(*f.src));
        if (f.ocl()) {
            kit::mapPixels(kName, f, "color.develop", d, d.scale, d.blacks, d.contrast, d.vibrance, d.saturation, d.white,
                           d.gamma, d.fill, d.recovery, d.premultiplied);
            return;
        }
        // The HLS step branches on every pixel's colour: eight at a time with selections instead.
        DevelopLanes const lanes{d};
        kit::lanes::mapQuads(kName, *f.src, *f.out, f.box, lanes, d);
    }
};

kit::Registration<DevelopOperator> const registration("Develop", caps::kBlock);

}  // namespace
}  // namespace fxx::op_develop
