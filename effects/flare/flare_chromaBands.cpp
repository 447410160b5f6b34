// "flare_chromaBands": two opposite fans of rainbow bands around the element's position, also the
// effect "Chroma Bands" (the host evaluates it over its source, which is then the background). With
// S = (aspect x stretch, 1) x H x scale / 200 pixels per unit, st = (P - pixel) / S, sigma = spread
// (radians), psi = (360 - angle) (radians), r0 = offset / 100, r1 = r0 + 0.5, chi = chroma / 200,
// Nc = cycles:
//
//   a = fmod(atan2(st.y, st.x) + 1.5 pi + sigma / 2 + psi, pi)    nothing where a > sigma
//   per channel (red, green, blue starting at r0 - o, r0, r0 + o, o = (r1 - r0) chi / Nc):
//     q = clamp((|st| - start) / (r1 - r0) Nc, 0, Nc), k = floor(q), value = bell(q - k)(1 - k / Nc)
//   streaks v = pulse(0, 0.3 / (|st| / (density / 16 pi)), (fract(a / 2 pi x density x 2) - 0.5) 2)
//   noise n = G(50 a, 0) noise / 100 + 0.5, side taper tp = bell(a / sigma) taper / 100 + 1 - taper / 100
//
// each value times v tp n clamped to [0, 1], times color x brightness / 100 on its channel; the alpha
// is the clamped luma 0.299 r + 0.587 g + 0.114 b. A remainder below 0 (an angle beyond 360
// degrees) is taken half a turn on, so the fans keep their period whatever the angle; a stored
// "cycles" below 1 (or not an integer) draws nothing, and above 25 counts 25.
//
// At Softness 0 the bands are laid over the background as they are drawn (flare::layRows; the
// kernel blends all four channels and leaves the alpha unclamped, so the engines differ in blended
// alpha); otherwise drawn alone over the request grown by the blur's reach, softened by the child
// "blur" and laid over by FlareElement::blend.
#include <algorithm>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "effects/flare/FlareElement.h"
#include "imaging/Noise.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_chromaBands {
namespace {

constexpr int kMaxCycles = 25;
constexpr char FlareChromaFanName[] = "flare_chromaBands";

struct Params {
    Point2D pos;
    float brightness = 100;
    Pixel color;
    float scale = 50;
    float aspect = 1;
    float blur = 0;
    float chroma = 50;
    float angle = 0;
    Value cycles;
    float density = 500;
    float spread = 110;
    float taper = 100;
    float offset = 65;
    float noise = 0;
};

struct Bands {
    Point2D centre, unit;
    float spread = 0, taper = 0, angle = 0, inner = 0, outer = 0, chroma = 0, cycles = 0, density = 0, noise = 0;
    Pixel colour;
};

template <class F>
Bands bandsOf(F const& f) {
    Params const& p = f.p;
    Bands b;
    b.centre = f.pixelOf(p.pos);
    float const h = f.height() * p.scale / 200.0f;
    b.unit = Point2D{p.aspect * f.stretch() * h, h};
    b.spread = p.spread * 3.1415927f / 180.0f;
    b.taper = p.taper / 100.0f;
    b.angle = (360.0f - p.angle) * 3.1415927f / 180.0f;
    b.inner = p.offset / 100.0f;
    b.outer = p.offset / 100.0f + 0.5f;
    b.chroma = p.chroma / 200.0f;
    b.cycles = float(flare::countOf(p.cycles, kMaxCycles));
    b.density = p.density;
    b.noise = p.noise / 100.0f;
    float const k = p.brightness / 100.0f;
    b.colour = Pixel{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k};
    return b;
}

// One channel's cycles of humps from its start radius.
inline float spectrum(Bands const& b, float dist, float start) {
    float const q = flare::minOf(flare::maxOf((dist - start) / (b.outer - b.inner) * b.cycles, 0.0f), b.cycles);
    float const k = std::floor(q);
    return flare::bell(q - k) * (1.0f - k / b.cycles);
}

// atan2(y, x) within 2e-5 (the arc tangent's polynomial of Abramowitz and Stegun 4.4.49, 1e-5 on
// [0, 1], turned into its octant); NaN where y and x are both 0 or both infinite.
inline float quickAtan2(float y, float x) {
    float const ax = std::fabs(x), ay = std::fabs(y);
    float const r = std::min(ax, ay) / std::max(ax, ay), r2 = r * r;
    float t = r * (0.9998660f + r2 * (-0.3302995f + r2 * (0.1801410f + r2 * (-0.0851330f + r2 * 0.0208351f))));
    if (ay > ax) t = 1.5707964f - t;
    if (x < 0.0f) t = 3.1415927f - t;
    return y < 0.0f ? -t : t;
}

// The angle a of bandsAt told by the quick arc tangent, and whether it is sure: where it is more
// than a thousandth of a radian from the fans' edges and from the ends of the half turn, the
// library's a (the quick one's sum moves it by less than 1e-4 while the sum stays below 64) lies
// on the same side of the edges: a remainder in [0, pi) either way, as bandsAt's takes a negative
// one half a turn on. Anything else (NaN, larger sums, near an edge) is left to the library's.
enum class Side { Beyond, Within, Unsure };
inline Side sideOfFans(Bands const& b, float sx, float sy) {
    constexpr float kMargin = 1e-3f;
    float const s = quickAtan2(sy, sx) + 4.712389f + b.spread / 2.0f + b.angle;
    if (!(std::fabs(s) < 64.0f)) return Side::Unsure;
    // The remainder within a few steps of a float of fmod's (the margin covers them), without the
    // library's call.
    float const a = s - 3.1415927f * std::floor(s / 3.1415927f);
    if (a > b.spread + kMargin && a < 3.1415927f - kMargin) return Side::Beyond;
    if (a > kMargin && a < b.spread - kMargin) return Side::Within;
    return Side::Unsure;
}

// Whether every channel's humps are 0 at the distance: nearer than the first one's start or past
// the last one's end by a margin over the rounding of spectrum's q. There each clamped channel is
// +0 whatever the streak, taper and noise (0 times a finite, infinite or NaN factor clamps to +0).
inline bool bare(Bands const& b, float dist, float off) {
    float const width = b.outer - b.inner;
    float const margin = 1e-4f * (1.0f + std::fabs(b.inner) + std::fabs(width) + std::fabs(off)) + 1e-6f * dist;
    return dist < b.inner - std::fabs(off) - margin || dist > b.outer + std::fabs(off) + margin;
}

// A drawn pixel's colour from its clamped channels: the colour times each, the alpha its luma.
inline void coloured(Bands const& b, float red, float green, float blue, float (&o)[4]) {
    o[0] = b.colour.r * red, o[1] = b.colour.g * green, o[2] = b.colour.b * blue;
    o[3] = flare::minOf(flare::maxOf(0.299f * o[0] + 0.587f * o[1] + 0.114f * o[2], 0.0f), 1.0f);
}

inline bool bandsAt(Bands const& b, int x, int y, float (&o)[4]) {
    if (!(b.cycles >= 1.0f)) return false;
    float const sx = (b.centre.x - float(x)) / b.unit.x, sy = (b.centre.y - float(y)) / b.unit.y;
    // Most of the circle lies outside the two fans, and most of the fans outside the bands' ring:
    // there nothing is drawn, or transparent black, without the library's arc tangent.
    Side const side = sideOfFans(b, sx, sy);
    if (side == Side::Beyond) return false;
    float const dist = std::sqrt(sx * sx + sy * sy);
    float const off = (b.outer - b.inner) * b.chroma / b.cycles;
    float red = 0.0f, green = 0.0f, blue = 0.0f;
    bool const none = bare(b, dist, off);
    if (!none || side != Side::Within) {
        float a = std::fmod(std::atan2(sy, sx) + 4.712389f + b.spread / 2.0f + b.angle, 3.1415927f);
        if (a < 0.0f) a = a + 3.1415927f;
        if (!(a <= b.spread)) return false;
        if (!none) {
            float const f = a / 6.2831855f * b.density * 2.0f;
            float v = (f - std::floor(f) - 0.5f) * 2.0f;
            float const r = 0.3f / (dist / (b.density / 50.265484f)), d = std::fabs(v);
            v = d > r ? 0.0f : 1.0f - (d / r) * (d / r) * (3.0f - 2.0f * (d / r));
            // At noise 0 the (finite) noise times 0 adds nothing to 0.5: the same bits without the noise.
            float const n = b.noise == 0.0f ? 0.5f : Noise::gradientNoise2D(Point2D{a * 50.0f, 0.0f}) * b.noise + 0.5f;
            float const tp = flare::bell(a / b.spread) * b.taper + (1.0f - b.taper);
            float const m = v * tp * n;
            red = flare::minOf(flare::maxOf(spectrum(b, dist, b.inner - off) * m, 0.0f), 1.0f);
            green = flare::minOf(flare::maxOf(spectrum(b, dist, b.inner) * m, 0.0f), 1.0f);
            blue = flare::minOf(flare::maxOf(spectrum(b, dist, b.inner + off) * m, 0.0f), 1.0f);
        }
    }
    coloured(b, red, green, blue, o);
    return true;
}

#if defined(__x86_64__)
// quickAtan2 eight at a time, the same operations in the same order (std::min and std::max as
// their comparisons take them): the same bits.
__attribute__((target("avx2"))) inline __m256 quickAtan2Eight(__m256 y, __m256 x) {
    __m256 const sign = _mm256_set1_ps(-0.0f);
    __m256 const ax = _mm256_andnot_ps(sign, x), ay = _mm256_andnot_ps(sign, y);
    __m256 const r = _mm256_div_ps(_mm256_min_ps(ay, ax), _mm256_max_ps(ay, ax)), r2 = _mm256_mul_ps(r, r);
    __m256 p = _mm256_add_ps(_mm256_set1_ps(-0.0851330f), _mm256_mul_ps(r2, _mm256_set1_ps(0.0208351f)));
    p = _mm256_add_ps(_mm256_set1_ps(0.1801410f), _mm256_mul_ps(r2, p));
    p = _mm256_add_ps(_mm256_set1_ps(-0.3302995f), _mm256_mul_ps(r2, p));
    p = _mm256_add_ps(_mm256_set1_ps(0.9998660f), _mm256_mul_ps(r2, p));
    __m256 t = _mm256_mul_ps(r, p);
    t = _mm256_blendv_ps(t, _mm256_sub_ps(_mm256_set1_ps(1.5707964f), t), _mm256_cmp_ps(ay, ax, _CMP_GT_OQ));
    t = _mm256_blendv_ps(t, _mm256_sub_ps(_mm256_set1_ps(3.1415927f), t), _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ));
    return _mm256_blendv_ps(t, _mm256_xor_ps(t, sign), _mm256_cmp_ps(y, _mm256_setzero_ps(), _CMP_LT_OQ));
}

// Pixels x .. x + 7 of row y told apart as sideOfFans and bare tell them: true when each is sure,
// beyond the fans (its bit set in `beyond`) or within them and bare (transparent black drawn).
__attribute__((target("avx2"))) bool sureEight(Bands const& b, int x, int y, int& beyond) {
    __m256 const px = _mm256_add_ps(_mm256_set1_ps(float(x)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
    __m256 const sx = _mm256_div_ps(_mm256_sub_ps(_mm256_set1_ps(b.centre.x), px), _mm256_set1_ps(b.unit.x));
    __m256 const sy = _mm256_set1_ps((b.centre.y - float(y)) / b.unit.y);
    __m256 const s = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(quickAtan2Eight(sy, sx), _mm256_set1_ps(4.712389f)),
                                                 _mm256_set1_ps(b.spread / 2.0f)),
                                   _mm256_set1_ps(b.angle));
    __m256 const pi = _mm256_set1_ps(3.1415927f), margin = _mm256_set1_ps(1e-3f);
    __m256 const inRange = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), s), _mm256_set1_ps(64.0f), _CMP_LT_OQ);
    __m256 const a = _mm256_sub_ps(s, _mm256_mul_ps(pi, _mm256_floor_ps(_mm256_div_ps(s, pi))));
    __m256 const out = _mm256_and_ps(_mm256_cmp_ps(a, _mm256_add_ps(_mm256_set1_ps(b.spread), margin), _CMP_GT_OQ),
                                     _mm256_cmp_ps(a, _mm256_sub_ps(pi, margin), _CMP_LT_OQ));
    __m256 const in = _mm256_and_ps(_mm256_cmp_ps(a, margin, _CMP_GT_OQ),
                                    _mm256_cmp_ps(a, _mm256_sub_ps(_mm256_set1_ps(b.spread), margin), _CMP_LT_OQ));
    __m256 const dist = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(sx, sx), _mm256_mul_ps(sy, sy)));
    float const off = (b.outer - b.inner) * b.chroma / b.cycles, width = b.outer - b.inner;
    __m256 const m = _mm256_add_ps(
        _mm256_set1_ps(1e-4f * (1.0f + std::fabs(b.inner) + std::fabs(width) + std::fabs(off))),
        _mm256_mul_ps(_mm256_set1_ps(1e-6f), dist));
    __m256 const bareAt = _mm256_or_ps(
        _mm256_cmp_ps(dist, _mm256_sub_ps(_mm256_set1_ps(b.inner - std::fabs(off)), m), _CMP_LT_OQ),
        _mm256_cmp_ps(dist, _mm256_add_ps(_mm256_set1_ps(b.outer + std::fabs(off)), m), _CMP_GT_OQ));
    int const beyondBits = _mm256_movemask_ps(_mm256_and_ps(inRange, out));
    int const bareBits = _mm256_movemask_ps(_mm256_and_ps(_mm256_and_ps(inRange, in), bareAt));
    beyond = beyondBits;
    return (beyondBits | bareBits) == 0xFF;
}
#endif

// The rows of the bands laid over `under` (or alone): eight pixels at a time where each of them is
// sure to be beyond the fans or bare, bandsAt for the others.
void layBands(Bands const& b, Image const* under, Image& out, Box const& box, bool screen) {
    float bareColour[4];
    coloured(b, 0.0f, 0.0f, 0.0f, bareColour);
    float const zeros[4] = {0, 0, 0, 0};
#if defined(__x86_64__)
    static bool const avx2 = __builtin_cpu_supports("avx2");
#else
    bool const avx2 = false;
#endif
    flare::rows(FlareChromaFanName, under, out, box, [&](int y, float const* bg, float* o) {
        for (int x = box.x0; x < box.x1;) {
            int const n = std::min(8, box.x1 - x);
            int beyond = 0;
#if defined(__x86_64__)
            if (avx2 && n == 8 && b.cycles >= 1.0f && sureEight(b, x, y, beyond)) {
                for (int k = 0; k < 8; ++k, o += 4) {
                    bool const drawn = !((beyond >> k) & 1);
                    flare::layOrKeep(bg ? bg + std::ptrdiff_t(x + k - box.x0) * 4 : nullptr, drawn, drawn ? bareColour : zeros, screen, o);
                }
                x += 8;
                continue;
            }
#endif
            for (int k = 0; k < n; ++k, o += 4) {
                float e[4] = {0, 0, 0, 0};
                bool const drawn = bandsAt(b, x + k, y, e);
                flare::layOrKeep(bg ? bg + std::ptrdiff_t(x + k - box.x0) * 4 : nullptr, drawn, e, screen, o);
            }
            x += n;
        }
    });
}

class FlareChromaFanOperator : public flare::SoftenedElement<FlareChromaFanOperator, Params> {
public:
    static constexpr char kName[] = "flare_chromaBands";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness",
                   ParamDef(100.0, 0.0, 500.0).setLabel("Brightness").setHint("percent brightness, times the colour"),
                   &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("scale",
                   ParamDef(50.0, 10.0, 500.0)
                       .setLabel("Scale")
                       .setHint("the fans' size: a unit of value / 200 of the frame height"),
                   &Params::scale),
        kit::param(
            "aspect",
            ParamDef(1.0, 0.01, 5.0).setLabel("Aspect").setHint("a factor on the fans' width against their height"),
            &Params::aspect),
        kit::param("blur",
                   ParamDef(0.0, 0.0, 50.0)
                       .setLabel("Softness")
                       .setHint("softens the bands: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
                   &Params::blur),
        kit::param("chroma",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Chroma")
                       .setHint("percent: how far apart the red, green and blue bands lie (value / 200 of a band)"),
                   &Params::chroma),
        kit::param("angle", ParamDef::angle(0).setLabel("Angle"), &Params::angle),
        kit::param("cycles",
                   ParamDef(std::int32_t(1), std::int32_t(1), std::int32_t(kMaxCycles))
                       .setLabel("Cycles")
                       .setHint("how many times the rainbow repeats out along the fans"),
                   &Params::cycles),
        kit::param("density",
                   ParamDef(500.0f, 10.0f, 500.0f)
                       .setLabel("Density")
                       .setHint("the streaks across the fans: 2 x value of them a full turn"),
                   &Params::density),
        kit::param("spread", ParamDef(110.0, 1.0, 180.0).setLabel("Spread").setHint("degrees each fan spans"),
                   &Params::spread),
        kit::param("taper",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Taper")
                       .setHint("percent by which the bands fade toward the fans' sides"),
                   &Params::taper),
        kit::param("offset",
                   ParamDef(65.0, 0.0, 99.0)
                       .setLabel("Offset")
                       .setHint("percent of a unit from the position where the bands start"),
                   &Params::offset),
        kit::param("noise",
                   ParamDef(0.0, 0.0, 100.0).setLabel("Noise").setHint("percent of noise breaking the bands up"),
                   &Params::noise),
    };

    void ocl(flare::Frame<Params> const& f) const {
        Bands const b = bandsOf(f);
        ImagePtr const under = isSoft(f.p) ? nullptr : f.background;
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.chromaFan"))
            .args(under ? under : f.out, f.out, std::int32_t(flare::blendCode(under != nullptr, f.mode)), b.centre, b.unit,
                  b.spread, b.taper, b.angle, b.inner, b.outer, b.chroma, b.cycles, b.density, b.noise, b.colour)
            .execute(f.box);
        if (isSoft(f.p)) softenAndBlend(f);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Bands const b = bandsOf(f);
        Image const* under = isSoft(f.p) ? nullptr : f.background.get();
        layBands(b, under, *f.out, f.box, f.mode == BlendMode::Screen);
        if (isSoft(f.p)) softenAndBlend(f);
    }
};

kit::Registration<FlareChromaFanOperator> const registration("Chroma Bands", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_chromaBands
