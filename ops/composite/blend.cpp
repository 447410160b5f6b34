// "blend": lays "foreground" (F) over "background" (B) in one of six modes, mixes the result back
// toward the background by a = amount / 100 and keeps the background's alpha or merges the two.
// Per colour channel, with S(x, y) = max(max(x, y), x + y - x y) and D / E the sRGB decoding and
// encoding of IEC 61966-2-1 (D(v) = v / 12.92 below 0.04045, else ((v + 0.055) / 1.055)^2.4;
// E(v) = 12.92 v below 0.003130805, else 1.055 v^(1/2.4) - 0.055):
//
//   0 Add      f + b              3 Darken         min(f, b)
//   1 Screen   S(f, b)            4 Linear Add     E(D(f) + D(b))
//   2 Lighten  max(f, b)          5 Linear Screen  E(S(D(f), D(b)))
//
//   out.rgb = a p + (1 - a) b.rgb;  out.a = f.a + b.a (1 - f.a) when "channelMask" has the alpha
//   bit (1), else b.a.
//
// "mode" is a number or a mode's name; anything outside the six (a name of no mode included) is Add.
// "channelMask" is an integer; a value of another kind counts as 0. Nothing is clamped,
// premultiplied or straightened: pictures blend as they come, values outside [0, 1] included.
// An amount of exactly 0 hands on the background itself (the foreground is not prepared); a
// missing foreground hands on the background, a missing background the foreground.
//
// Regions: the output covers the requested region within both pictures' data boxes; it takes the
// background's size, the channels of both pictures together and the background's alpha state when
// those are RGBA (opaque otherwise), in float. Pictures of other layouts read as a kernel reads
// them (one channel as four equal ones).
//
// Engines: "blend.blend" and the CPU rows compute the same formulas (1e-5 apart: the kernels' pow).
// The CPU's linear modes take eight pixels at a time where the processor has AVX2 and FMA, their
// powers through srgb::nearPowersOf (within about 2^-21 of the library's powf, relative, at a fifth
// of its cost: far inside a code value, and the curves' cost was most of a flare's composite), the
// pixels at a row's end by the same near powers, so that a pixel's value never depends on where a
// tile cuts its row; eight background values equal to the eight before them in the row take their
// decoding again instead of powers. Without AVX2 and FMA the rows take the library's powf.
#include <cmath>
#include <cstring>

#include "framework/Layers.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "imaging/SrgbPowers.h"
#include "ops/composite/BlendSupport.h"
#include "ops/composite/blend.h"

namespace fxx::op_blend {
namespace {

using blending::screen;

using Mode = ops::Blend::Mode;
using enum ops::Blend::Mode;

StringList const& modeList() {
    static StringList const names{String("Add"),    String("Screen"),     String("Lighten"),
                                  String("Darken"), String("Linear Add"), String("Linear Screen")};
    return names;
}

using Params = ops::Blend::Params;

// Gamma-encoded to linear light and back (sRGB).
inline float decode(float v) { return v < 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
inline float encode(float v) { return v < 0.003130805f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f; }

// A linear mode's channel of finite x and y whose linear value went past a float (a channel of
// about 1e16 and more decodes beyond it, and was an infinity): the sum with the larger decoding
// factored out, E(D(M) (1 + D(m) / D(M))) = (M + 0.055) (1 + D(m) / D(M))^(1 / 2.4) - 0.055 (M the
// larger, m the smaller), and the screen, which is there the larger decoding, M itself. The
// kernels take the same rule.
inline float farLinear(bool screened, float x, float y) {
    float const larger = std::max(x, y), smaller = std::min(x, y);
    if (screened) return larger;
    float const ratio = decode(smaller) * std::pow(1.055f / (larger + 0.055f), 2.4f);
    return (larger + 0.055f) * std::pow(1.0f + ratio, 0.41666666f) - 0.055f;
}
inline float linearOf(bool screened, float x, float y, float r) {
    return std::isinf(r) && std::isfinite(x) && std::isfinite(y) ? farLinear(screened, x, y) : r;
}

// The curves with the near powers the eight-pixel rows take (srgb::nearPowersOf), for the pixels
// at a row's end: each pixel's value is then its own, wherever a tile's rows begin and end.
inline float nearPower(float x, float y) {
    float out;
    srgb::nearPowersOf(y, &x, &out, 1);
    return out;
}
inline float nearDecode(float v) { return v < 0.04045f ? v / 12.92f : nearPower((v + 0.055f) / 1.055f, 2.4f); }
inline float nearEncode(float v) { return v < 0.003130805f ? v * 12.92f : 1.055f * nearPower(v, 0.41666666f) - 0.055f; }

namespace lanes = kit::lanes;

// decode and encode of eight values at a time, their powers taken together: a lane whose curve is
// the straight part has the base 1 instead, so it never reaches the library.
constexpr float kDecodeKnee = 0.04045f, kEncodeKnee = 0.003130805f;

LANES_INLINE inline void decodeBase(lanes::Floats const& v, float* base) {
    lanes::Floats const one = lanes::Floats{} + 1.0f;
    lanes::Floats const b = v < kDecodeKnee ? one : (v + 0.055f) / 1.055f;
    std::memcpy(base, &b, sizeof b);
}
LANES_INLINE inline void decoded(lanes::Floats const& v, float const* power, lanes::Floats& out) {
    lanes::Floats p;
    std::memcpy(&p, power, sizeof p);
    out = v < kDecodeKnee ? v / 12.92f : p;
}
LANES_INLINE inline void encodeBase(lanes::Floats const& v, float* base) {
    lanes::Floats const one = lanes::Floats{} + 1.0f;
    lanes::Floats const b = v < kEncodeKnee ? one : v;
    std::memcpy(base, &b, sizeof b);
}
LANES_INLINE inline void encoded(lanes::Floats const& v, float const* power, lanes::Floats& out) {
    lanes::Floats p;
    std::memcpy(&p, power, sizeof p);
    out = v < kEncodeKnee ? v * 12.92f : 1.055f * p - 0.055f;
}
// Eight ones, the power of a base of 1 in every lane.
alignas(32) constexpr float kOnes[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// Writes v's bases (decoding's or encoding's) at `base` and gives 1 when some lane's base is not 1,
// its powers then to come at `power`; else 0, the lanes' powers the ones (1 to any power is 1).
template <bool kDecode>
LANES_INLINE inline int takesPower(lanes::Floats const& v, float* base, float const*& powers, float* power) {
    if constexpr (kDecode)
        decodeBase(v, base);
    else
        encodeBase(v, base);
    if (std::memcmp(base, kOnes, sizeof kOnes) == 0) {
        powers = kOnes;
        return 0;
    }
    powers = power;
    return 1;
}

// std::max(x, y) lane by lane: y where x < y, else x (NaN in either gives x).
LANES_INLINE inline void maxOf(lanes::Floats const& x, lanes::Floats const& y, lanes::Floats& out) { out = x < y ? y : x; }

class BlendOperator : public kit::Layers<BlendOperator, Params> {
public:
    static constexpr auto& kName = ops::Blend::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // blended as they come
    static constexpr kit::LayerForm kForm = kit::LayerForm::AsReady;
    static constexpr kit::MissingLayer kMissing = kit::MissingLayer::HandsOnTheOther;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", PortDef::rgba()),
        kit::input("background", PortDef::rgba()),
        kit::output("output", PortDef::rgba()),
        kit::param("mode", ParamDef(std::uint32_t(kScreen), modeList()).setLabel("Blend"), &Params::mode),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("channelMask", ParamDef(std::int32_t(14), 0, 0, ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal),
                   &Params::channelMask),
    };

    kit::Hand handOn(Params const& p) const { return p.amount / 100.0f == 0.0f ? kit::Hand::Background : kit::Hand::None; }

    // Where both pictures have pixels.
    Box region(Params const&, kit::LayerFrame<Params> const& f) const {
        return f.ctx.output.roi.intersect(f.fg->dod).intersect(f.bg->dod);
    }

    Image::Descriptor output(Params const&, kit::LayerFrame<Params> const& f) const {
        auto const mask = Image::ChannelMask(unsigned(f.bg->channelMask) | unsigned(f.fg->channelMask));
        return Image::Descriptor{f.bg->size, Image::kFormat_Float, mask, Image::alphaFor(mask, f.bg->alphaType), f.box};
    }

    void render(kit::LayerFrame<Params> const& f) const {
        int const mode = blending::modeOf(f.p.mode, modeList());
        float const a = f.p.amount / 100.0f;
        unsigned const mask = blending::maskOf(f.p.channelMask, 14);
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "blend.blend"))
                .args(f.fg, f.bg, f.out, mode, a, mask)
                .execute(f.box);
            return;
        }
        switch (mode) {
        case kAdd: rows(f, a, mask, [](float x, float y) { return x + y; }); break;
        case kScreen: rows(f, a, mask, [](float x, float y) { return screen(x, y); }); break;
        case kLighten: rows(f, a, mask, [](float x, float y) { return std::max(x, y); }); break;
        case kDarken: rows(f, a, mask, [](float x, float y) { return std::min(x, y); }); break;
        case kLinearAdd:
            if (srgb::powerLanesOn()) return linearLanes<false>(f, a, mask, nearAdd);
            rows(f, a, mask, linearAdd);
            break;
        default:
            if (srgb::powerLanesOn()) return linearLanes<true>(f, a, mask, nearScreen);
            rows(f, a, mask, linearScreen);
            break;
        }
    }

private:
    static constexpr auto linearAdd = [](float x, float y) { return linearOf(false, x, y, encode(decode(x) + decode(y))); };
    static constexpr auto linearScreen = [](float x, float y) {
        return linearOf(true, x, y, encode(screen(decode(x), decode(y))));
    };
    static constexpr auto nearAdd = [](float x, float y) { return linearOf(false, x, y, nearEncode(nearDecode(x) + nearDecode(y))); };
    static constexpr auto nearScreen = [](float x, float y) {
        return linearOf(true, x, y, nearEncode(screen(nearDecode(x), nearDecode(y))));
    };

    // One pixel: the mode's op per colour channel, mixed by a (kMixed), and the alpha rule.
    template <bool kMixed, class Op>
    static Pixel pixelOf(Pixel const& fg, Pixel const& bg, float a, bool mergeAlpha, Op const& op) {
        Pixel o{op(fg.r, bg.r), op(fg.g, bg.g), op(fg.b, bg.b), 0.0f};
        if constexpr (kMixed) {
            o.r = a * o.r + (1.0f - a) * bg.r;
            o.g = a * o.g + (1.0f - a) * bg.g;
            o.b = a * o.b + (1.0f - a) * bg.b;
        }
        o.a = mergeAlpha ? fg.a + bg.a * (1.0f - fg.a) : bg.a;
        return o;
    }

    // What a row keeps of its background's last eight pixels: for each colour channel the eight
    // values it decoded and the eight it gave. Eight values equal to the last ones, bit for bit,
    // give the same decoding without powers: a flat stretch of the background (a test card's
    // patch, a matte, a border) takes its powers once. The foreground (a flare's glow: rarely flat
    // but where black, which takes no powers anyway) and the sums to encode are not kept: they
    // seldom repeat, and the checks would cost more than they save.
    struct Kept {
        lanes::Floats key[3], value[3];
        unsigned held = 0;
        LANES_INLINE bool has(int c, lanes::Floats const& v) const {
            return (held >> c & 1u) != 0 && std::memcmp(&key[c], &v, sizeof v) == 0;
        }
        LANES_INLINE void keep(int c, lanes::Floats const& v, lanes::Floats const& curve) {
            key[c] = v;
            value[c] = curve;
            held |= 1u << c;
        }
    };

    // Linear Add and Linear Screen (kScreen) eight pixels at a time, `op` for the ends of rows: the
    // same operations as rows() lane by lane, the six decodings' and three encodings' powers each in
    // one call, a background channel of the same eight values as the eight pixels before decoded
    // from Kept.
    template <bool kScreen, class Op>
    static void linearLanes(kit::LayerFrame<Params> const& f, float a, unsigned mask, Op op) {
        bool const mergeAlpha = (mask & 1u) != 0;
        auto body = [&](auto mixed) {
            constexpr bool kMixed = decltype(mixed)::value;
            auto four = [=](lanes::Quad const& fg, lanes::Quad const& bg, lanes::Quad& o, Kept& kept) LANES_INLINE {
                alignas(32) float base[48], power[48];
                lanes::Floats const* const in[6] = {&fg.r, &fg.g, &fg.b, &bg.r, &bg.g, &bg.b};
                // Only the channels with a base other than 1 take powers (1 to any power is 1):
                // black layers, as a flare's, have none; nor do background channels Kept holds.
                float const* powerOf[6];
                bool fresh[6];
                int taken = 0;
                for (int c = 0; c < 6; ++c) {
                    fresh[c] = c < 3 || !kept.has(c - 3, *in[c]);
                    if (fresh[c]) taken += takesPower<true>(*in[c], base + 8 * taken, powerOf[c], power + 8 * taken);
                }
                srgb::nearPowersOf(srgb::exponentOf(srgb::Power::Decode), base, power, 8 * taken);
                lanes::Floats lin[6];
                for (int c = 0; c < 6; ++c) {
                    if (!fresh[c]) {
                        lin[c] = kept.value[c - 3];
                        continue;
                    }
                    decoded(*in[c], powerOf[c], lin[c]);
                    if (c >= 3) kept.keep(c - 3, *in[c], lin[c]);
                }
                lanes::Floats sum[3];
                for (int c = 0; c < 3; ++c) {
                    lanes::Floats const s = lin[c] + lin[c + 3];
                    if constexpr (kScreen) {
                        // screen(x, y) = max(max(x, y), x + y - x y)
                        lanes::Floats m, t;
                        maxOf(lin[c], lin[c + 3], m);
                        kit::lanes::screenTerm(lin[c], lin[c + 3], t);
                        maxOf(m, t, sum[c]);
                    } else {
                        sum[c] = s;
                    }
                }
                taken = 0;
                for (int c = 0; c < 3; ++c) taken += takesPower<false>(sum[c], base + 8 * taken, powerOf[c], power + 8 * taken);
                srgb::nearPowersOf(srgb::exponentOf(srgb::Power::Encode), base, power, 8 * taken);
                lanes::Floats* const out[3] = {&o.r, &o.g, &o.b};
                for (int c = 0; c < 3; ++c) {
                    encoded(sum[c], powerOf[c], *out[c]);
                    for (int i = 0; i < lanes::kLanes; ++i) (*out[c])[i] = linearOf(kScreen, (*in[c])[i], (*in[c + 3])[i], (*out[c])[i]);
                    if constexpr (kMixed) *out[c] = a * *out[c] + (1.0f - a) * *in[c + 3];
                }
                o.a = mergeAlpha ? fg.a + bg.a * (1.0f - fg.a) : bg.a;
            };
            auto one = [=](Pixel const& fg, Pixel const& bg) { return pixelOf<kMixed>(fg, bg, a, mergeAlpha, op); };
            lanes::mapLayerQuadsKept<Kept>(kName, *f.out, f.box, four, one, kit::pixelsOf(f.fg), kit::pixelsOf(f.bg));
        };
        if (a == 1.0f)
            body(std::false_type{});
        else
            body(std::true_type{});
    }

    // One row body per mode; the mix and the alpha rule are fixed for the whole render.
    template <class Op>
    static void rows(kit::LayerFrame<Params> const& f, float a, unsigned mask, Op op) {
        bool const mergeAlpha = (mask & 1u) != 0;
        auto body = [&](auto mixed) {
            kit::mapLayers(kName, *f.out, f.box,
                           [=](Pixel const& fg, Pixel const& bg) { return pixelOf<decltype(mixed)::value>(fg, bg, a, mergeAlpha, op); },
                           kit::pixelsOf(f.fg), kit::pixelsOf(f.bg));
        };
        if (a == 1.0f)
            body(std::false_type{});
        else
            body(std::true_type{});
    }
};

kit::Registration<BlendOperator> const registration("Blend", caps::kBlock);

}  // namespace
}  // namespace fxx::op_blend
