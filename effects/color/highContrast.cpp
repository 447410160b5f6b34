// "highContrast" (the effect "High Contrast"): every colour channel raised to the power
// γ = contrast / 20 + 1 (1 to 6; the midtones darken, 0 and 1 stay) and mixed with the unprocessed
// value by a = amount / 100: out = x (1 - a) + x^γ a, alpha kept. Beyond white the curve goes on
// along its tangent, 1 + γ (|x| - 1) with x's sign (kit::beyondWhite): a highlight grows at most γ
// times, where its power made one of 65504 7.9e28 and one of 1e30 an infinity. An amount of
// exactly 0 leaves the input itself as the output.
//
// The input is straightened first (in the same pass, StraightPixels.h); the output is straight over the request within the input's
// data box. Engines: the CPU raises a negative value's magnitude and keeps its sign (pow_basic),
// the kernel "vyx.highContrast" raises max(x, 0), so a negative channel gives (1 - a) x - a |x|^γ
// on the CPU and (1 - a) x on OpenCL; elsewhere they agree within 1e-5 relative.
//
// The CPU rows raise eight pixels at a time: the power |x|^γ taken in double precision (LanePower.h: the
// logarithm from the mantissa's atanh series, the exponential from its Taylor series, 2^k through
// the exponent field) and rounded once to float: within 5e-9 of the exact power before that
// rounding, so never more than a unit in the last place from the exact power rounded to float (in
// some 0.15 % of values that unit), nor from the platform's powf, which the rule took before. Zeros, infinities and NaN come out as powf gives
// them. The last pixels of a row take the same lanes, so every pixel gives the same bits. A band
// of 8-bit rows that the host hands is rendered from them through the same rows (kit::RowFilter,
// framework/ByteRows.h): the same bytes as the band widened, rendered and narrowed. Where
// the processor has AVX-512 each channel's eight powers are one register of eight doubles instead
// of two of four: the same operations lane by lane, and the file is built without contracting a
// product and a sum into one fused multiply-add (which AVX-512 has), so the bits stay the same.
//
// The file also holds the sign-preserving powers of highContrast.h. pow_sse approximates log2 on
// the mantissa m in [1, 2) by (m - 1) P(m) + the exponent (P of degree 4) and 2^f on
// f in [-0.5, 0.5) by a cubic, then scales by 2^k through the exponent field; the exponent y is
// held within [-126.99999, 129] first, so 0 stays 0 and y >= 128 gives infinity.
#include "effects/color/highContrast.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "effects/color/LanePower.h"
#include "effects/color/StraightPixels.h"
#include "framework/ByteRows.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"

namespace fxx {

PixelVec pow_basic(PixelVec const& v, float p) {
    auto power = [p](float x) { return x < 0.0f ? -std::pow(-x, p) : std::pow(x, p); };
    return PixelVec{power(v.r), power(v.g), power(v.b), v.a};
}

#if defined(__SSE4_1__)
PixelVec pow_sse(PixelVec const& v, float p) {
    __m128 const in = _mm_load_ps(&v.r);
    __m128 const negative = _mm_cmplt_ps(in, _mm_setzero_ps());
    __m128 const a = _mm_blendv_ps(in, _mm_sub_ps(_mm_setzero_ps(), in), negative);
    __m128i const bits = _mm_castps_si128(a);
    __m128 const e = _mm_cvtepi32_ps(
        _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xff)), _mm_set1_epi32(127)));
    __m128 const m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
    __m128 poly = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(0.05965155f), m), _mm_set1_ps(0.46572563f));
    poly = _mm_add_ps(_mm_mul_ps(poly, m), _mm_set1_ps(1.4811665f));
    poly = _mm_sub_ps(_mm_mul_ps(poly, m), _mm_set1_ps(2.5207496f));
    poly = _mm_add_ps(_mm_mul_ps(poly, m), _mm_set1_ps(2.8882704f));
    __m128 const log2a = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(m, _mm_set1_ps(1.0f)), poly), e);
    __m128 y = _mm_mul_ps(log2a, _mm_set1_ps(p));
    y = _mm_min_ps(y, _mm_set1_ps(129.0f));
    y = _mm_max_ps(y, _mm_set1_ps(-126.99999f));
    __m128i const k = _mm_cvtps_epi32(_mm_sub_ps(y, _mm_set1_ps(0.5f)));  // to nearest, ties to even
    __m128 const f = _mm_sub_ps(y, _mm_cvtepi32_ps(k));
    __m128 q = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.07802452f), f), _mm_set1_ps(0.22606716f));
    q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(0.69583356f));
    q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(0.9999252f));
    __m128 const scale = _mm_castsi128_ps(_mm_add_epi32(_mm_slli_epi32(k, 23), _mm_set1_epi32(0x3f800000)));
    __m128 const r = _mm_mul_ps(q, scale);
    PixelVec out;
    _mm_store_ps(&out.r, _mm_blendv_ps(r, _mm_sub_ps(_mm_setzero_ps(), r), negative));
    out.a = v.a;
    return out;
}
#else
// Without SSE4.1 nothing may call it; the exact powers stand in.
PixelVec pow_sse(PixelVec const& v, float p) { return pow_basic(v, p); }
#endif

namespace lanePower {

using kit::lanes::Floats;

// Sign-preserving x^p on eight lanes (see the top of the file), p the frame's constant.
struct LanePower {
    float p;
    bool oddInteger;  // (-0)^p is -0 for an odd whole p, as powf gives it

    explicit LanePower(float p) : p(p), oddInteger(std::floor(p) == p && std::fmod(p, 2.0f) == 1.0f) {}

    // In two halves of four doubles.
    [[gnu::always_inline]] void operator()(Floats const& x, Floats& out) const {
        Floats ax;
        magnitude(x, ax);
        Halves const low = __builtin_shufflevector(ax, ax, 0, 1, 2, 3), high = __builtin_shufflevector(ax, ax, 4, 5, 6, 7);
        Doubles const a0 = __builtin_convertvector(low, Doubles), a1 = __builtin_convertvector(high, Doubles);
        Doubles p0, p1;
        powerOf<Doubles, Words>(a0, double(p), p0);
        powerOf<Doubles, Words>(a1, double(p), p1);
        Halves const r0 = __builtin_convertvector(p0, Halves), r1 = __builtin_convertvector(p1, Halves);
        Floats const r = __builtin_shufflevector(r0, r1, 0, 1, 2, 3, 4, 5, 6, 7);
        finish(x, ax, r, out);
    }

    // In one vector of eight doubles (AVX-512 rows only).
    [[gnu::always_inline]] void wide(Floats const& x, Floats& out) const {
        Floats ax;
        magnitude(x, ax);
        WideDoubles const a = __builtin_convertvector(ax, WideDoubles);
        WideDoubles r;
        powerOf<WideDoubles, WideWords>(a, double(p), r);
        Floats const rounded = __builtin_convertvector(r, Floats);
        finish(x, ax, rounded, out);
    }

private:
    [[gnu::always_inline]] static void magnitude(Floats const& x, Floats& ax) {
        Floats const zero{};
        ax = x < zero ? -x : x;
    }
    [[gnu::always_inline]] void finish(Floats const& x, Floats const& ax, Floats const& power, Floats& out) const {
        Floats const zero{};
        Floats r = power;
        Floats const inf = zero + INFINITY;
        r = ax == zero ? (oddInteger ? x : zero) : r;
        r = ax == inf ? inf : r;
        r = ax != ax ? x : r;
        out = x < zero ? -r : r;
    }
};

}  // namespace lanePower

PixelVec pow_lanes(PixelVec const& v, float p) {
    lanePower::Floats const x{v.r, v.g, v.b};
    lanePower::Floats r;
    lanePower::LanePower const power(p);
    power(x, r);
    return PixelVec{r[0], r[1], r[2], v.a};
}

namespace op_highContrast {
namespace {

// One frame's mix: out = x (1 - a) + x^gamma a, the input straightened first when premultiplied.
struct Mix {
    lanePower::LanePower power;
    float a, keep;
    bool premultiplied;

    // The powers of channels beyond white replaced by the tangent there.
    [[gnu::always_inline]] void beyondWhite(lanePower::Floats const& x, lanePower::Floats& r) const {
        lanePower::Floats const zero{};
        lanePower::Floats const ax = x < zero ? -x : x;
        lanePower::Floats const line = 1.0f + power.p * (ax - 1.0f);
        r = ax > 1.0f ? (x < zero ? -line : line) : r;
    }

    // Eight pixels, the power in two halves of four doubles or (wide) in one vector of eight.
    template <bool Wide>
    [[gnu::always_inline]] void eight(kit::lanes::Quad const& in, kit::lanes::Quad& out) const {
        kit::lanes::Quad x = in;
        if (premultiplied) kit::lanes::straighten(x);
        lanePower::Floats pr, pg, pb;
        if constexpr (Wide) {
            power.wide(x.r, pr);
            power.wide(x.g, pg);
            power.wide(x.b, pb);
        } else {
            power(x.r, pr);
            power(x.g, pg);
            power(x.b, pb);
        }
        beyondWhite(x.r, pr);
        beyondWhite(x.g, pg);
        beyondWhite(x.b, pb);
        out = kit::lanes::Quad{x.r * keep + pr * a, x.g * keep + pg * a, x.b * keep + pb * a, x.a};
    }

    // One pixel through the same lanes (its three channels in the first three).
    [[gnu::always_inline]] Pixel one(Pixel x) const {
        if (premultiplied) x = color::straightened(x);
        lanePower::Floats const v{x.r, x.g, x.b};
        lanePower::Floats r;
        power(v, r);
        beyondWhite(v, r);
        return Pixel{x.r * keep + r[0] * a, x.g * keep + r[1] * a, x.b * keep + r[2] * a, x.a};
    }
};


struct Params {
    float contrast = 10;
    float amount = 100;
};

// The CPU rows of a frame: the mix eight pixels at a time in lanes (on one register of eight
// doubles a channel where the processor has AVX-512), a row's last pixels through the same lanes;
// a power outside the slider's (a NaN setting) pixel by pixel with powf instead.
struct Rows {
    Mix mix;
    float gamma;
    bool exact;

    // The one-pixel rule of a power outside the slider's, as the kernel's fallback takes it.
    Pixel powered(Pixel x) const {
        if (mix.premultiplied) x = color::straightened(x);
        PixelVec power = pow_basic(PixelVec{x.r, x.g, x.b, x.a}, gamma);
        auto const tangent = [this](float v, float& q) {
            float const magnitude = std::fabs(v);
            if (magnitude > 1.0f && gamma > 1.0f) q = std::copysign(kit::beyondWhite(magnitude, gamma, 0.0f), v);
        };
        tangent(x.r, power.r), tangent(x.g, power.g), tangent(x.b, power.b);
        return Pixel{x.r * mix.keep + power.r * mix.a, x.g * mix.keep + power.g * mix.a, x.b * mix.keep + power.b * mix.a, x.a};
    }

    void operator()(float const* in, float* out, int n) const {
        if (exact) return kit::pixelRun(in, out, n, [this](Pixel x) { return powered(x); });
#if defined(__x86_64__)
        if (lanePower::wideLanes()) {
            float const* const rows[1] = {in};
            return lanePower::wideRow<Mix>(&mix, rows, out, n);
        }
#endif
        auto const lanes = [this](kit::lanes::Quad const& q, kit::lanes::Quad& o) LANES_INLINE { mix.eight<false>(q, o); };
        kit::lanes::quadRun(in, out, n, lanes, [this](Pixel x) { return mix.one(x); });
    }
};

class HighContrastOperator : public kit::RowFilter<HighContrastOperator, Params> {
public:
    static constexpr char kName[] = "highContrast";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // straightened in the pass
    static constexpr bool kClipsToInput = true;
    static constexpr bool kPixelLocal = true;  // each pixel by its own rule
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param(
            "contrast",
            ParamDef(10.0, 0.0, 100.0)
                .setLabel("Contrast")
                .setHint(
                    "each channel is raised to the power value / 20 + 1 (1 to 6): the midtones darken, 0 and 1 stay"),
            &Params::contrast),
        kit::param("amount",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("percent of the raised picture mixed over the picture; 0 gives it back"),
                   &Params::amount),
    };

    bool identity(Params const& p, OutputContext const&) const { return p.amount / 100.0f == 0.0f; }
    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const { return color::straightOutput(src, box); }

    // The CPU rule over runs of a row (framework/ByteRows.h), for whole renders and 8-bit bands.
    Rows rowRule(Params const& p, Image const& src, OutputContext const&) const {
        float const a = p.amount / 100.0f, gamma = p.contrast / 20.0f + 1.0f, keep = 1.0f - a;
        return Rows{Mix{lanePower::LanePower(gamma), a, keep, color::premultiplied(src)}, gamma, !(gamma >= 1.0f && gamma <= 6.0f)};
    }

    void render(kit::Frame<Params> const& f) const {
        Rows const rows = rowRule(f.p, *f.src, f.output());
        if (f.ocl()) {
            kit::mapPixels(kName, f, "vyx.highContrast", [&rows](Pixel x) { return rows.powered(x); }, rows.gamma, rows.mix.a,
                           rows.mix.premultiplied);
            return;
        }
        kit::mapRows(kName, *f.src, *f.out, f.box, rows);
    }
};

kit::Registration<HighContrastOperator> const registration("High Contrast", caps::kBlock);

}  // namespace
}  // namespace op_highContrast
}  // namespace fxx
