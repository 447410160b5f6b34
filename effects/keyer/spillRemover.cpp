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
// Per-pixel on both engines (program "spillRemover"), CPU = OpenCL within 1e-5. The CPU rows take
// eight pixels at a time (the one-pixel rule's operations in its order, so the same bits), each
// pixel straightened as they read it, and a band of the host's 8-bit rows is rendered from its
// bytes (kit::RowFilter): one read and one write of the frame.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/Clones.h"
#include "effects/keyer/spillRemover.h"
#include "framework/ByteLanes.h"
#include "framework/ByteRows.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"

namespace fxx::op_spillRemover {
namespace {

using Params = ops::SpillRemover::Params;
using Method = ops::SpillRemover::Method;

constexpr std::int32_t kAutomatic = ops::SpillRemover::kAutomatic;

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

namespace lanes = kit::lanes;
using lanes::Floats;
using lanes::Quad;

Floats& channel(Quad& q, int c) { return c == 0 ? q.r : c == 1 ? q.g : q.b; }

struct ChannelLimit {
    int s, d, e;
    float bias, amount;
    bool fixed;

    Pixel one(Pixel p) const {
        float const P = channel(p, s);
        float D = channel(p, d), E = channel(p, e);
        if (!fixed && D < E) std::swap(D, E);
        channel(p, s) = mixOf(P, std::min(P, mixOf(E, D, bias)), amount);
        return p;
    }
    Pixel operator()(Pixel p) const { return one(p); }

    [[gnu::always_inline]] void eight(Quad const& in, Quad& o) const {
        o = in;
        Floats const P = channel(o, s);
        Floats D = channel(o, d), E = channel(o, e);
        if (!fixed) {
            auto const swap = D < E;
            Floats const larger = swap ? E : D, smaller = swap ? D : E;
            D = larger, E = smaller;
        }
        Floats const limit = E + (D - E) * bias;
        Floats low;
        lanes::min(P, limit, low);
        channel(o, s) = P + (low - P) * amount;
    }
};

struct Classic {
    Pixel screen;
    float ratio, toneMix, toneRange, amount;
    int k0, k1, k2;

    Pixel operator()(Pixel p) const { return one(p); }
    Pixel one(Pixel p) const {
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

    // std::clamp(v, 0, 1) as the one-pixel rule takes it: v < 0 ? 0 : (1 < v ? 1 : v).
    [[gnu::always_inline]] static void clamp(Floats const& v, Floats& out) {
        Floats const zero{}, one = zero + 1.0f;
        out = v < zero ? zero : (one < v ? one : v);
    }

    [[gnu::always_inline]] void eight(Quad const& p, Quad& o) const {
        Floats const zero{}, a = p.a, away = 1.0f - a;
        Quad u;
        clamp((p.r - away * screen.r) / a, u.r);
        clamp((p.g - away * screen.g) / a, u.g);
        clamp((p.b - away * screen.b) / a, u.b);
        Floats const top = channel(u, k0), c2 = channel(u, k1), c1 = channel(u, k2);
        Floats low, up, down;
        lanes::min(c1, c2, low);
        lanes::max(c1 - c2, zero, up);
        lanes::max(c2 - c1, zero, down);
        Floats const v = (1.0f - toneMix) * low + ratio * c1 + toneMix * up + toneRange * down;
        Floats limited;
        lanes::min(top, v, limited);
        Floats& dominant = channel(u, k0);
        dominant = a > 25.0f / 255.0f ? limited : dominant;
        auto const clear = a <= 0.0001f;
        o.r = clear ? p.r : p.r + (u.r - p.r) * amount;
        o.g = clear ? p.g : p.g + (u.g - p.g) * amount;
        o.b = clear ? p.b : p.b + (u.b - p.b) * amount;
        Floats whole;
        lanes::min(a, zero + 1.0f, whole);
        o.a = clear ? zero : whole;
    }
};

// The rule of the CPU rows over runs of a row (framework/ByteRows.h): a method's two forms.
struct Rule {
    bool classic;
    ChannelLimit limit;
    Classic unmix;

    Pixel one(Pixel p) const { return classic ? unmix.one(p) : limit.one(p); }
    [[gnu::always_inline]] void eight(Quad const& q, Quad& o) const {
        if (classic) unmix.eight(q, o);
        else limit.eight(q, o);
    }
};

// The channel limit on pixels as they lie in memory, N / 4 RGBA pixels to a vector of N floats:
// each pixel's d and e channels brought to every lane of it, the limit's operations (ChannelLimit::
// eight, in its order) on every lane, and the result kept in the s lane alone, so the same bits
// with no channels gathered into vectors of their own and scattered back.
template <int N>
struct LyingLimit {
    using F = typename lanes::Width<N>::Floats;
    using I = typename lanes::Width<N>::Ints;
    I dAt, eAt, sLane;
    F bias, amount;
    bool fixed;

    explicit LyingLimit(ChannelLimit const& l) : bias(F{} + l.bias), amount(F{} + l.amount), fixed(l.fixed) {
        for (int i = 0; i < N; ++i) {
            int const pixel = i - i % 4;
            dAt[i] = pixel + l.d, eAt[i] = pixel + l.e;
            sLane[i] = i % 4 == l.s ? -1 : 0;
        }
    }

    [[gnu::always_inline]] void apply(F const& v, F& o) const {
#if defined(__clang__)  // the sanitizer build's compiler, which has no shuffle by a vector of lanes
        F D, E;
        for (int i = 0; i < N; ++i) D[i] = v[dAt[i]], E[i] = v[eAt[i]];
#else
        F D = __builtin_shuffle(v, dAt), E = __builtin_shuffle(v, eAt);
#endif
        if (!fixed) {
            auto const swap = D < E;
            F const larger = swap ? E : D, smaller = swap ? D : E;
            D = larger, E = smaller;
        }
        F const limit = E + (D - E) * bias;
        F const low = limit < v ? limit : v;  // lanes::min(P, limit)
        o = sLane ? v + (low - v) * amount : v;
    }
};

// N / 4 pixels at a time from the run's start while they are opaque (alpha 1 exactly, which
// straightening leaves as it is), through the channel limit as they lie: the pixels done. (The
// rule's eight-pixel and one-pixel forms give the same bits, so where the straightened pixels
// resume changes none.)
template <int N>
[[gnu::always_inline]] inline int lyingLimits(float const* in, float* out, int n, LyingLimit<N> const& shared) {
    LyingLimit<N> const limit = shared;  // a copy the stores cannot reach: its vectors stay in registers
    using F = typename LyingLimit<N>::F;
    using I = typename LyingLimit<N>::I;
    constexpr int kPixels = N / 4;
    I alphaLane;
    for (int i = 0; i < N; ++i) alphaLane[i] = i % 4 == 3 ? -1 : 0;
    F const one = F{} + 1.0f;
    I const none{};
    int x = 0;
    for (; x + kPixels <= n; x += kPixels, in += N, out += N) {
        F v, o;
        std::memcpy(&v, in, sizeof v);
        I const translucent = (v != one) & alphaLane;
        if (std::memcmp(&translucent, &none, sizeof none) != 0) break;
        limit.apply(v, o);
        std::memcpy(out, &o, sizeof o);
    }
    return x;
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) int lyingLimits16(float const* in, float* out, int n, LyingLimit<16> const& l) {
    return lyingLimits(in, out, n, l);
}
__attribute__((target("avx2"))) int lyingLimits8(float const* in, float* out, int n, LyingLimit<8> const& l) {
    return lyingLimits(in, out, n, l);
}
#endif

// Eight pixels at a time from the run's start, straightened as the kit straightens them (a vector
// of opaque ones left as it is: a division by 1 changes nothing) and through the rule's eight-pixel
// form, until eight opaque ones unless `all`: the pixels done.
FXX_CLONES int straightenedEights(Rule const& rule, float const* in, float* out, int n, bool all) {
    int x = 0;
    for (; x + 8 <= n; x += 8, in += 32, out += 32) {
        Quad q, o;
        lanes::load(in, q);
        bool const opaque = lanes::allOne(q.a);
        if (opaque && !all) break;
        if (!opaque) lanes::straighten(q);
        rule.eight(q, o);
        lanes::store(out, o);
    }
    return x;
}

// A run of a band's premultiplied pixels (kit::mapByteRows) through the rule on straight colour,
// as the kit's straightened runs hand it (kit::detail::StraightenedRun: eight pixels at a time
// from the run's start straightened in lanes, the rest one by one), the same bits: opaque pixels go
// unstraightened, under the channel limit as they lie in memory where the processor has AVX2 or
// AVX-512 (LyingLimit), two or four at a time.
class BandRun {
public:
    explicit BandRun(Rule const& rule) : rule_(rule), wide_(rule.limit), narrow_(rule.limit) {
#if defined(__x86_64__)
        if (!rule.classic) width_ = __builtin_cpu_supports("avx512f") ? 16 : __builtin_cpu_supports("avx2") ? 8 : 0;
#endif
    }

    void operator()(float const* in, float* out, int n) const {
        int x = 0;
        while (x + 8 <= n) {
            if (width_) x += lying(in + 4 * x, out + 4 * x, n - x);
            x += straightenedEights(rule_, in + 4 * x, out + 4 * x, n - x, width_ == 0);
        }
        for (; x < n; ++x) kit::pixels::store<4>(out + 4 * x, rule_.one(kit::straightened(kit::pixels::load<4>(in + 4 * x))));
    }

private:
    int lying(float const* in, float* out, int n) const {
#if defined(__x86_64__)
        if (width_ == 16) return lyingLimits16(in, out, n, wide_);
        if (width_ == 8) return lyingLimits8(in, out, n, narrow_);
#endif
        (void)in, (void)out, (void)n;
        return 0;
    }

    Rule rule_;
    LyingLimit<16> wide_;
    LyingLimit<8> narrow_;
    int width_ = 0;
};

#if defined(__x86_64__)
// A byte of each of sixteen pixels (in the low byte of its 32-bit lane) as its value / 255 to the
// bit, as the host widens it (a quotient and its remainder's correction).
__attribute__((target("avx512f"), always_inline)) inline __m512 widened(__m512i byte) {
    __m512 const x = _mm512_maskz_cvtepi32_ps(0xFFFF, byte);  // (GCC 12's unmasked form warns)
    __m512 const k255 = _mm512_set1_ps(255.0f), inverse = _mm512_set1_ps(1.0f / 255.0f);
    __m512 const q = _mm512_mul_ps(x, inverse);
    return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, k255, x), inverse, q);
}

// Channel c's byte of each of sixteen pixels (one a 32-bit lane, alpha the lowest byte).
__attribute__((target("avx512f"), always_inline)) inline __m512i byteOf(__m512i p, int c) {
    return _mm512_and_si512(_mm512_maskz_srl_epi32(0xFFFF, p, _mm_cvtsi32_si128(8 * (c + 1))), _mm512_set1_epi32(0xff));
}

// The channel limit from opaque pixels' bytes (alpha, red, green, blue, as the host lends a band's
// rows; opaque colour is straight as it lies) to bytes, sixteen pixels a register, one pixel a
// 32-bit lane: s, d and e widened as the host widens them, ChannelLimit::eight's operations in its
// order, s' narrowed as the host narrows and put in s's byte, the other bytes kept (the host's
// widening and narrowing give a byte back as it was). Stops before the first sixteen with a
// translucent pixel and before the run's last pixels short of sixteen: the pixels done.
__attribute__((target("avx512f"))) int limitBytes(ChannelLimit const& l, std::uint8_t const* in, std::uint8_t* out, int n) {
    __m512i const low = _mm512_set1_epi32(0xff);
    __m512 const bias = _mm512_set1_ps(l.bias), amount = _mm512_set1_ps(l.amount);
    __m128i const sShift = _mm_cvtsi32_si128(8 * (l.s + 1));
    __m512i const keep = _mm512_set1_epi32(~int(0xffu << (8 * (l.s + 1))));
    int x = 0;
    for (; x + 16 <= n; x += 16, in += 64, out += 64) {
        __m512i const p = _mm512_loadu_si512(in);
        if (_mm512_cmpneq_epi32_mask(_mm512_and_si512(p, low), low) != 0) break;
        __m512 const P = widened(byteOf(p, l.s));
        __m512 D = widened(byteOf(p, l.d)), E = widened(byteOf(p, l.e));
        if (!l.fixed) {
            __mmask16 const swap = _mm512_cmp_ps_mask(D, E, _CMP_LT_OQ);
            __m512 const larger = _mm512_mask_blend_ps(swap, D, E), smaller = _mm512_mask_blend_ps(swap, E, D);
            D = larger, E = smaller;
        }
        __m512 const limit = _mm512_add_ps(E, _mm512_mul_ps(_mm512_sub_ps(D, E), bias));
        // lanes::min(P, limit): the limit where it is below P, else P.
        __m512 const least = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(limit, P, _CMP_LT_OQ), P, limit);
        __m512 v = _mm512_add_ps(P, _mm512_mul_ps(_mm512_sub_ps(least, P), amount));
        v = _mm512_maskz_min_ps(0xFFFF, _mm512_maskz_max_ps(0xFFFF, v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));  // max gives 0 for a NaN
        __m512i const q = _mm512_maskz_cvttps_epi32(0xFFFF, _mm512_add_ps(_mm512_mul_ps(v, _mm512_set1_ps(255.0f)), _mm512_set1_ps(0.5f)));
        __m512i const o = _mm512_or_si512(_mm512_and_si512(p, keep), _mm512_maskz_sll_epi32(0xFFFF, q, sShift));
        // Aligned lines past the cache: the output is not read again while it is there.
        if (reinterpret_cast<std::uintptr_t>(out) % 64 == 0) _mm512_stream_si512(reinterpret_cast<__m512i*>(out), o);
        else _mm512_storeu_si512(out, o);
    }
    _mm_sfence();  // the streamed lines are seen by whoever reads the tile next
    return x;
}

// limitBytes eight pixels a register on AVX2 (kit::bytelanes): the same operations lane for lane,
// built for one screen's channels (S, D, E) and bias order, so that its shifts and masks are
// constants and nothing of the settings is read again between the stores. The larger and smaller
// of D and E are their maximum and minimum (the choice by D < E picks the same values: widened
// bytes are never NaN nor -0), and the least of P and the limit their minimum (limit < P ? limit :
// P is what the minimum instruction computes).
template <int S, int Dc, int Ec, bool kFixed>
__attribute__((target("avx2,fma"))) int limitBytes8(ChannelLimit const& l, std::uint8_t const* in, std::uint8_t* out, int n) {
    namespace bl = kit::bytelanes;
    __m256 const bias = _mm256_set1_ps(l.bias), amount = _mm256_set1_ps(l.amount);
    __m256i const keep = _mm256_set1_epi32(~int(0xffu << (8 * (S + 1))));
    int x = 0;
    for (; x + 8 <= n; x += 8, in += 32, out += 32) {
        __m256i const p = bl::load8(in);
        if (!bl::opaque8(p)) break;
        __m256 const P = bl::widened8(bl::byteOf8<S>(p));
        __m256 D = bl::widened8(bl::byteOf8<Dc>(p)), E = bl::widened8(bl::byteOf8<Ec>(p));
        if constexpr (!kFixed) {
            __m256 const larger = _mm256_max_ps(D, E), smaller = _mm256_min_ps(D, E);
            D = larger, E = smaller;
        }
        __m256 const limit = _mm256_add_ps(E, _mm256_mul_ps(_mm256_sub_ps(D, E), bias));
        __m256 const least = _mm256_min_ps(limit, P);  // lanes::min(P, limit)
        __m256i const q = bl::narrowed8(_mm256_add_ps(P, _mm256_mul_ps(_mm256_sub_ps(least, P), amount)));
        bl::store8(out, _mm256_or_si256(_mm256_and_si256(p, keep), _mm256_slli_epi32(q, 8 * (S + 1))));
    }
    _mm_sfence();  // the streamed lines are seen by whoever reads the tile next
    return x;
}

using ByteLimit = int (*)(ChannelLimit const&, std::uint8_t const*, std::uint8_t*, int);

// limitBytes8 for the limit's screen channels (those ChannelLimit takes: green, blue or red) and
// its bias order.
template <bool kFixed>
ByteLimit limitBytes8Of(ChannelLimit const& l) {
    if (l.s == 1 && l.d == 0 && l.e == 2) return &limitBytes8<1, 0, 2, kFixed>;
    if (l.s == 2 && l.d == 1 && l.e == 0) return &limitBytes8<2, 1, 0, kFixed>;
    if (l.s == 0 && l.d == 1 && l.e == 2) return &limitBytes8<0, 1, 2, kFixed>;
    return nullptr;
}
#endif

// The rule's road from a band's bytes (kit::mapByteLanes): the channel limit on opaque pixels
// where the processor has AVX-512 (sixteen a register) or AVX2 (eight); none for the classic
// method.
struct LimitLanes {
    ChannelLimit limit;
    int width;
#if defined(__x86_64__)
    ByteLimit eight = nullptr;
#endif
    int operator()(std::uint8_t const* from, std::uint8_t* to, int n) const {
#if defined(__x86_64__)
        if (width == 16) return limitBytes(limit, from, to, n);
        if (width == 8) return eight(limit, from, to, n);
#endif
        (void)from, (void)to, (void)n;
        return 0;
    }
    static LimitLanes of(Rule const& rule) {
        LimitLanes lanes{rule.limit, 0};
#if defined(__x86_64__)
        static int const widest = __builtin_cpu_supports("avx512f") ? 16 : kit::bytelanes::avx2() ? 8 : 0;
        if (!rule.classic) lanes.width = widest;
        if (lanes.width == 8) {
            lanes.eight = rule.limit.fixed ? limitBytes8Of<true>(rule.limit) : limitBytes8Of<false>(rule.limit);
            if (!lanes.eight) lanes.width = 0;
        }
#endif
        return lanes;
    }
};

class SpillRemoverOperator : public kit::RowFilter<SpillRemoverOperator, Params> {
public:
    static constexpr auto& kName = ops::SpillRemover::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kAlphaAsItReads = true;  // straightened pixel by pixel as the rule reads it
    static constexpr bool kClipsToInput = true;
    static constexpr bool kPixelLocal = true;  // each pixel's colour alone
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Amount")
                       .setHint("percent of the spill taken away; 0 gives the picture back"),
                   &Params::amount),
        kit::menuOr(
            "removalMethod",
            kit::menu(Method::ChannelLimit, {"Channel Limit", "Classic Solstice"}, ParamDef::kFlag_ReportChanges)
                .setLabel("Spill Replace Mode"),
            &Params::removalMethod, Method::ChannelLimit),
        // Read as a number: a parent may ask for the automatic screen, outside the menu.
        kit::param("screenType", kit::menu(ops::SpillRemover::kGreen, {"Green", "Blue", "Red"}).setLabel("Screen Type"),
                   &Params::screenType),
        kit::param("bias",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Bias")
                       .setHint("percent (Channel Limit): the screen channel is held to a mix of the other two, 0 the "
                                "smaller, 100 the larger"),
                   &Params::bias),
        kit::param("biasFixedChannel", ParamDef::boolean(false).setLabel("Bias Fixed Channel"),
                   &Params::biasFixedChannel),
        kit::param("backgroundColor", ParamDef::color(Pixel{0.0f, 1.0f, 0.0f, 1.0f}).setLabel("Screen Color"),
                   &Params::backgroundColor),
        kit::param("ratio",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Spill Ratio")
                       .setHint("percent (Classic): the share of the second channel in the dominant channel's limit"),
                   &Params::ratio),
        kit::param("toneMix",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Spill Tone Mix")
                       .setHint("percent (Classic): how far the limit moves from the smaller channel toward the "
                                "first's lead over the second"),
                   &Params::toneMix),
        kit::param(
            "toneRange",
            ParamDef(150.0f, 0.0f, 250.0f)
                .setLabel("Spill Tone Range")
                .setHint("percent (Classic): the weight of the second channel's lead over the first in the limit"),
            &Params::toneRange),
    };

    // The channel limit's settings for the channel limit, the classic's for the classic; the screen
    // colour also when the screen type asks for it. The method is read as a render reads it (a value
    // outside the menu is the channel limit).
    UiDefinition const* uiDef() const override {
        using F = kit::Fields<SpillRemoverOperator>;
        static auto const classic = [](UiDefinition::UpdateContext const& c) {
            return F::get(c, &Params::removalMethod) == Method::Classic;
        };
        static auto const limit = [](UiDefinition::UpdateContext const& c) { return !classic(c); };
        static ID const method = F::id(&Params::removalMethod), screen = F::id(&Params::screenType);
        static kit::UiRules const ui{
            {screen, {method}, limit},
            {F::id(&Params::bias), {method}, limit},
            {F::id(&Params::biasFixedChannel), {method}, limit},
            {F::id(&Params::ratio), {method}, classic},
            {F::id(&Params::toneMix), {method}, classic},
            {F::id(&Params::toneRange), {method}, classic},
            {F::id(&Params::backgroundColor), {method, screen}, [](UiDefinition::UpdateContext const& c) {
                 return classic(c) || F::get(c, &Params::screenType) == kAutomatic;
             }},
        };
        return &ui;
    }

    static void check(Params const& p) {
        if (p.screenType < 0 || p.screenType > kAutomatic)
            fail("screenType " + std::to_string(p.screenType) + " is none of Green, Blue, Red and automatic (3)");
    }

    // Both methods' settings as the rows take them.
    static Rule ruleOf(Params const& p) {
        float const amount = p.amount / 100.0f;
        int const k0 = dominant(p.backgroundColor);
        Classic const unmix{p.backgroundColor, p.ratio / 100.0f, p.toneMix / 100.0f, p.toneRange / 100.0f - 1.0f,
                            amount, k0, k0 == 0 ? 1 : 0, k0 == 2 ? 1 : 2};
        std::int32_t const screen = p.screenType == kAutomatic ? screenOf(p.backgroundColor) : p.screenType;
        static constexpr int kChannels[3][3] = {{1, 0, 2}, {2, 1, 0}, {0, 1, 2}};
        int const at = std::clamp(screen, 0, 2);
        ChannelLimit const limit{kChannels[at][0], kChannels[at][1], kChannels[at][2], p.bias / 100.0f, amount,
                                 p.biasFixedChannel};
        return Rule{p.removalMethod == Method::Classic, limit, unmix};
    }

    // A band whose 8-bit rows the host hands, on the CPU, within the band's input: its runs through
    // BandRun, the same bytes as the kit's straightened runs give (kit::RowFilter); elsewhere the
    // kit's evaluation.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (output == kit::kOutputId)
            if (kit::BandBytes const* bytes = kit::bandBytes(in)) {
                Engine const* engine = ctx.output.engine;
                Box const box = ctx.output.roi;
                if (engine && engine->type() == Engine::kType_CPU && !box.isInfinite() && bytes->bytesInput().contains(box)) {
                    Params const p = params(in);
                    Image const src(Image::Descriptor{ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                      Image::ALPHA_STRAIGHT, bytes->bytesInput()},
                                    nullptr, 0);
                    Image::Descriptor const out = describe(p, src, box);
                    if (!identity(p, ctx.output) && out.channelMask == Image::kChannelMask_RGBA) {
                        ctx.image = nullptr;
                        Rule const rule = rowRule(p, src, ctx.output);
                        kit::mapByteLanes(*bytes, box, LimitLanes::of(rule), BandRun(rule), int(out.alphaType));
                        return true;
                    }
                }
            }
        return RowFilter::eval(output, in, ctx);
    }

    // The CPU rule over runs of a row (framework/ByteRows.h): the rows of a whole render, and of a
    // band rendered from the host's 8-bit rows (BandRun).
    Rule rowRule(Params const& p, Image const&, OutputContext const&) const {
        check(p);
        return ruleOf(p);
    }

    void render(kit::Frame<Params> const& f) const {
        Params const& p = f.p;
        check(p);
        Rule const rule = ruleOf(p);
        float const amount = p.amount / 100.0f;
        if (f.ocl()) {
            if (rule.classic)
                ocl::Kernel::Runner(kit::kernel(kName, f.engine, "spillRemover.classic"))
                    .args(f.out, f.src, rule.unmix.screen, rule.unmix.ratio, rule.unmix.toneMix, rule.unmix.toneRange,
                          amount)
                    .executePadded(f.box);
            else
                ocl::Kernel::Runner(kit::kernel(kName, f.engine, "spillRemover.channelLimit"))
                    .args(f.out, f.src, p.screenType == kAutomatic ? screenOf(p.backgroundColor) : p.screenType,
                          rule.limit.bias, int(rule.limit.fixed), amount)
                    .executePadded(f.box);
            return;
        }
        kit::mapRows(kName, *f.src, *f.out, f.box, rule, f.read);
    }
};

kit::Registration<SpillRemoverOperator> const registration("Spill Remover", caps::kEngines);

}  // namespace
}  // namespace fxx::op_spillRemover
