// "linearColorKey": makes pixels transparent by how far their colour lies from "keyColor", in one
// of five matching modes (ColorMatching.h), inside or outside a rectangle or an oval (or everywhere,
// "All"), then post-processes the alpha and shows one of seven views. The key pass keys the
// straight source where the region says so and copies every other pixel, with alpha 0 under
// "Crop" (never with "Keep Color"); program "linearColorKey". The region, the regions read and the
// stages after the key are the linear keys' family base (LinearKey.h).
// Engines: CPU = OpenCL within 1e-5: one key value on both (ColorMatching.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "effects/keyer/ColorMatching.h"
#include "effects/keyer/ColorMatchingSixteen.h"
#include "effects/keyer/LinearKey.h"
#include "framework/ByteLanes.h"
#include "framework/ByteRows.h"
#include "image/OclKernel.h"
#include "image/PixelMath.h"

namespace fxx::op_linearColorKey {

// (Outside the file's unnamed namespace, so that its clones are chosen when the program loads.)
// The key of opaque pixels of a keyed span from a band's bytes (alpha, red, green, blue, as the
// host lends them) to its output's, N at a time: each byte widened as the host widens it, the
// key's lane form (keyValueOf, alpha 1 times the key), the straight result narrowed as the host
// narrows it (colour times alpha, clamped, times 255 plus a half, truncated). Stops before the
// first N with a translucent pixel, or whose key needs the one-pixel form, and before the run's
// last pixels short of N: the pixels done. Sixteen lanes where the processor has AVX-512 (the same
// operations lane by lane, so the same bits: this file is built without fused multiply-adds),
// else eight.
namespace keybytes {

template <int N>
using Ints = typename kit::lanes::Width<N>::Ints;  // a pixel's four bytes a lane
template <int N>
using Floats = typename kit::lanes::Width<N>::Floats;

// A byte of each lane's pixel as the host widens it.
template <int N>
[[gnu::always_inline]] inline void widened(Ints<N> const& p, int shift, Floats<N>& v) {
    v = __builtin_convertvector((p >> shift) & 0xff, Floats<N>) / 255.0f;
}

// A value as the host narrows it (NaN 0), into its byte of each lane.
template <int N>
[[gnu::always_inline]] inline void narrowed(Floats<N> const& value, int shift, Ints<N>& bytes) {
    Floats<N> const zero{}, one = zero + 1.0f;
    Floats<N> v = value >= zero ? value : zero;
    v = v > one ? one : v;
    bytes |= __builtin_convertvector(v * 255.0f + 0.5f, Ints<N>) << shift;
}

#if defined(__x86_64__)
// widened for sixteen lanes without a division: b / 255 as b times 1/255 mended by one fused
// step, q + (b - 255 q) / 255, which is the quotient correctly rounded for every byte b (the
// remainder b - 255 q is exact in one fused multiply-add), the same bits as the division.
__attribute__((always_inline, target("avx512f,avx512vl,avx512dq,avx512bw"))) inline void widenedSixteen(
    Ints<16> const& p, int shift, Floats<16>& v) {
    __m512 const b = __m512(__builtin_convertvector((p >> shift) & 0xff, Floats<16>));
    __m512 const k = _mm512_set1_ps(255.0f), r = _mm512_set1_ps(1.0f / 255.0f);
    __m512 const q = _mm512_mul_ps(b, r);
    v = Floats<16>(_mm512_fmadd_ps(_mm512_fnmadd_ps(q, k, b), r, q));
}
#endif

// One group of N opaque pixels (false for a translucent one), widened.
template <int N>
[[gnu::always_inline]] inline bool opaqueGroup(std::uint8_t const* in, Ints<N>& p, kit::lanes::QuadOf<N>& q) {
    std::memcpy(&p, in, sizeof p);
    if (keyer::anyOf((p & 0xff) != 0xff)) return false;
    widened<N>(p, 8, q.r);
    widened<N>(p, 16, q.g);
    widened<N>(p, 24, q.b);
    q.a = Floats<N>{} + 1.0f;
    return true;
}
#if defined(__x86_64__)
__attribute__((always_inline, target("avx512f,avx512vl,avx512dq,avx512bw"))) inline bool opaqueSixteen(
    std::uint8_t const* in, Ints<16>& p, kit::lanes::QuadOf<16>& q) {
    std::memcpy(&p, in, sizeof p);
    if (keyer::sixteen::anyOf((p & 0xff) != 0xff)) return false;
    widenedSixteen(p, 8, q.r);
    widenedSixteen(p, 16, q.g);
    widenedSixteen(p, 24, q.b);
    q.a = Floats<16>{} + 1.0f;
    return true;
}
// opaqueGroup for eight lanes where the processor has AVX2 (kit::bytelanes): the test in one
// register and each byte widened without a division, the same bits as widened's quotient.
__attribute__((always_inline, target("avx2,fma"))) inline bool opaqueEight(std::uint8_t const* in, Ints<8>& p,
                                                                        kit::lanes::QuadOf<8>& q) {
    namespace bl = kit::bytelanes;
    __m256i const v = bl::load8(in);
    if (!bl::opaque8(v)) return false;
    p = Ints<8>(v);
    q.r = Floats<8>(bl::widened8(bl::byteOf8(v, 0)));
    q.g = Floats<8>(bl::widened8(bl::byteOf8(v, 1)));
    q.b = Floats<8>(bl::widened8(bl::byteOf8(v, 2)));
    q.a = Floats<8>{} + 1.0f;
    return true;
}

// A group of opaque pixels keyed wholly 1 written as its bytes, or wholly 0 as zeros (false
// otherwise): what narrowing its widened bytes times 1 or 0 gives (storeGroup).
__attribute__((always_inline, target("avx2"))) inline bool wholeGroup(Floats<8> const& key, std::uint8_t const* in,
                                                                     std::uint8_t* out) {
    __m256 const kv = __m256(key);
    if (_mm256_movemask_ps(_mm256_cmp_ps(kv, _mm256_set1_ps(1.0f), _CMP_EQ_OQ)) == 0xff) {
        std::memcpy(out, in, 32);
        return true;
    }
    if (_mm256_movemask_ps(_mm256_cmp_ps(kv, _mm256_setzero_ps(), _CMP_EQ_OQ)) == 0xff) {
        std::memset(out, 0, 32);
        return true;
    }
    return false;
}

// Whether the setup's hue and saturation terms vanish for every opaque pixel of bytes: a key of
// lightness 0 or 1 (black or white) scales both by 0 (scaledHsl), and a byte pixel's hue and
// saturation are finite and at least 0, so each product is a zero, the zeros' sum is +0 and the
// distance is its lightness term's alone, to the bit (lightness is at least 0, so +0 plus it is
// it). Its lightness is that of the largest and smallest byte widened.
inline bool lightOnly(keyer::KeySetup const& k) {
    bool const hsl = k.mode == keyer::Matching::HSL || k.mode == keyer::Matching::Chroma ||
                     k.mode == keyer::Matching::Hue;
    return hsl && k.scaledHsl.r == 0.0f && k.scaledHsl.g == 0.0f;
}

// The key of eight opaque pixels' bytes under a lightOnly setup for the mode M: hslDistance's
// lightness term and the mode's threshold, in their order (keyer::eight::keyValueOf).
template <keyer::Matching M>
__attribute__((always_inline, target("avx2,fma"))) inline void lightKeyEight(keyer::KeySetup const& k, __m256i v,
                                                                          Floats<8>& key) {
    namespace bl = kit::bytelanes;
    using F = Floats<8>;
    // Byte 1 of each lane against bytes 2 and 3 brought down: the largest and smallest colour byte.
    __m256i const v8 = _mm256_srli_epi32(v, 8), v16 = _mm256_srli_epi32(v, 16);
    __m256i const mx = _mm256_max_epu8(_mm256_max_epu8(v, v8), v16);
    __m256i const mn = _mm256_min_epu8(_mm256_min_epu8(v, v8), v16);
    F const l = (F(bl::widened8(bl::byteOf8(mx, 0))) + F(bl::widened8(bl::byteOf8(mn, 0)))) / 2.0f;
    F light;
    keyer::absOf(l - k.keyHsl.l, light);
    float const T = k.tolerance, S = k.softness;
    F d;
    if constexpr (M == keyer::Matching::HSL) {
        float const fl = 1.0f, f = 2.5f;
        d = f * (fl * light) * 0.33333f;
        if (k.anyWeight()) d -= f * (fl * light * k.w2) * 0.33333f;
        keyer::eight::softThreshold(d, 2.0f * T - 2.0f * S, 2.0f * T, 2.0f * S, key);
    } else {
        float const fl = 0.05f, f = M == keyer::Matching::Chroma ? 2.5f : 1.75f;
        d = f * (fl * light) * 0.33333f;
        keyer::eight::softThreshold(d, T - S, T, S, key);
    }
}
#endif

// The group's straight result, narrowed.
template <int N>
[[gnu::always_inline]] inline void storeGroup(kit::lanes::QuadOf<N> const& q, Floats<N> const& key, std::uint8_t* out) {
    Floats<N> const a = q.a * key;
    Ints<N> o{};
    narrowed<N>(a, 0, o);
    narrowed<N>(q.r * a, 8, o);
    narrowed<N>(q.g * a, 16, o);
    narrowed<N>(q.b * a, 24, o);
    std::memcpy(out, &o, sizeof o);
}

}  // namespace keybytes

// (Each width's loop is its own function: the key's sixteen-lane form inlines only into one built
// for AVX-512.)
template <keyer::Matching M>
FXX_CLONES int keyedBytes(keyer::KeySetup const& k, std::uint8_t const* in, std::uint8_t* out, int n) {
    constexpr int N = 8;
    int x = 0;
    for (; x + N <= n; x += N, in += 4 * N, out += 4 * N) {
        keybytes::Ints<N> p;
        kit::lanes::QuadOf<N> q;
        keybytes::Floats<N> key;
        if (!keybytes::opaqueGroup<N>(in, p, q) || !keyer::eight::keyValueOf<M>(k, q, key)) break;
        keybytes::storeGroup<N>(q, key, out);
    }
    return x;
}

#if defined(__x86_64__)
template <keyer::Matching M>
__attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"))) int keyedBytesSixteen(keyer::KeySetup const& setup,
                                                                                    std::uint8_t const* in,
                                                                                    std::uint8_t* out, int n) {
    keyer::KeySetup const k = setup;  // a copy the stores cannot reach: its values stay in registers
    constexpr int N = 16;
    int x = 0;
    for (; x + N <= n; x += N, in += 4 * N, out += 4 * N) {
        keybytes::Ints<N> p;
        kit::lanes::QuadOf<N> q;
        keybytes::Floats<N> key;
        if (!keybytes::opaqueSixteen(in, p, q) || !keyer::sixteen::keyValueOf<M>(k, q, key)) break;
        keybytes::storeGroup<N>(q, key, out);
    }
    return x;
}
#endif

#if defined(__x86_64__)
// keyedBytes with its groups read by opaqueEight.
template <keyer::Matching M>
__attribute__((target("avx2,fma"))) int keyedBytesEight(keyer::KeySetup const& setup, std::uint8_t const* in,
                                                        std::uint8_t* out, int n) {
    keyer::KeySetup const k = setup;  // a copy the stores cannot reach: its values stay in registers
    constexpr int N = 8;
    int x = 0;
    for (; x + N <= n; x += N, in += 4 * N, out += 4 * N) {
        keybytes::Ints<N> p;
        kit::lanes::QuadOf<N> q;
        keybytes::Floats<N> key;
        if (!keybytes::opaqueEight(in, p, q) || !keyer::eight::keyValueOf<M>(k, q, key)) break;
        if (!keybytes::wholeGroup(key, in, out)) keybytes::storeGroup<N>(q, key, out);
    }
    return x;
}
#endif

#if defined(__x86_64__)
// keyedBytesEight under a lightOnly setup: each group's key from its bytes alone, and a group
// keyed wholly 1 (or 0) written as its bytes (or zeros), which is what narrowing its widened
// bytes times 1 (or 0) gives.
template <keyer::Matching M>
__attribute__((target("avx2,fma"))) int keyedBytesLight(keyer::KeySetup const& setup, std::uint8_t const* in,
                                                        std::uint8_t* out, int n) {
    namespace bl = kit::bytelanes;
    keyer::KeySetup const k = setup;  // a copy the stores cannot reach: its values stay in registers
    constexpr int N = 8;
    int x = 0;
    for (; x + N <= n; x += N, in += 4 * N, out += 4 * N) {
        __m256i const v = bl::load8(in);
        if (!bl::opaque8(v)) break;
        keybytes::Floats<N> key;
        keybytes::lightKeyEight<M>(k, v, key);
        if (keybytes::wholeGroup(key, in, out)) continue;
        kit::lanes::QuadOf<N> q;
        q.r = keybytes::Floats<N>(bl::widened8(bl::byteOf8(v, 0)));
        q.g = keybytes::Floats<N>(bl::widened8(bl::byteOf8(v, 1)));
        q.b = keybytes::Floats<N>(bl::widened8(bl::byteOf8(v, 2)));
        q.a = keybytes::Floats<N>{} + 1.0f;
        keybytes::storeGroup<N>(q, key, out);
    }
    return x;
}
#endif

// The widest the processor has.
template <keyer::Matching M>
int keyedBytesWidest(keyer::KeySetup const& k, std::uint8_t const* in, std::uint8_t* out, int n) {
#if defined(__x86_64__)
    if constexpr (M == keyer::Matching::HSL || M == keyer::Matching::Chroma || M == keyer::Matching::Hue)
        if (kit::bytelanes::avx2() && keybytes::lightOnly(k)) return keyedBytesLight<M>(k, in, out, n);
    if (keyer::sixteen::sixteenLanes()) return keyedBytesSixteen<M>(k, in, out, n);
    if (kit::bytelanes::avx2()) return keyedBytesEight<M>(k, in, out, n);
#endif
    return keyedBytes<M>(k, in, out, n);
}

namespace {

using keyer::ImagePtr;
using keyer::KeySetup;
using keyer::Matching;

enum class Output { Key, KeyInvert, Matte, MatteInvert, Gel, GelInvert, KeepColor };

struct Params : keyer::Finishing {
    Matching colorMatching = Matching::HSL;
    Output output = Output::Key;
    Pixel keyColor{0.0f, 0.0f, 0.0f, 1.0f};
    float similarity = 16;
    float redWeight = 0, greenWeight = 0, blueWeight = 0;
    float hueWeight = 0, satWeight = 0, lightWeight = 0;
    float lchhueWeight = 0, lchchromaWeight = 0, lchlightWeight = 0;
    float softness = 2;
};

ID const kColorMatching("colorMatching");
ID const kRed("redWeight"), kGreen("greenWeight"), kBlue("blueWeight");
ID const kHue("hueWeight"), kSat("satWeight"), kLight("lightWeight");
ID const kLchLight("lchlightWeight"), kLchChroma("lchchromaWeight"), kLchHue("lchhueWeight");

ParamDef percent(float value, float min, float max, char const* label) { return ParamDef(value, min, max).setLabel(label); }

ParamDef chokeDef() {
    ParamDef d = percent(0.0f, -30.0f, 30.0f, "Choke")
        .setHint("above 0 shrinks the matte, below 0 spreads it (thousandths of the frame height, x 1.25)");
    d.setLimits(Value(-100.0f), Value(100.0f));
    return d;
}

KeySetup keySetup(Params const& p) {
    float w[3] = {p.lchlightWeight, p.lchchromaWeight, p.lchhueWeight};
    if (p.colorMatching == Matching::RGB) w[0] = p.redWeight, w[1] = p.greenWeight, w[2] = p.blueWeight;
    if (p.colorMatching == Matching::HSL) w[0] = p.hueWeight, w[1] = p.satWeight, w[2] = p.lightWeight;
    return KeySetup::make(p.colorMatching, p.similarity, p.softness, p.keyColor, w[0], w[1], w[2],
                          p.output == Output::KeepColor);
}

class LinearColorKeyOperator : public keyer::LinearKey<LinearColorKeyOperator, Params> {
public:
    static constexpr char kName[] = "linearColorKey";
    static inline kit::Decl<Params> const kDecl{
        keyer::keyPorts<Params>(),
        kit::param("colorMatching",
                   kit::menu(Matching::HSL, {"RGB", "HSL", "Chroma", "Hue", "LCH"}, ParamDef::kFlag_ReportChanges)
                       .setLabel("Color Matching"),
                   &Params::colorMatching),
        keyer::viewRows(&Params::output, keyer::outputItems(true)),
        kit::param("keyColor", ParamDef::color(Pixel{0.0f, 0.0f, 0.0f, 1.0f}).setLabel("Key Color"), &Params::keyColor),
        kit::param("similarity", percent(16.0f, 0.0f, 100.0f, "Similarity")
            .setHint("percent distance from the key colour, in the matching mode's measure, keyed out"),
            &Params::similarity),
        kit::param("redWeight", percent(0.0f, 0.0f, 100.0f, "RGB Red Weight")
            .setHint("RGB matching: percent by which a red difference counts for less in the distance to the "
                     "key colour (nothing at 25.6, against it above)"),
            &Params::redWeight),
        kit::param("greenWeight", percent(0.0f, 0.0f, 100.0f, "RGB Green Weight")
            .setHint("RGB matching: percent by which a green difference counts for less in the distance to the "
                     "key colour (nothing at 25.6, against it above)"),
            &Params::greenWeight),
        kit::param("blueWeight", percent(0.0f, 0.0f, 100.0f, "RGB Blue Weight")
            .setHint("RGB matching: percent by which a blue difference counts for less in the distance to the "
                     "key colour (nothing at 25.6, against it above)"),
            &Params::blueWeight),
        kit::param("hueWeight", percent(0.0f, 0.0f, 100.0f, "HSL Hue Tolerance")
            .setHint("HSL matching: percent of the hue difference left out of the distance to the key colour"),
            &Params::hueWeight),
        kit::param("satWeight", percent(0.0f, 0.0f, 100.0f, "HSL Saturation Tolerance")
            .setHint("HSL matching: percent of the saturation difference left out of the distance to the key "
                     "colour"),
            &Params::satWeight),
        kit::param("lightWeight", percent(0.0f, 0.0f, 100.0f, "HSL Light Tolerance")
            .setHint("HSL matching: percent of the lightness difference left out of the distance to the key "
                     "colour"),
            &Params::lightWeight),
        kit::param("lchhueWeight", percent(0.0f, 0.0f, 100.0f, "LCH Hue Tolerance")
            .setHint("LCH matching: percent of the hue difference left out of the distance to the key colour"),
            &Params::lchhueWeight),
        kit::param("lchchromaWeight", percent(0.0f, 0.0f, 100.0f, "LCH Chroma Tolerance")
            .setHint("LCH matching: percent of the chroma difference left out of the distance to the key "
                     "colour"),
            &Params::lchchromaWeight),
        kit::param("lchlightWeight", percent(0.0f, 0.0f, 100.0f, "LCH Light Tolerance")
            .setHint("LCH matching: percent of the lightness difference left out of the distance to the key "
                     "colour"),
            &Params::lchlightWeight),
        kit::param("softness", percent(2.0f, 0.0f, 100.0f, "Softness")
            .setHint("the width, percent of distance, of the ramp from keyed out to kept that ends at the "
                     "similarity"),
            &Params::softness),
        keyer::finishingRows<Params>(chokeDef()),
    };

    // The weights of the chosen matching mode, and the gel colour of the gel views.
    UiDefinition const* uiDef() const override {
        static auto const mode = [](UiDefinition::UpdateContext const& c) { return c.getValue(kColorMatching).toInt(); };
        static kit::UiRules const ui{
            {kRed, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 0; }},
            {kGreen, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 0; }},
            {kBlue, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 0; }},
            {kHue, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 1; }},
            {kSat, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 1; }},
            {kLight, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 1; }},
            {kLchLight, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 4; }},
            {kLchChroma, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 4; }},
            {kLchHue, {kColorMatching}, [](UiDefinition::UpdateContext const& c) { return mode(c) == 4; }},
            keyer::gelColorRule(),
        };
        return &ui;
    }

    // A band whose 8-bit rows the host hands, on the CPU, with nothing after the key (no blur, choke,
    // gamma or offset) and the key view: opaque pixels of the keyed span straight from the band's
    // bytes, eight at a time (keyedBytes), every other pixel through the key pass's rows from the
    // band's pixels widened a run at a time; the output written straight, as the key pass's
    // picture would be. Elsewhere the family's evaluation.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (output == kit::kOutputId)
            if (kit::BandBytes const* bytes = kit::bandBytes(in)) {
                Engine const* engine = ctx.output.engine;
                Box const box = ctx.output.roi, dod = ctx.output.dod;
                Params const p = params(in);
                if (engine && engine->type() == Engine::kType_CPU && !box.isInfinite() && !box.isEmpty() &&
                    bytes->bytesInput().contains(box) && !dod.isEmpty() && !dod.isInfinite() &&
                    pixelLocal(output, in, ctx.output) && p.gamma == 1.0f && p.alphaOffset / 100.0f == 0.0f &&
                    p.output == Output::Key) {
                    keyBand(*bytes, box, p, keyer::keyRegion(p, dod, ctx.output.size));
                    ctx.image = nullptr;
                    return true;
                }
            }
        return LinearKey::eval(output, in, ctx);
    }

    // The key pass: keyed or copied pixel by pixel, transparent copies never with "Keep Color".
    void key(kit::Scene<Params> const& s, keyer::KeyRegion g, Image& image, Box const& box) const {
        Params const& p = s.p;
        KeySetup const k = keySetup(p);
        g.makeTransparent = g.makeTransparent && !k.keepColor;
        if (s.ocl())
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "linearColorKey.linearColor"))
                .args(*s.src, image, int(g.inside), int(g.oval), Point2D{g.cx, g.cy}, Point{g.left, g.top},
                      Point{g.right, g.bottom}, int(p.colorMatching), g.halfHeight2, g.halfWidth,
                      int(g.makeTransparent), k.softness, k.tolerance, int(k.keepColor), k.key,
                      Pixel{k.keyHsl.h, k.keyHsl.s, k.keyHsl.l, k.keyHsl.a},
                      Pixel{k.keyLch.l, k.keyLch.c, k.keyLch.h, 1.0f}, k.scaledHsl, Pixel{k.w0, k.w1, k.w2, 0.0f})
                .execute(box);
        else {
            auto const one = [&k](Pixel const& p) {
                return keyer::keyedAlpha(k, p.a, keyer::keyValue(k, p));
            };
            // Eight pixels at a time, the same bits, in rows built for the setup's mode; an LCH hue
            // beyond the short remainder's range sends its eight pixels through the one-pixel form.
            auto const rows = [&](auto mode) {
                keyer::keyRows(kName, *s.src, (s.read == kit::AlphaRead::Straighten), image, box, g, one,
                               [&k, &one](kit::lanes::Quad const& q, kit::lanes::Floats& a) LANES_INLINE {
                                   kit::lanes::Floats key;
                                   if (!keyer::eight::keyValueOf<decltype(mode)::value>(k, q, key)) {
                                       for (int i = 0; i < kit::lanes::kLanes; ++i)
                                           a[i] = one(Pixel{q.r[i], q.g[i], q.b[i], q.a[i]});
                                       return;
                                   }
                                   a = k.keepColor ? 1.0f - (1.0f - q.a) * key : q.a * key;
                               });
            };
            switch (k.mode) {
            case Matching::RGB: rows(std::integral_constant<Matching, Matching::RGB>{}); break;
            case Matching::HSL: rows(std::integral_constant<Matching, Matching::HSL>{}); break;
            case Matching::Chroma: rows(std::integral_constant<Matching, Matching::Chroma>{}); break;
            case Matching::Hue: rows(std::integral_constant<Matching, Matching::Hue>{}); break;
            case Matching::LCH: rows(std::integral_constant<Matching, Matching::LCH>{}); break;
            }
        }
    }

private:
    // The key pass over a band's 8-bit rows (eval).
    void keyBand(kit::BandBytes const& bytes, Box const& box, Params const& p, keyer::KeyRegion g) const {
        KeySetup const k = keySetup(p);
        g.makeTransparent = g.makeTransparent && !k.keepColor;
        auto const one = [&k](Pixel const& q) { return keyer::keyedAlpha(k, q.a, keyer::keyValue(k, q)); };
        auto const band = [&](auto mode) {
            constexpr Matching M = decltype(mode)::value;
            auto const eight = [&k, &one](kit::lanes::Quad const& q, kit::lanes::Floats& a) LANES_INLINE {
                kit::lanes::Floats key;
                if (!keyer::eight::keyValueOf<M>(k, q, key)) {
                    for (int i = 0; i < kit::lanes::kLanes; ++i) a[i] = one(Pixel{q.r[i], q.g[i], q.b[i], q.a[i]});
                    return;
                }
                a = k.keepColor ? 1.0f - (1.0f - q.a) * key : q.a * key;
            };
            Parallel::forEachBand(box.y0, box.y1, [&](int first, int end) {
                std::vector<float> in(4 * kit::kByteRun), out(4 * kit::kByteRun);
                for (int y = first; y < end; ++y) {
                    int l = box.x1, r = box.x1;
                    if (g.span(y, l, r)) {
                        l = std::clamp(l, box.x0, box.x1);
                        r = std::clamp(r, l, box.x1);
                    }
                    int const ends[4] = {box.x0, l, r, box.x1};
                    std::uint8_t const* const from = bytes.inputBytes(box.x0, y);
                    std::uint8_t* const to = from ? bytes.outputBytes(box.x0, y) : nullptr;
                    for (int segment = 0; segment < 3; ++segment) {
                        auto const what = (segment == 1) == g.inside ? keyer::detail::Segment::Keyed
                                          : g.makeTransparent       ? keyer::detail::Segment::Transparent
                                                                    : keyer::detail::Segment::Copied;
                        for (int x = ends[segment]; x < ends[segment + 1]; x += kit::kByteRun) {
                            int const n = std::min(kit::kByteRun, ends[segment + 1] - x);
                            std::size_t const at = std::size_t(x - box.x0) * 4;
                            int const done = to && what == keyer::detail::Segment::Keyed && !k.keepColor
                                                 ? keyedBytesWidest<M>(k, from + at, to + at, n)
                                                 : 0;
                            if (done == n) continue;
                            bytes.readRow(x + done, y, n - done, in.data());
                            keyer::detail::keySegment(in.data(), out.data(), n - done, what, true, false, one, eight);
                            bytes.writeRow(x + done, y, n - done, out.data(), int(Image::ALPHA_STRAIGHT));
                        }
                    }
                }
            });
        };
        switch (k.mode) {
        case Matching::RGB: band(std::integral_constant<Matching, Matching::RGB>{}); break;
        case Matching::HSL: band(std::integral_constant<Matching, Matching::HSL>{}); break;
        case Matching::Chroma: band(std::integral_constant<Matching, Matching::Chroma>{}); break;
        case Matching::Hue: band(std::integral_constant<Matching, Matching::Hue>{}); break;
        case Matching::LCH: band(std::integral_constant<Matching, Matching::LCH>{}); break;
        }
    }
};

kit::Registration<LinearColorKeyOperator> const registration("Linear Color key", caps::kEngines);

}  // namespace
}  // namespace fxx::op_linearColorKey
