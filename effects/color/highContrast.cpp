// "highContrast" (the effect "High Contrast"): every colour channel raised to the power
// γ = contrast / 20 + 1 (1 to 6; the midtones darken, 0 and 1 stay) and mixed with the unprocessed
// value by a = amount / 100: out = x (1 - a) + x^γ a, alpha kept. An amount of exactly 0 leaves
// the input itself as the output.
//
// The input is straightened first (in the same pass, StraightPixels.h); the output is straight over the request within the input's
// data box. Engines: the CPU raises a negative value's magnitude and keeps its sign (pow_basic),
// the kernel "vyx.highContrast" raises max(x, 0), so a negative channel gives (1 - a) x - a |x|^γ
// on the CPU and (1 - a) x on OpenCL; elsewhere they agree within 1e-5 relative.
//
// The file also holds the sign-preserving powers of highContrast.h. pow_sse approximates log2 on
// the mantissa m in [1, 2) by (m - 1) P(m) + the exponent (P of degree 4) and 2^f on
// f in [-0.5, 0.5) by a cubic, then scales by 2^k through the exponent field; the exponent y is
// held within [-126.99999, 129] first, so 0 stays 0 and y >= 128 gives infinity.
#include "effects/color/highContrast.h"

#include <cmath>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "effects/color/StraightPixels.h"
#include "framework/Filter.h"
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

namespace op_highContrast {
namespace {

struct Params {
    float contrast = 10;
    float amount = 100;
};

class HighContrastOperator : public kit::Filter<HighContrastOperator, Params> {
public:
    static constexpr char kName[] = "highContrast";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // straightened in the pass
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("contrast", ParamDef(10.0, 0.0, 100.0).setLabel("Contrast"), &Params::contrast),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
    };

    bool identity(Params const& p, OutputContext const&) const { return p.amount / 100.0f == 0.0f; }
    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const { return color::straightOutput(src, box); }

    void render(kit::Frame<Params> const& f) const {
        float const a = f.p.amount / 100.0f, gamma = f.p.contrast / 20.0f + 1.0f, keep = 1.0f - a;
        bool const premultiplied = color::premultiplied(*f.src);
        kit::mapPixels(
            kName, f, "vyx.highContrast",
            [a, gamma, keep, premultiplied](Pixel x) {
                if (premultiplied) x = color::straightened(x);
                PixelVec const power = pow_basic(PixelVec{x.r, x.g, x.b, x.a}, gamma);
                return Pixel{x.r * keep + power.r * a, x.g * keep + power.g * a, x.b * keep + power.b * a, x.a};
            },
            gamma, a, premultiplied);
    }
};

kit::Registration<HighContrastOperator> const registration("High Contrast", caps::kBlock);

}  // namespace
}  // namespace op_highContrast
}  // namespace fxx
