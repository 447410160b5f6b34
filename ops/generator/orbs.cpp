// "orbs": soft, coloured light discs over a picture. The discs of a frame (ops/generator/orbs.h)
// come from "seed", the drift time t = 0.02 x the integrated "speed" and the flicker time F = the
// integrated "flickerSpeed" (both per thirtieth of a second), so any frame renders alone and the
// same seed and frame repeat exactly. Each is lit by its distance from "lightSource" (1 inside
// (1 - falloff) R, a ramp to 0 at R = "lightRadius" x H, optionally inverted, then smoothed),
// softened over its depth blur and blended into a layer in list order:
//
//   O = intensity x colour x smoothstep((r + b - d) / max(1, 2b)) x light      (four channels)
//   S = O straight (0 when O.a is below the threshold); op = S + D ("Add") or
//       max(S, max(D, S + D - S D)) ("Screen") per channel, D the layer's straight pixel
//   straight host:  D + O.a (op - D)
//   otherwise:      O (1 - D.a) + D.rgb D.a (1 - O.a) + op O.a D.a, straightened
//   alpha:          D.a when the layer is the input and "preserveAlpha" holds, else O.a + D.a (1 - O.a)
//
// With "inputBlendMode" "None" the layer is the straightened input itself; otherwise a transparent
// layer that the "alphaComposite" child lays onto the input with that mode and "useBackgroundAlpha"
// = "preserveAlpha" ("Under" never preserves). No orb on the frame hands on the input unchanged.
//
// Regions: the output covers the request (the input's data box when unbounded); reads nothing
// around it. No input gives no output (false).
//
// Engines: the kernel "atmosphericGlow.orbs" (every pixel against every orb) and the CPU (each
// orb's box) straighten with one threshold, 0.00001: a higher one drops the faint rim of every orb,
// which a thousand orbs add up to a visible difference, and the colour of a layer pixel whose alpha
// is small but not nothing. They agree within float rounding; both take the output alpha by the
// same rule whatever the host's alpha.
#include "ops/generator/orbs.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>

#include "core/Parallel.h"
#include "ops/composite/alphaComposite.h"
#include "framework/Composite.h"
#include "framework/Layers.h"
#include "framework/PixelLanes.h"
#include "framework/UiRules.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "imaging/MersenneRandom.h"
#include "imaging/PerlinNoise.h"

namespace fxx::orbs {

std::vector<Orb> generate(Field const& f) {
    std::vector<Orb> list;
    if (f.count <= 0) return list;
    MersenneRandom random(std::uint32_t(f.seed));
    PerlinNoise const perlin;
    auto draw = [&] { return double(random.nextInt()) * 2.328306437080797e-10; };

    float const W = float(f.frame.width), H = float(f.frame.height);
    float const sx = f.renderScale.x, sy = f.renderScale.y;
    float const m = std::max(W / sx, H / sy);
    Point2D const extent{m * sx, m * sy}, centre{W / 2.0f, H / 2.0f};
    float const unit = 0.05f * H;
    float const h = f.coherence;
    float const threshold = 0.8f * (1.0f - f.flickerSmoothness);
    float const pi = 3.1415927f;

    for (int i = 0; i < 4 * f.count; ++i) {
        float const r1 = float(2.0 * draw() - 1.0), r2 = float(2.0 * draw() - 1.0);
        float const a1 = 10.0f * (1.0f - h) * r1, a2 = 10.0f * (1.0f - h) * r2;
        float const r3 = float(draw());
        float const z = (1.0f - h) * r3 + 2.0f * float(f.seed);
        float const nx = perlin.noise(f.drift + a1, a2, z), ny = perlin.noise(a1, f.drift + a2, z);
        float const fs = 1.0f + f.scaleRandomness * (float(draw()) - 1.0f);
        float const fb = 1.0f + f.blurRandomness * (float(draw()) - 1.0f);
        float const i0 = f.intensity * (1.0f + f.intensityRandomness * (float(draw()) - 1.0f));
        Point2D const p{nx + r1, ny + r2};

        float const q = perlin.noise(10.123f * p.x, 8.456f * p.y, 0.2f * f.flicker) * 1.6666666f;
        float const v = 1.5f * std::clamp(q, -1.0f, 1.0f);
        float const s = std::sin(0.2f * pi * f.flicker + 0.2345f * float(i));
        float fl = s + f.flickerRandomness * (v - s);
        fl = fl > threshold ? fl - threshold : fl < -threshold ? fl + threshold : 0.0f;
        float const flicker = fl / (1.0f - threshold) * f.flickerAmount;

        float const g1 = float(draw()), g2 = float(draw());
        Point2D const pos{centre.x + p.x * extent.x, centre.y + p.y * extent.y};
        float const radius = f.scale * unit * 4.0f * fs;
        float const blur = std::min(radius, 2.0f * f.depthBlur * r3 * unit * fb);
        float const g3 = float(draw());

        float const reach = radius + blur;
        int const lox = int(pos.x - reach), loy = int(pos.y - reach);
        int const hix = int(pos.x + reach + 1.0f), hiy = int(pos.y + reach + 1.0f);
        bool const meets = hix > lox && hiy > loy && W > 0 && H > 0 && lox < f.frame.width && hix > 0 &&
                           loy < f.frame.height && hiy > 0;
        if (!meets) continue;
        Orb o{};
        float const random4[4] = {g1, g2, g3, 1.0f};
        float const base[4] = {f.color.r, f.color.g, f.color.b, f.color.a};
        for (int c = 0; c < 4; ++c) o.color[c] = base[c] + f.colorRandomness * (random4[c] - base[c]);
        o.position[0] = pos.x, o.position[1] = pos.y;
        o.radius = radius;
        o.intensity = std::clamp(i0 + flicker, 0.0f, 1.0f);
        o.blur = blur;
        list.push_back(o);
    }
    return list;
}

}  // namespace fxx::orbs

namespace fxx::op_orbs {
namespace {

using kit::ImagePtr;
using orbs::Orb;
using InterOrb = ops::Orbs::InterOrb;

ID const kInputBlendMode("inputBlendMode");
ID const kPreserveAlpha("preserveAlpha");

using Params = ops::Orbs::Params;

// The light of the frame and how a pixel is shaded, as the kernel does it.
struct Light {
    Point2D centre;
    float outer = 0, inner = 0, aspect = 1;
    bool invert = false;
    bool screen = false;
    bool keepAlpha = false;  // the layer's alpha stays
    bool straight = false;   // the host works in straight alpha
};

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// The distance of (dx, dy) as std::hypot gives it for floats (the root of the double sum, rounded
// once), without its slow path for values far from any frame.
float distance(float dx, float dy) { return float(std::sqrt(double(dx) * double(dx) + double(dy) * double(dy))); }

// The light at (x, y), smoothed: the same for every orb over the pixel.
float lightAt(Light const& l, float x, float y) {
    float const dl = distance((x - l.centre.x) * l.aspect, y - l.centre.y);
    float light = dl > l.outer ? 0.0f : dl > l.inner ? 1.0f - (dl - l.inner) / (l.outer - l.inner) : 1.0f;
    if (l.invert) light = 1.0f - light;
    return smooth(light);
}

// std::max(a, b) lane by lane, signed zeros and all: b where b > a, else a.
__m128 maxOf(__m128 a, __m128 b) { return _mm_max_ps(b, a); }

// One orb at distance dist onto the straight pixel d (in place), lit by light (lightAt): the four
// channels in four lanes, each with the operations a channel takes on its own (the same bits).
void shade(float* d, Orb const& o, Light const& l, float dist, float light, float threshold) {
    float const t1 = std::clamp((o.radius + o.blur - dist) / std::max(1.0f, 2.0f * o.blur), 0.0f, 1.0f);
    float const k = o.intensity * smooth(t1) * light;
    __m128 const O = _mm_mul_ps(_mm_loadu_ps(o.color), _mm_set1_ps(k));
    __m128 const D = _mm_loadu_ps(d);
    float const oa = o.color[3] * k, da = d[3];
    __m128 const alphaLane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    __m128 S = _mm_setzero_ps();
    if (oa >= threshold) {
        __m128 const voa = _mm_set1_ps(oa);
        S = _mm_or_ps(_mm_andnot_ps(alphaLane, _mm_div_ps(O, voa)), _mm_and_ps(alphaLane, voa));
    }
    __m128 const op = l.screen ? maxOf(S, maxOf(D, _mm_sub_ps(_mm_add_ps(S, D), _mm_mul_ps(S, D)))) : _mm_add_ps(S, D);
    alignas(16) float res[4];
    if (l.straight) {
        _mm_store_ps(res, _mm_add_ps(D, _mm_mul_ps(_mm_set1_ps(oa), _mm_sub_ps(op, D))));
    } else {
        __m128 const vda = _mm_set1_ps(da);
        __m128 const dp = _mm_or_ps(_mm_andnot_ps(alphaLane, _mm_mul_ps(D, vda)), _mm_and_ps(alphaLane, vda));
        __m128 const a = _mm_mul_ps(O, _mm_set1_ps(1.0f - da)), b = _mm_mul_ps(dp, _mm_set1_ps(1.0f - oa));
        __m128 const sum = _mm_add_ps(_mm_add_ps(a, b), _mm_mul_ps(_mm_mul_ps(op, _mm_set1_ps(oa)), vda));
        float const ra = _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, _MM_SHUFFLE(3, 3, 3, 3)));
        _mm_store_ps(res, ra < threshold ? _mm_setzero_ps() : _mm_div_ps(sum, _mm_set1_ps(ra)));
    }
    d[0] = res[0], d[1] = res[1], d[2] = res[2];
    d[3] = l.keepAlpha ? da : oa + da * (1.0f - oa);
}

// ---- eight pixels at a time (AVX2) ----
//
// The same operations as lightAt and shade, lane by lane and in the same order, on eight pixels
// held channel by channel: the same bits. The distances are the double roots of double sums, as
// distance() takes them; no fused multiply-add is compiled.

#define FXX_ORBS_AVX2 __attribute__((target("avx2")))

// Eight pixels of a row into their four channels, and back: the kit's transposition.
FXX_ORBS_AVX2 inline void splitPixels(float const* p, __m256& r, __m256& g, __m256& b, __m256& a) {
    kit::lanes::Quad q;
    kit::lanes::load(p, q);
    r = __m256(q.r), g = __m256(q.g), b = __m256(q.b), a = __m256(q.a);
}
FXX_ORBS_AVX2 inline void joinPixels(float* p, __m256 r, __m256 g, __m256 b, __m256 a) {
    kit::lanes::store(p, kit::lanes::Quad{kit::lanes::Floats(r), kit::lanes::Floats(g), kit::lanes::Floats(b),
                                          kit::lanes::Floats(a)});
}

// distance() of eight pairs.
FXX_ORBS_AVX2 inline __m256 distance8(__m256 dx, __m256 dy) {
    __m256d const xl = _mm256_cvtps_pd(_mm256_castps256_ps128(dx)), xh = _mm256_cvtps_pd(_mm256_extractf128_ps(dx, 1));
    __m256d const yl = _mm256_cvtps_pd(_mm256_castps256_ps128(dy)), yh = _mm256_cvtps_pd(_mm256_extractf128_ps(dy, 1));
    __m128 const lo = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(xl, xl), _mm256_mul_pd(yl, yl))));
    __m128 const hi = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(xh, xh), _mm256_mul_pd(yh, yh))));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

FXX_ORBS_AVX2 inline __m256 smooth8(__m256 t) {
    return _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), t)));
}

// "Screen" of one channel: maxOf(S, maxOf(D, S + D - S D)).
FXX_ORBS_AVX2 inline __m256 screen8(__m256 S, __m256 D) {
    __m256 const v = _mm256_sub_ps(_mm256_add_ps(S, D), _mm256_mul_ps(S, D));
    return _mm256_max_ps(_mm256_max_ps(v, D), S);
}

// One channel of the premultiplied sum: O (1 - D.a) + dp (1 - O.a) + op O.a D.a.
FXX_ORBS_AVX2 inline __m256 sum8(__m256 O, __m256 dp, __m256 op, __m256 notD, __m256 notO, __m256 oa, __m256 da) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(O, notD), _mm256_mul_ps(dp, notO)), _mm256_mul_ps(_mm256_mul_ps(op, oa), da));
}

// The columns x, x + 1, ... x + 7 as floats.
FXX_ORBS_AVX2 inline __m256 columns8(int x) {
    return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// lightAt over x0 ... x1 - 1 of row y into light[0 ...]: returns the first column not done.
FXX_ORBS_AVX2 int lightRowAvx2(Light const& l, int x0, int x1, float y, float* light) {
    __m256 const cx = _mm256_set1_ps(l.centre.x), aspect = _mm256_set1_ps(l.aspect);
    __m256 const dy = _mm256_set1_ps(y - l.centre.y);
    __m256 const outer = _mm256_set1_ps(l.outer), inner = _mm256_set1_ps(l.inner);
    __m256 const span = _mm256_set1_ps(l.outer - l.inner), one = _mm256_set1_ps(1.0f);
    int x = x0;
    for (; x + 8 <= x1; x += 8, light += 8) {
        __m256 const dl = distance8(_mm256_mul_ps(_mm256_sub_ps(columns8(x), cx), aspect), dy);
        __m256 const ramp = _mm256_sub_ps(one, _mm256_div_ps(_mm256_sub_ps(dl, inner), span));
        __m256 v = _mm256_blendv_ps(one, ramp, _mm256_cmp_ps(dl, inner, _CMP_GT_OQ));
        v = _mm256_blendv_ps(v, _mm256_setzero_ps(), _mm256_cmp_ps(dl, outer, _CMP_GT_OQ));
        if (l.invert) v = _mm256_sub_ps(one, v);
        _mm256_storeu_ps(light, smooth8(v));
    }
    return x;
}

// shade() of one orb over the pixels x0 ... x1 - 1 of row y (d the first one's), each within the
// orb's reach, lit by light[0 ...]: returns the first column not done.
FXX_ORBS_AVX2 int shadeRunAvx2(float* d, Orb const& o, Light const& l, int x0, int x1, float y, float const* light,
                               float threshold) {
    float const reach = o.radius + o.blur;
    __m256 const px = _mm256_set1_ps(o.position[0]), aspect = _mm256_set1_ps(l.aspect);
    __m256 const dy = _mm256_set1_ps(y - o.position[1]), vreach = _mm256_set1_ps(reach);
    __m256 const soft = _mm256_set1_ps(std::max(1.0f, 2.0f * o.blur)), intensity = _mm256_set1_ps(o.intensity);
    __m256 const zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), vthreshold = _mm256_set1_ps(threshold);
    __m256 const cr = _mm256_set1_ps(o.color[0]), cg = _mm256_set1_ps(o.color[1]), cb = _mm256_set1_ps(o.color[2]),
                 ca = _mm256_set1_ps(o.color[3]);
    int x = x0;
    for (; x + 8 <= x1; x += 8, d += 32, light += 8) {
        __m256 const dist = distance8(_mm256_mul_ps(_mm256_sub_ps(columns8(x), px), aspect), dy);
        __m256 const within = _mm256_cmp_ps(dist, vreach, _CMP_NGT_UQ);  // !(dist > reach)
        if (_mm256_movemask_ps(within) == 0) continue;
        // std::clamp(v, 0, 1): 0 below 0, 1 above 1, else v itself.
        __m256 t = _mm256_div_ps(_mm256_sub_ps(vreach, dist), soft);
        t = _mm256_blendv_ps(t, zero, _mm256_cmp_ps(t, zero, _CMP_LT_OQ));
        t = _mm256_blendv_ps(t, one, _mm256_cmp_ps(one, t, _CMP_LT_OQ));
        __m256 const k = _mm256_mul_ps(_mm256_mul_ps(intensity, smooth8(t)), _mm256_loadu_ps(light));
        __m256 const Or = _mm256_mul_ps(cr, k), Og = _mm256_mul_ps(cg, k), Ob = _mm256_mul_ps(cb, k),
                     oa = _mm256_mul_ps(ca, k);
        __m256 Dr, Dg, Db, Da;
        splitPixels(d, Dr, Dg, Db, Da);
        __m256 const seen = _mm256_cmp_ps(oa, vthreshold, _CMP_GE_OQ);
        __m256 const Sr = _mm256_and_ps(seen, _mm256_div_ps(Or, oa)), Sg = _mm256_and_ps(seen, _mm256_div_ps(Og, oa)),
                     Sb = _mm256_and_ps(seen, _mm256_div_ps(Ob, oa)), Sa = _mm256_and_ps(seen, oa);
        __m256 opr, opg, opb, opa;
        if (!l.screen) {
            opr = _mm256_add_ps(Sr, Dr), opg = _mm256_add_ps(Sg, Dg), opb = _mm256_add_ps(Sb, Db), opa = _mm256_add_ps(Sa, Da);
        } else {
            opr = screen8(Sr, Dr), opg = screen8(Sg, Dg), opb = screen8(Sb, Db), opa = screen8(Sa, Da);
        }
        __m256 rr, rg, rb;
        if (l.straight) {
            rr = _mm256_add_ps(Dr, _mm256_mul_ps(oa, _mm256_sub_ps(opr, Dr)));
            rg = _mm256_add_ps(Dg, _mm256_mul_ps(oa, _mm256_sub_ps(opg, Dg)));
            rb = _mm256_add_ps(Db, _mm256_mul_ps(oa, _mm256_sub_ps(opb, Db)));
        } else {
            __m256 const notD = _mm256_sub_ps(one, Da), notO = _mm256_sub_ps(one, oa);
            __m256 const sr = sum8(Or, _mm256_mul_ps(Dr, Da), opr, notD, notO, oa, Da);
            __m256 const sg = sum8(Og, _mm256_mul_ps(Dg, Da), opg, notD, notO, oa, Da);
            __m256 const sb = sum8(Ob, _mm256_mul_ps(Db, Da), opb, notD, notO, oa, Da);
            __m256 const ra = sum8(oa, Da, opa, notD, notO, oa, Da);
            __m256 const kept = _mm256_cmp_ps(ra, vthreshold, _CMP_NLT_UQ);  // !(ra < threshold)
            rr = _mm256_and_ps(kept, _mm256_div_ps(sr, ra));
            rg = _mm256_and_ps(kept, _mm256_div_ps(sg, ra));
            rb = _mm256_and_ps(kept, _mm256_div_ps(sb, ra));
        }
        __m256 const ra = l.keepAlpha ? Da : _mm256_add_ps(oa, _mm256_mul_ps(Da, _mm256_sub_ps(one, oa)));
        joinPixels(d, _mm256_blendv_ps(Dr, rr, within), _mm256_blendv_ps(Dg, rg, within), _mm256_blendv_ps(Db, rb, within),
                   _mm256_blendv_ps(Da, ra, within));
    }
    return x;
}
#undef FXX_ORBS_AVX2

class OrbsOperator : public kit::Composite<OrbsOperator, Params> {
public:
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    // On the CPU the source is straightened as it is copied into the layer the orbs are drawn on
    // (Scene::read), not by a pass of its own before that copy.
    static constexpr bool kAlphaAsItReads = true;
    static constexpr auto& kName = ops::Orbs::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param(
            "numOrbs",
            ParamDef(std::int32_t(60), 1, 1000)
                .setLabel("Count")
                .setHint("how many orbs: 4 x value are placed over and around the frame, those that reach it drawn"),
            &Params::numOrbs),
        kit::param("lightRadius",
                   ParamDef(75.0, 0.0, 400.0)
                       .setLabel("Illumination Radius")
                       .setHint("percent of the frame height around the light source within which orbs are lit"),
                   &Params::lightRadius),
        kit::param("invertLight", ParamDef::boolean(false).setLabel("Invert Illumination"), &Params::invertLight),
        kit::param(
            "falloff",
            ParamDef(30.0, 0.0, 100.0)
                .setLabel("Falloff")
                .setHint("percent of the illumination radius, inside its edge, over which the light fades to nothing"),
            &Params::falloff),
        kit::param("depthBlur",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Depth Blur")
                       .setHint("percent: an orb's edge blur reaches value / 1000 of the frame height at most (never "
                                "above its radius)"),
                   &Params::depthBlur),
        kit::param("blurRandomness",
                   ParamDef(25.0, 0.0, 100.0)
                       .setLabel("Depth Blur Randomness")
                       .setHint("percent by which each orb's blur may fall short of the full amount, at random"),
                   &Params::blurRandomness),
        kit::param("intensity",
                   ParamDef(20.0, 0.0, 100.0).setLabel("Intensity").setHint("percent brightness of the orbs"),
                   &Params::intensity),
        kit::param("intensityRandomness",
                   ParamDef(20.0, 0.0, 100.0)
                       .setLabel("Intensity Randomness")
                       .setHint("percent by which each orb's brightness may fall short of the full amount, at random"),
                   &Params::intensityRandomness),
        kit::param("lightSource", ParamDef::point(Point2D{0, 0}).setLabel("Light Source"), &Params::lightSource),
        kit::param(
            "scale",
            ParamDef(50.0, 0.0, 100.0).setLabel("Scale").setHint("an orb's radius: value / 500 of the frame height"),
            &Params::scale),
        kit::param("scaleRandomness",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Scale Randomness")
                       .setHint("percent by which each orb's radius may fall short of the full amount, at random"),
                   &Params::scaleRandomness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("colorRandomness",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Color Randomness")
                       .setHint("percent of the way each orb's colour moves toward a random one"),
                   &Params::colorRandomness),
        kit::param("speed",
                   ParamDef(25.0, 0.0, 100.0)
                       .setLabel("Speed")
                       .setHint("percent: how fast the orbs drift; 0 holds them still"),
                   &Params::speed),
        kit::param("coherence",
                   ParamDef(25.0f, 0.0f, 100.0f)
                       .setLabel("Coherence")
                       .setHint("percent: 100 the orbs drift together, 0 each its own way"),
                   &Params::coherence),
        kit::param("flickerAmount",
                   ParamDef(10.0f, 0.0f, 100.0f)
                       .setLabel("Flicker Amount")
                       .setHint("percent of brightness the flicker swings"),
                   &Params::flickerAmount),
        kit::param("flickerSpeed",
                   ParamDef(10.0f, 0.0f, 100.0f)
                       .setLabel("Flicker Speed")
                       .setHint("percent: at 100 the regular flicker cycles three times a second"),
                   &Params::flickerSpeed),
        kit::param("flickerRandomness",
                   ParamDef(10.0f, 0.0f, 100.0f)
                       .setLabel("Flicker Randomness")
                       .setHint("percent: 0 a regular sine flicker, 100 random noise"),
                   &Params::flickerRandomness),
        kit::param("flickerSmoothness",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Flicker Smoothness")
                       .setHint("percent: 100 a smooth flicker; lower values keep only its peaks"),
                   &Params::flickerSmoothness),
        kit::param("blendMode", kit::menu(InterOrb::Add, {"Add", "Screen"}).setLabel("Inter-Orb Blend Mode"), &Params::blendMode),
        kit::param("inputBlendMode",
                   kit::menu(kit::BlendMode::None, kit::blendModeItems(), ParamDef::kFlag_ReportChanges).setLabel("Input Blend Mode"),
                   &Params::inputBlendMode),
        kit::param("preserveAlpha", ParamDef::boolean(true).setLabel("Preserve Alpha"), &Params::preserveAlpha),
        kit::param("seed",
                   ParamDef(std::int32_t(0), 0, 100)
                       .setLabel("Random Seed")
                       .setHint("picks the orbs' random layout: each number another"),
                   &Params::seed),
    };

    // "Under" keeps the input's alpha in any case.
    UiDefinition const* uiDef() const override {
        static kit::UiRules const ui{{kPreserveAlpha, {kInputBlendMode}, [](UiDefinition::UpdateContext const& c) {
                                          return kit::BlendMode(c.getValue(kInputBlendMode).toInt()) != kit::BlendMode::Under;
                                      }}};
        return &ui;
    }

    bool init(InitContext& ctx) override {
        composite_.init(ctx);
        return Composite::init(ctx);
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        OutputContext const& out = s.request();
        kit::BlendMode const mode = p.inputBlendMode;
        bool const preserve = p.preserveAlpha && mode != kit::BlendMode::Under;

        orbs::Field f;
        f.count = p.numOrbs;
        f.depthBlur = p.depthBlur / 100.0f, f.blurRandomness = p.blurRandomness / 100.0f;
        f.intensity = p.intensity / 100.0f, f.intensityRandomness = p.intensityRandomness / 100.0f;
        f.scale = p.scale / 100.0f, f.scaleRandomness = p.scaleRandomness / 100.0f;
        f.color = p.color, f.colorRandomness = p.colorRandomness / 100.0f;
        f.coherence = p.coherence / 100.0f;
        f.flickerAmount = p.flickerAmount / 100.0f, f.flickerRandomness = p.flickerRandomness / 100.0f;
        f.flickerSmoothness = p.flickerSmoothness / 100.0f;
        f.seed = p.seed;
        f.drift = float(0.02 * s.in.integratePercentParam(ID("speed"), out, InputContext::kRate_PerThirtiethSecond));
        f.flicker = float(s.in.integratePercentParam(ID("flickerSpeed"), out, InputContext::kRate_PerThirtiethSecond));
        f.frame = out.size;
        f.renderScale = out.downsample;
        std::vector<Orb> const list = orbs::generate(f);
        if (list.empty()) return;  // the input stays the output

        ImagePtr const layer = s.engine.create(kit::outputDescriptor(*s.src, s.box), Image::kType_Engine);
        if (mode == kit::BlendMode::None)
            copyConverted(s, layer);
        else
            s.engine.clear(*layer);

        float const H = float(out.size.height), W = float(out.size.width);
        Light l;
        l.centre = Point2D{(p.lightSource.x + 0.5f) * W, (p.lightSource.y + 0.5f) * H};
        l.outer = p.lightRadius / 100.0f * H;
        l.inner = (1.0f - p.falloff / 100.0f) * l.outer;
        l.aspect = (out.pixelAspect / out.downsample.x) / (1.0f / out.downsample.y);
        l.invert = p.invertLight;
        l.screen = p.blendMode == InterOrb::Screen;
        l.keepAlpha = mode == kit::BlendMode::None && preserve;
        l.straight = out.straightAlpha();
        if (!s.box.isEmpty()) {
            if (s.engine.type() == Engine::kType_OpenCL)
                drawOcl(s.engine, list, l, layer, s.box);
            else
                drawCpu(list, l, *layer, s.box);
        }

        if (mode == kit::BlendMode::None) {
            s.ctx.image = layer;
            return;
        }
        composite_(s.in, {.mode = mode, .useBackgroundAlpha = preserve})
            .input(ID("foreground"), layer)
            .input(ID("background"), s.converted())
            .run(s.ctx);
    }

private:
    // The source over the layer's box, as Engine::copyPadded pads it (transparent black outside its
    // data box), converted as Scene::read says: the engine's straighten arithmetic pixel by pixel.
    static void copyConverted(kit::Scene<Params> const& s, ImagePtr const& layer) {
        if (s.read == kit::AlphaRead::AsStored) {
            s.engine.copyPadded(s.src, layer, s.box);
            return;
        }
        namespace lanes = kit::lanes;
        kit::AlphaRead const read = s.read;
        lanes::mapLayerQuads(
            kName, *layer, s.box,
            [read](lanes::Quad const& q, lanes::Quad& o) LANES_INLINE {
                o = q;
                lanes::readAs(o, read);
            },
            [read](Pixel const& p) { return kit::readAs(p, read); }, kit::pixelsOf(s.stored));
    }

    // Every orb's box first, then one pass of rows, each row shading the orbs that cross it in the
    // list's order: each pixel sees the orbs in the same order as orb after orb would shade it (the
    // same bits), with one parallel pass instead of one an orb; eight pixels at a time where the
    // processor has AVX2 (lightRowAvx2, shadeRunAvx2: the same bits again).
    static void drawCpu(std::vector<Orb> const& list, Light const& l, Image& layer, Box const& box) {
        std::vector<Box> areas;
        areas.reserve(list.size());
        Box rows;
        for (Orb const& o : list) {
            float const reach = o.radius + o.blur;
            int const lox = int(o.position[0] - reach), loy = int(o.position[1] - reach);
            int const hix = int(o.position[0] + reach + 1.0f), hiy = int(o.position[1] + reach + 1.0f);
            int const widen = int(std::ceil(0.5f * float(hix - lox) / l.aspect));
            Box const area = Box(lox - widen, loy, hix + widen, hiy).intersect(box);
            areas.push_back(area);
            if (!area.isEmpty()) rows = rows.isEmpty() ? area : rows.unite(area);
        }
        if (rows.isEmpty()) return;
        static bool const avx2 = __builtin_cpu_supports("avx2");
        // The row's light is worked out once, where an orb first reaches it, for every orb after.
        auto shadeRow = [&](int y, std::vector<float>& light) {
            float* const row = layer.row<float>(y);
            bool lit = false;
            for (std::size_t i = 0; i < list.size(); ++i) {
                Box const& area = areas[i];
                if (area.isEmpty() || y < area.y0 || y >= area.y1) continue;
                Orb const& o = list[i];
                float const reach = o.radius + o.blur;
                int x0 = area.x0, x1 = area.x1;
                if (l.aspect > 0.0f) {
                    // The row's chord of the disc, a pixel and a little wider: every pixel left out
                    // lies beyond the reach, so the exact test below decides as it did over the box.
                    double const fy = double(float(y) - o.position[1]);
                    double const rest = double(reach) * double(reach) * 1.0001 + 1e-3 - fy * fy;
                    if (rest < 0.0) continue;
                    double const half = std::sqrt(rest) / double(l.aspect) + 1.0;
                    x0 = std::max(x0, int(std::floor(double(o.position[0]) - half)));
                    x1 = std::min(x1, int(std::ceil(double(o.position[0]) + half)) + 1);
                }
                if (!lit) {
                    int x = avx2 ? lightRowAvx2(l, rows.x0, rows.x1, float(y), light.data()) : rows.x0;
                    for (; x < rows.x1; ++x) light[std::size_t(x - rows.x0)] = lightAt(l, float(x), float(y));
                    lit = true;
                }
                float* d = row + std::ptrdiff_t(x0 - layer.dod.x0) * 4;
                int x = x0;
                if (avx2 && x0 < x1) {
                    x = shadeRunAvx2(d, o, l, x0, x1, float(y), &light[std::size_t(x0 - rows.x0)], 0.00001f);
                    d += std::ptrdiff_t(x - x0) * 4;
                }
                for (; x < x1; ++x, d += 4) {
                    float const dist = distance((float(x) - o.position[0]) * l.aspect, float(y) - o.position[1]);
                    if (dist > reach) continue;
                    shade(d, o, l, dist, light[std::size_t(x - rows.x0)], 0.00001f);
                }
            }
        };
        // Bands of a few rows, taken by whichever thread is free: the orbs crowd some rows.
        Parallel::forEachBandOf(8, rows.y0, rows.y1, [&](int y0, int y1) {
            std::vector<float> light(std::size_t(rows.width()));
            for (int y = y0; y < y1; ++y) shadeRow(y, light);
        });
    }

    static void drawOcl(Engine& engine, std::vector<Orb> const& list, Light const& l, ImagePtr const& layer, Box const& box) {
        auto kernel = kit::kernel(kName, engine, "atmosphericGlow.orbs");
        auto& ocl = dynamic_cast<OclEngine&>(engine);
        std::size_t const bytes = list.size() * sizeof(Orb);
        boost::intrusive_ptr<Buffer> const buffer = ocl.createBuffer(bytes, CL_MEM_READ_ONLY);
        cl_int const status = clEnqueueWriteBuffer(ocl.queue(), buffer->clMem, CL_TRUE, 0, bytes, list.data(), 0, nullptr, nullptr);
        if (status != CL_SUCCESS) throw ocl::Exception(status, "orbs: clEnqueueWriteBuffer");
        // The kernel reads a copy: an image is not read and written by one launch.
        ImagePtr const under = engine.copyPadded(layer, box);
        ocl::Kernel::Runner(kernel)
            .args(layer, under, buffer, int(list.size()), l.outer, l.inner, l.centre, l.aspect, l.invert, l.screen ? 1 : 0,
                  l.keepAlpha, l.straight)
            .executePadded(box);
    }

    kit::Child<ops::AlphaComposite> composite_;
};

kit::Registration<OrbsOperator> const registration("Orbs", caps::kBlock | Cap::Tag21 | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_orbs
