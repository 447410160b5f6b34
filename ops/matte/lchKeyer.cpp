// "lchKeyer": keys a picture by colour in CIE 1976 LCh (lightness, chroma and hue angle of
// L*a*b*). The two key colours "color1" and "color2" span a band in each of L, Ch and H; a pixel's
// key is 1 inside the band, 0 beyond the band plus a softness margin and an S-curve between, then
// passes a clip-and-gamma stage. The output "matte" (any identifier but "output") is that key as a
// one-channel matte; "output" mixes the foreground towards the background by it, on the stored
// values of all four channels: out = fg + (bg - fg) k.
//
// Per pixel (red, green, blue as stored, no transfer decoding, no clamping):
//   X, Y, Z    = the sRGB primaries' matrix; white point: X 1.05211, Z 0.918417
//   f(t)       = t^(1/3) above 0.0088564516790356308, else 7.787037037037037 t + 16/116
//   L, a, b    = 116 f(Y) - 16, 500 (f(X) - f(Y)), 200 (f(Y) - f(Z));  Ch = |(a, b)|, H = atan2 in [0, 2pi)
// Band (from the key colours 1 and 2): centre = the means (hue: the middle of the shorter arc),
// inner = half the differences (hue: half the wrapped difference), outer = inner + 100 sL,
// 100 sC and 2pi sH, with s = max(0.001, softness / 100). A component's mask at distance d from
// the centre is 1 below inner, 0 above outer, else v^2 (3 - 2v) with v = (outer - d) / (outer -
// inner). Near grey the chroma and hue masks fade out: with lambda = clamp(min(max(Ch, centre Ch)
// / 100, 1) 50, 0, 1) each becomes (1 - lambda) + lambda mask; the key is the product, clamped.
// Clip and gamma: 0 at or below clipBlack / 100, 1 at or above clipWhite / 100, else
// r = (key - black) / max(white - black, 0.01), 0 below 0.001, r^(1 / max(gamma, 0.1)), clamped.
//
// The foreground's pixel is keyed on both engines. Without a foreground, or with one that is not a
// colour picture, there is no output (false); without a background (or with a one-channel one)
// the foreground itself is the output, whichever output is asked for. The output covers the
// request within both inputs' data boxes: the foreground's format and channels (a matte: one
// channel, opaque).
//
// Engines: the CPU rows (four pixels at a time in SSE lanes, the same arithmetic as one by one)
// and the kernel "lchKeyer.LchKey" take the same steps: cube roots from the exponent's bits and two
// Halley steps, the arc tangent through an odd polynomial, and a* and b* from the differences
// X - Y and Y - Z written so that greys, whose hue rests on them, lose nothing to cancellation.
// Both agree with each other and with the formulas in double precision within 1e-4 of the key.
#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "framework/Filter.h"
#include "image/CubeRoot.h"
#include "core/Clones.h"
#include "core/Parallel.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/matte/lchKeyer.h"

namespace fxx::op_lchKeyer {
namespace {

using kit::ImagePtr;

using Params = ops::LchKeyer::Params;

constexpr float kPi = 3.1415926535f;
constexpr float kTwoPi = 6.2831853071f;
constexpr float kChromaRelevanceBreak = 50.0f;

ID const kForeground("foreground"), kBackground("background");

// The pixel arithmetic, written once for one float (T = float) and for eight pixels in the lanes of
// a GCC vector (T = kit::lanes::Floats): the same operations in the same order, so both give the
// same bits. Vectors travel by reference only (their calling convention differs between instruction
// sets). The kernel (kernels/lchKeyer.cl) takes the same steps.
namespace lanes = kit::lanes;

template <class T>
[[gnu::always_inline]] inline void set(float v, T& out) {
    if constexpr (std::is_same_v<T, float>) out = v;
    else out = T{} + v;
}
template <class T>
[[gnu::always_inline]] inline void magnitude(T const& v, T& out) {
    out = v < 0.0f ? -v : v;
}
template <class T>
[[gnu::always_inline]] inline void clamp01(T& v) {
    T zero, one;
    set(0.0f, zero), set(1.0f, one);
    v = v > 0.0f ? v : zero;
    v = v < 1.0f ? v : one;
}

// The square root of x >= 0: its reciprocal from the bits, three Newton steps, times x.
template <class T>
[[gnu::always_inline]] inline void root(T const& x, T& y) {
    T r;
    if constexpr (std::is_same_v<T, float>) {
        r = std::bit_cast<float>(0x5f3759df - (std::bit_cast<std::int32_t>(x) >> 1));
    } else {
        using I = decltype(x < x);
        r = (T)(0x5f3759df - (((I)x) >> 1));
    }
    for (int i = 0; i < 3; ++i) r = r * (1.5f - 0.5f * x * r * r);
    y = x * r;
}

template <class T>
[[gnu::always_inline]] inline void labF(T const& t, T& f) {
    // The root of the knee where the line applies: no work on tiny (denormal) values.
    T knee, root;
    set(0.0088564516790356308172f, knee);
    cuberoot::of(t > knee ? t : knee, root);
    f = t > knee ? root : 7.7870370370370370370f * t + 0.13793103448275862069f;
}

// atan2(y, x) in [0, 2 pi): the angle of the smaller over the larger magnitude (reduced by pi / 4
// above tan(pi / 8)) through an odd polynomial, unfolded into its octant.
template <class T>
[[gnu::always_inline]] inline void hueAngle(T const& y, T const& x, T& angle) {
    T ax, ay, zero;
    magnitude(x, ax), magnitude(y, ay), set(0.0f, zero);
    T const big = ax < ay ? ay : ax, small = ay < ax ? ay : ax;
    T t = small / big;
    t = big > 0.0f ? t : zero;
    auto const reduce = t > 0.41421356f;
    T const z = reduce ? (t - 1.0f) / (t + 1.0f) : t;
    T const zz = z * z;
    T r = (((0.0805374449538f * zz - 0.138776856032f) * zz + 0.199777106478f) * zz - 0.333329491539f) * zz * z + z;
    r = reduce ? r + 0.78539816f : r;
    r = ay > ax ? 1.5707963f - r : r;
    r = x < 0.0f ? 3.1415927f - r : r;
    r = y < 0.0f ? -r : r;
    angle = r < 0.0f ? r + kTwoPi : r;
}

// a - b wrapped into [-pi, pi), for angles in [0, 2 pi): the remainder of a - b + pi by 2 pi made
// non-negative, less pi.
template <class T>
[[gnu::always_inline]] inline void wrappedAngleDifference(T const& a, T const& b, T& d) {
    T v = a - b + kPi;
    v = v >= kTwoPi ? v - kTwoPi : v;
    v = v < 0.0f ? v + kTwoPi : v;
    d = v - kPi;
}

// f(u) - f(v) from u - v without the cancellation of two nearly equal cube roots (near-grey
// pixels, whose hue rests on these differences): (u - v) / (f(u)^2 + f(u) f(v) + f(v)^2) where
// both take the root, 7.787... (u - v) where both take the line, f(u) - f(v) across the knee.
template <class T>
[[gnu::always_inline]] inline void fDifference(T const& u, T const& v, T const& fu, T const& fv, T const& difference,
                                               T& out) {
    auto const ru = u > 0.0088564516790356308172f, rv = v > 0.0088564516790356308172f;
    T const roots = difference / (fu * fu + fu * fv + fv * fv);
    T const lines = 7.7870370370370370370f * difference;
    out = ru == rv ? (ru ? roots : lines) : fu - fv;
}

// X - Y and Y - Z (white point applied) as the grey's part plus the colour's departures from
// green, exact for greys.
constexpr float kXY[3] = {2.212749273e-01f, -3.389464915e-01f, 1.176558435e-01f}, kXYGrey = -1.573783993e-05f;
constexpr float kYZ[3] = {1.949143261e-01f, 6.056911349e-01f, -8.005356193e-01f}, kYZGrey = 6.981757906e-05f;

template <class T>
struct Lch {
    T l, c, h;
};

template <class T>
[[gnu::always_inline]] inline void toLch(T const& r, T const& g, T const& b, Lch<T>& out) {
    T const x = (0.412453f * r + 0.357580f * g + 0.180423f * b) * 1.05211f;
    T const y = 0.212671f * r + 0.715160f * g + 0.072169f * b;
    T const z = (0.019334f * r + 0.119193f * g + 0.950227f * b) * 0.918417f;
    T const rg = r - g, bg = b - g;
    T const xy = kXYGrey * g + kXY[0] * rg + kXY[2] * bg;
    T const yz = kYZGrey * g + kYZ[0] * rg + kYZ[2] * bg;
    T fx, fy, fz, da, db;
    labF(x, fx), labF(y, fy), labF(z, fz);
    fDifference(x, y, fx, fy, xy, da);
    fDifference(y, z, fy, fz, yz, db);
    T const la = 500.0f * da, lb = 200.0f * db;
    out.l = 116.0f * fy - 16.0f;
    root(la * la + lb * lb, out.c);
    hueAngle(lb, la, out.h);
}

template <class T>
[[gnu::always_inline]] inline void componentMask(T const& d, float inner, float outer, float invSoftness, T& m) {
    T const v = (outer - d) * invSoftness;
    T zero, one;
    set(0.0f, zero), set(1.0f, one);
    m = d < inner ? one : d > outer ? zero : v * v * (3.0f - 2.0f * v);
}

// The settings of a render, computed once from the parameters.
struct Key {
    Lch<float> centre, inner, outer, invSoftness;
    float clipBlack = 0, clipWhite = 1, range = 1, invGamma = 1;

    explicit Key(Params const& p) {
        Lch<float> k1, k2;
        toLch(p.color1.r, p.color1.g, p.color1.b, k1);
        toLch(p.color2.r, p.color2.g, p.color2.b, k2);
        float const sL = std::max(0.001f, p.lSoftness / 100.0f);
        float const sC = std::max(0.001f, p.cSoftness / 100.0f);
        float const sH = std::max(0.001f, p.hSoftness / 100.0f);
        float const hi = std::max(k1.h, k2.h), lo = std::min(k1.h, k2.h), d = hi - lo;
        float h = d <= kPi ? lo + d / 2.0f : hi + (kTwoPi - d) / 2.0f;
        h = h >= kTwoPi ? h - kTwoPi : h;  // the remainder by 2 pi of an angle below 3 pi
        float dh;
        wrappedAngleDifference(k1.h, k2.h, dh);
        centre = Lch<float>{(k1.l + k2.l) / 2.0f, (k1.c + k2.c) / 2.0f, h};
        inner = Lch<float>{std::fabs(k1.l - k2.l) / 2.0f, std::fabs(k1.c - k2.c) / 2.0f, std::fabs(dh) / 2.0f};
        outer = Lch<float>{inner.l + 100.0f * sL, inner.c + 100.0f * sC, inner.h + kTwoPi * sH};
        invSoftness = Lch<float>{1.0f / (outer.l - inner.l), 1.0f / (outer.c - inner.c), 1.0f / (outer.h - inner.h)};
        clipBlack = p.clipBlack / 100.0f;
        clipWhite = p.clipWhite / 100.0f;
        range = std::max(clipWhite - clipBlack, 0.01f);
        invGamma = 1.0f / std::max(0.1f, p.gamma);
    }

    // The key of a pixel's colour: the band, then clip and gamma.
    template <class T>
    [[gnu::always_inline]] void operator()(T const& r, T const& g, T const& b, T& k) const {
        Lch<T> v;
        toLch(r, g, b, v);
        T dl, dc, dh, mL, mC, mH, zero, one;
        magnitude(v.l - centre.l, dl);
        magnitude(v.c - centre.c, dc);
        T centreHue;
        set(centre.h, centreHue);
        wrappedAngleDifference(v.h, centreHue, dh);
        magnitude(dh, dh);
        componentMask(dl, inner.l, outer.l, invSoftness.l, mL);
        componentMask(dc, inner.c, outer.c, invSoftness.c, mC);
        componentMask(dh, inner.h, outer.h, invSoftness.h, mH);
        T centreChroma;
        set(centre.c, centreChroma);
        T lambda = v.c < centre.c ? centreChroma : v.c;
        lambda = lambda * 0.01f;
        set(0.0f, zero), set(1.0f, one);
        lambda = lambda < 1.0f ? lambda : one;
        lambda = lambda * kChromaRelevanceBreak;
        clamp01(lambda);
        T key = mL * ((1.0f - lambda) + lambda * mC) * ((1.0f - lambda) + lambda * mH);
        clamp01(key);
        // Clip and gamma.
        T const t = (key - clipBlack) / range;
        k = key <= clipBlack ? zero : key >= clipWhite ? one : t < 0.001f ? zero : t;
        if (invGamma != 1.0f) {
            if constexpr (std::is_same_v<T, float>) {
                if (key > clipBlack && key < clipWhite && !(t < 0.001f)) k = std::clamp(std::pow(t, invGamma), 0.0f, 1.0f);
            } else {
                for (int i = 0; i < int(sizeof(T) / sizeof(float)); ++i)
                    if (key[i] > clipBlack && key[i] < clipWhite && !(t[i] < 0.001f))
                        k[i] = std::clamp(std::pow(t[i], invGamma), 0.0f, 1.0f);
            }
        }
    }

    static Pixel lanes(Lch<float> const& v) { return Pixel{v.l, v.c, v.h, 1.0f}; }
};

// One row of the mix: eight pixels at a time and the rest one by one.
FXX_CLONES void mixRow(Key const& key, float const* f, float const* b, float* o,
                                                              int n) {
    int x = 0;
    for (; x + lanes::kLanes <= n; x += lanes::kLanes, f += 4 * lanes::kLanes, b += 4 * lanes::kLanes, o += 4 * lanes::kLanes) {
        lanes::Quad fg, bg, out;
        lanes::load(f, fg);
        lanes::load(b, bg);
        lanes::Floats k;
        key(fg.r, fg.g, fg.b, k);
        out.r = fg.r + (bg.r - fg.r) * k;
        out.g = fg.g + (bg.g - fg.g) * k;
        out.b = fg.b + (bg.b - fg.b) * k;
        out.a = fg.a + (bg.a - fg.a) * k;
        lanes::store(o, out);
    }
    for (; x < n; ++x, f += 4, b += 4, o += 4) {
        float k;
        key(f[0], f[1], f[2], k);
        for (int c = 0; c < 4; ++c) o[c] = f[c] + (b[c] - f[c]) * k;
    }
}

bool fourFloats(Image const& image, Box const& box) {
    return image.data && image.format == Image::kFormat_Float && image.dod.contains(box);
}

bool isPicture(ImagePtr const& image) {
    return image && (image->channelMask == Image::kChannelMask_RGBA || image->channelMask == Image::kChannelMask_RGB);
}

// Where both domains meet; an empty one yields to the other.
Box meet(Box const& a, Box const& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return a.intersect(b);
}

class LchKeyerOperator : public kit::Op<LchKeyerOperator, Params> {
public:
    static constexpr auto& kName = ops::LchKeyer::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output("output", "Output"),
        kit::output("matte", "Matte"),
        kit::param("color1", ParamDef::color(Pixel{0.666f, 0.549f, 0.510f, 1.0f}).setLabel("Color A"), &Params::color1),
        kit::param("color2", ParamDef::color(Pixel{0.824f, 0.588f, 0.549f, 1.0f}).setLabel("Color B"), &Params::color2),
        kit::param(
            "hSoftness",
            ParamDef(25.0f, 0.0f, 100.0f)
                .setLabel("Hue Softness")
                .setHint("percent: the key's margin beyond the key colours' hue band, value / 100 of a full turn"),
            &Params::hSoftness),
        kit::param("cSoftness",
                   ParamDef(25.0f, 0.0f, 100.0f)
                       .setLabel("Saturation Softness")
                       .setHint("percent: the key's margin beyond the key colours' chroma band, value of the 0 .. 100 "
                                "chroma scale"),
                   &Params::cSoftness),
        kit::param("lSoftness",
                   ParamDef(30.0f, 0.0f, 100.0f)
                       .setLabel("Luma Softness")
                       .setHint("percent: the key's margin beyond the key colours' lightness band, value of the 0 .. "
                                "100 lightness scale"),
                   &Params::lSoftness),
        kit::param("clipBlack",
                   ParamDef(0.0f, 0.0f, 100.0f).setLabel("Black Clip").setHint("percent of the key that becomes 0"),
                   &Params::clipBlack),
        kit::param("clipWhite",
                   ParamDef(100.0f, 0.0f, 100.0f).setLabel("White Clip").setHint("percent of the key that becomes 1"),
                   &Params::clipWhite),
        kit::param("gamma",
                   ParamDef(1.0f, 0.0f, 10.0f)
                       .setLabel("Gamma")
                       .setHint("an exponent: the key becomes k^(1 / value), so above 1 it brightens"),
                   &Params::gamma),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext background = out;
        in.prepare(kForeground, out);
        in.prepare(kBackground, background);
        out.dod = meet(out.dod, background.dod);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ImagePtr fg = kit::evalInput(in, ctx, kForeground);
        ImagePtr const bg = kit::evalInput(in, ctx, kBackground);
        ctx.image = nullptr;
        if (!isPicture(fg)) return false;
        ctx.image = fg;
        if (!isPicture(bg)) return true;
        Key const key(params(in));
        Engine* const engine = &engineOf(ctx);
        bool const matte = output != kit::kOutputId;
        Box const box = ctx.output.roi.intersect(fg->dod).intersect(bg->dod);
        Image::Descriptor d = kit::outputDescriptor(*fg, box);
        if (matte) d.channelMask = Image::kChannelMask_A, d.alphaType = Image::ALPHA_OPAQUE;
        ImagePtr const out = engine->create(d, Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty()) return true;
        if (engine->type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "lchKeyer.LchKey"))
                .args(out, fg, bg, Key::lanes(key.inner), Key::lanes(key.centre), Key::lanes(key.outer),
                      Key::lanes(key.invSoftness), key.clipBlack, key.clipWhite, key.invGamma, matte)
                .executePadded(box);
        } else if (matte) {
            kit::lanes::mapQuads(
                kName, *fg, *out, box,
                [&key](lanes::Quad const& q, lanes::Quad& o) LANES_INLINE {
                    // Every channel the key, as the one-pixel rule gives it, whatever layout the rows take.
                    key(q.r, q.g, q.b, o.r);
                    o.g = o.b = o.a = o.r;
                },
                [&key](Pixel const& p) {
                    float k;
                    key(p.r, p.g, p.b, k);
                    return Pixel{k, k, k, k};
                });
        } else if (fourFloats(*fg, box) && fourFloats(*bg, box)) {
            Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                mixRow(key, kit::pixels::at(*fg, 4, box.x0, y), kit::pixels::at(*bg, 4, box.x0, y),
                       kit::pixels::at(*out, 4, box.x0, y), box.width());
            });
        } else {
            fail("the CPU engine takes pictures of four floats");
        }
        return true;
    }
};

kit::Registration<LchKeyerOperator> const registration("LCH Keyer", caps::kEngines);

}  // namespace
}  // namespace fxx::op_lchKeyer
