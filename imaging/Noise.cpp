#include "imaging/Noise.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FXX_NOISE_AVX2 1
#endif

#include "imaging/PerlinNoise.h"

namespace fxx {

namespace {

// A floored coordinate as an int; values past the int range (and NaN) are held inside it rather
// than converted out of range. Only the low eight bits are used. Comparisons rather than
// fmin/fmax, which the compiler leaves as library calls: NaN goes to the low end as fmax sends it.
inline int noiseCell(float f) { return int(f >= -2147483648.0f ? (f < 2147483520.0f ? f : 2147483520.0f) : -2147483648.0f); }

inline float noiseFade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

inline float noiseCorner(int hash, float x, float y) {
    float const* g = Noise::G[hash & 15];
    return g[0] * x + g[1] * y;
}

}  // namespace

// The same permutation the three-dimensional reference noise uses.
std::array<std::uint8_t, 512> const Noise::P = [] {
    std::array<std::uint8_t, 512> p{};
    int const* reference = PerlinNoise::permutation();
    for (int i = 0; i < 512; ++i) p[std::size_t(i)] = std::uint8_t(reference[i]);
    return p;
}();

float const Noise::G[16][4] = {
    {1, 1, 0, 0}, {-1, 1, 0, 0}, {1, -1, 0, 0}, {-1, -1, 0, 0}, {1, 0, 1, 0}, {-1, 0, 1, 0}, {1, 0, -1, 0}, {-1, 0, -1, 0},
    {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 1, -1, 0}, {0, -1, -1, 0}, {1, 1, 0, 0}, {-1, 1, 0, 0}, {0, -1, 1, 0}, {0, -1, -1, 0},
};

float Noise::gradientNoise2D(Point2D const& p) {
    float const x0 = std::floor(p.x), y0 = std::floor(p.y);
    float const fx = p.x - x0, fy = p.y - y0;
    int const i = noiseCell(x0) & 255, j = noiseCell(y0) & 255;
    std::uint8_t const* P = Noise::P.data();
    int const h00 = P[i + P[j]], h10 = P[i + 1 + P[j]];
    int const h01 = P[i + P[j + 1]], h11 = P[i + 1 + P[j + 1]];
    float const n00 = noiseCorner(h00, fx, fy), n10 = noiseCorner(h10, fx - 1.0f, fy);
    float const n01 = noiseCorner(h01, fx, fy - 1.0f), n11 = noiseCorner(h11, fx - 1.0f, fy - 1.0f);
    float const u = noiseFade(fx), v = noiseFade(fy);
    float const a = n00 + u * (n10 - n00);
    float const b = n01 + u * (n11 - n01);
    return (a + v * (b - a)) * 1.4285715f;
}

namespace {

#if FXX_NOISE_AVX2
// The permutation widened to ints for the gathers, made after Noise::P in this file.
std::array<int, 512> const kP32 = [] {
    std::array<int, 512> p{};
    for (int i = 0; i < 512; ++i) p[std::size_t(i)] = Noise::P[std::size_t(i)];
    return p;
}();

// noiseCell lane by lane: the same held range (ordered comparisons, so NaN goes to the low end).
__attribute__((target("avx2"))) inline __m256i noiseCell8(__m256 f) {
    __m256 const high = _mm256_set1_ps(2147483520.0f), low = _mm256_set1_ps(-2147483648.0f);
    __m256 const held = _mm256_blendv_ps(high, f, _mm256_cmp_ps(f, high, _CMP_LT_OQ));
    return _mm256_cvttps_epi32(_mm256_blendv_ps(low, held, _mm256_cmp_ps(f, low, _CMP_GE_OQ)));
}

__attribute__((target("avx2"))) inline __m256 noiseFade8(__m256 t) {
    __m256 const inner = _mm256_add_ps(_mm256_mul_ps(t, _mm256_sub_ps(_mm256_mul_ps(t, _mm256_set1_ps(6.0f)), _mm256_set1_ps(15.0f))),
                                       _mm256_set1_ps(10.0f));
    return _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(t, t), t), inner);
}

// The gradients' first and second components, each sixteen floats: two registers a component, so
// a lane's gradient is picked by permutes rather than fetched by a gather (on processors whose
// gathers take one element at a time, the gathers were most of a noise sample's cost).
struct GradientHalves {
    alignas(32) float c[2][16];
};
GradientHalves const kGradientHalves = [] {
    GradientHalves g{};
    for (int k = 0; k < 16; ++k) g.c[0][k] = Noise::G[k][0], g.c[1][k] = Noise::G[k][1];
    return g;
}();

// The entry k & 15 of sixteen aligned floats, lane by lane: the permutes read the index's low
// three bits, each from one half, and the blend its fourth bit, moved to the sign.
__attribute__((target("avx2"))) inline __m256 pickOfSixteen(float const* sixteen, __m256i k) {
    __m256 const lo = _mm256_permutevar8x32_ps(_mm256_load_ps(sixteen), k);
    __m256 const hi = _mm256_permutevar8x32_ps(_mm256_load_ps(sixteen + 8), k);
    return _mm256_blendv_ps(lo, hi, _mm256_castsi256_ps(_mm256_slli_epi32(k, 28)));
}

// g[0] * x + g[1] * y with g the gradient hash & 15 picks: two products, then their sum (no fused
// multiply-add, as the scalar form is built).
__attribute__((target("avx2"))) inline __m256 noiseCorner8(__m256i hash, __m256 x, __m256 y) {
    __m256 const g0 = pickOfSixteen(kGradientHalves.c[0], hash), g1 = pickOfSixteen(kGradientHalves.c[1], hash);
    return _mm256_add_ps(_mm256_mul_ps(g0, x), _mm256_mul_ps(g1, y));
}

// The permutation's first 256 entries as four 64-byte registers, for byte permutes where the
// processor has AVX-512 VBMI: an index's entry is the entry of its low eight bits, the second half
// of the table repeating the first (checked when the table is made; `usable` says so).
struct PermuteBytes {
    alignas(64) std::uint8_t b[256];
    bool usable = true;
};
PermuteBytes const kPermuteBytes = [] {
    PermuteBytes t{};
    for (int k = 0; k < 256; ++k) {
        t.b[k] = Noise::P[std::size_t(k)];
        t.usable = t.usable && Noise::P[std::size_t(k + 256)] == Noise::P[std::size_t(k)];
    }
    return t;
}();

#define FXX_NOISE_VBMI "avx2,avx512f,avx512vl,avx512bw,avx512vbmi"

// The entries of eight indices in 0 .. 511: two two-register byte permutes over 128 entries
// each, the index's eighth bit choosing between them.
// (The masked forms with a zero source: GCC 12 warns of the unmasked ones' undefined source.)
__attribute__((target(FXX_NOISE_VBMI))) inline __m256i permuteBytes8(__m512i const* q, __m256i k) {
    __m512i const index = _mm512_zextsi128_si512(_mm256_maskz_cvtepi32_epi8(0xff, k));
    __m512i const low = _mm512_permutex2var_epi8(q[0], index, q[1]);
    __m512i const high = _mm512_permutex2var_epi8(q[2], index, q[3]);
    __m512i const v = _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
    return _mm256_cvtepu8_epi32(_mm512_maskz_extracti32x4_epi32(0xf, v, 0));
}

// The four corner hashes of cells (i, j), i and j in 0 .. 255, by byte permutes: integer work
// alone, so the float arithmetic stays in the AVX2 function and its products are never fused.
struct CornerHashes {
    __m256i h00, h10, h01, h11;
};
__attribute__((target(FXX_NOISE_VBMI), noinline)) void cornerHashesVbmi(__m256i const& i, __m256i const& j, CornerHashes& h) {
    __m512i q[4];
    for (int k = 0; k < 4; ++k) q[k] = _mm512_load_si512(kPermuteBytes.b + 64 * k);
    __m256i const one = _mm256_set1_epi32(1);
    __m256i const pj = permuteBytes8(q, j), pj1 = permuteBytes8(q, _mm256_add_epi32(j, one));
    __m256i const i1 = _mm256_add_epi32(i, one);
    h.h00 = permuteBytes8(q, _mm256_add_epi32(i, pj));
    h.h10 = permuteBytes8(q, _mm256_add_epi32(i1, pj));
    h.h01 = permuteBytes8(q, _mm256_add_epi32(i, pj1));
    h.h11 = permuteBytes8(q, _mm256_add_epi32(i1, pj1));
}

bool const kVbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") && kPermuteBytes.usable;

// noiseCorner8 for one hash in every lane.
__attribute__((target("avx2"))) inline __m256 noiseCornerOne(int hash, __m256 x, __m256 y) {
    float const* g = Noise::G[hash & 15];
    return _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(g[0]), x), _mm256_mul_ps(_mm256_set1_ps(g[1]), y));
}

// Eight points in one cell (corner hashes P[i0 + a0], P[i0 + 1 + a0], P[i0 + a1], P[i0 + 1 + a1]):
// the four corners' gradients broadcast and blended, the bits of the gathered form.
__attribute__((target("avx2"))) inline __m256 oneCell(int const* P, int i0, int a0, int a1, __m256 fx, __m256 fx1,
                                                      __m256 fy, __m256 fy1, __m256 u, __m256 v) {
    __m256 const n00 = noiseCornerOne(P[i0 + a0], fx, fy), n10 = noiseCornerOne(P[i0 + 1 + a0], fx1, fy);
    __m256 const n01 = noiseCornerOne(P[i0 + a1], fx, fy1), n11 = noiseCornerOne(P[i0 + 1 + a1], fx1, fy1);
    __m256 const a = _mm256_add_ps(n00, _mm256_mul_ps(u, _mm256_sub_ps(n10, n00)));
    __m256 const b = _mm256_add_ps(n01, _mm256_mul_ps(u, _mm256_sub_ps(n11, n01)));
    return _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(v, _mm256_sub_ps(b, a))), _mm256_set1_ps(1.4285715f));
}

__attribute__((target("avx2"))) inline __m256 gradientNoiseEight(__m256 x, __m256 y) {
    __m256 const x0 = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m256 const y0 = _mm256_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m256 const fx = _mm256_sub_ps(x, x0), fy = _mm256_sub_ps(y, y0);
    __m256i const m = _mm256_set1_epi32(255), one = _mm256_set1_epi32(1);
    __m256i const i = _mm256_and_si256(noiseCell8(x0), m), j = _mm256_and_si256(noiseCell8(y0), m);
    int const* P = kP32.data();
    __m256 const c1 = _mm256_set1_ps(1.0f);
    __m256 const fx1 = _mm256_sub_ps(fx, c1), fy1 = _mm256_sub_ps(fy, c1);
    __m256 const u = noiseFade8(fx), v = noiseFade8(fy);
    // Eight neighbours mostly share one lattice cell (a cell spans many pixels but at the finest
    // octaves): there the four hashes are the same in every lane, read once, and each gradient is
    // broadcast; the same values, so the same bits.
    int const i0 = _mm256_cvtsi256_si32(i), j0 = _mm256_cvtsi256_si32(j);
    __m256i const same = _mm256_and_si256(_mm256_cmpeq_epi32(i, _mm256_set1_epi32(i0)), _mm256_cmpeq_epi32(j, _mm256_set1_epi32(j0)));
    if (_mm256_movemask_epi8(same) == -1) {
        return oneCell(P, i0, P[j0], P[j0 + 1], fx, fx1, fy, fy1, u, v);
    }
    CornerHashes h;
    if (kVbmi) {
        cornerHashesVbmi(i, j, h);
    } else {
        __m256i const pj = _mm256_i32gather_epi32(P, j, 4), pj1 = _mm256_i32gather_epi32(P, _mm256_add_epi32(j, one), 4);
        __m256i const i1 = _mm256_add_epi32(i, one);
        h.h00 = _mm256_i32gather_epi32(P, _mm256_add_epi32(i, pj), 4);
        h.h10 = _mm256_i32gather_epi32(P, _mm256_add_epi32(i1, pj), 4);
        h.h01 = _mm256_i32gather_epi32(P, _mm256_add_epi32(i, pj1), 4);
        h.h11 = _mm256_i32gather_epi32(P, _mm256_add_epi32(i1, pj1), 4);
    }
    __m256i const h00 = h.h00, h10 = h.h10, h01 = h.h01, h11 = h.h11;
    __m256 const n00 = noiseCorner8(h00, fx, fy), n10 = noiseCorner8(h10, fx1, fy);
    __m256 const n01 = noiseCorner8(h01, fx, fy1), n11 = noiseCorner8(h11, fx1, fy1);
    __m256 const a = _mm256_add_ps(n00, _mm256_mul_ps(u, _mm256_sub_ps(n10, n00)));
    __m256 const b = _mm256_add_ps(n01, _mm256_mul_ps(u, _mm256_sub_ps(n11, n01)));
    return _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(v, _mm256_sub_ps(b, a))), _mm256_set1_ps(1.4285715f));
}

__attribute__((target("avx2"))) void gradientNoiseEight(float const* px, float const* py, float* out) {
    _mm256_storeu_ps(out, gradientNoiseEight(_mm256_loadu_ps(px), _mm256_loadu_ps(py)));
}

// The four corner hashes of cells (i, j) on one row of cells, the permutation's entries a0 = P[j]
// and a1 = P[j + 1] known: cornerHashesVbmi's last four permutes.
__attribute__((target(FXX_NOISE_VBMI), noinline)) void rowHashesVbmi(__m256i const& i, int a0, int a1, CornerHashes& h) {
    __m512i q[4];
    for (int k = 0; k < 4; ++k) q[k] = _mm512_load_si512(kPermuteBytes.b + 64 * k);
    __m256i const i1 = _mm256_add_epi32(i, _mm256_set1_epi32(1));
    __m256i const pj = _mm256_set1_epi32(a0), pj1 = _mm256_set1_epi32(a1);
    h.h00 = permuteBytes8(q, _mm256_add_epi32(i, pj));
    h.h10 = permuteBytes8(q, _mm256_add_epi32(i1, pj));
    h.h01 = permuteBytes8(q, _mm256_add_epi32(i, pj1));
    h.h11 = permuteBytes8(q, _mm256_add_epi32(i1, pj1));
}

// What gradientNoiseEight finds of y when every lane has the same y: its fraction, the fraction
// less 1, the fade and the permutation's entries of its cell.
struct NoiseRowY {
    __m256 fy, fy1, v;
    int a0, a1;
};
__attribute__((target("avx2"))) inline NoiseRowY noiseRowY(float y) {
    __m256 const vy = _mm256_set1_ps(y);
    __m256 const y0 = _mm256_round_ps(vy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    NoiseRowY r;
    r.fy = _mm256_sub_ps(vy, y0);
    r.fy1 = _mm256_sub_ps(r.fy, _mm256_set1_ps(1.0f));
    r.v = noiseFade8(r.fy);
    int const j = _mm256_cvtsi256_si32(_mm256_and_si256(noiseCell8(y0), _mm256_set1_epi32(255)));
    r.a0 = kP32[std::size_t(j)], r.a1 = kP32[std::size_t(j + 1)];
    return r;
}

// gradientNoiseEight with every lane's y the same (r from noiseRowY): the same values through the
// same operations, so the same bits, without the per-lane work on y.
__attribute__((target("avx2"))) inline __m256 gradientNoiseRowEight(__m256 x, NoiseRowY const& r) {
    __m256 const x0 = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m256 const fx = _mm256_sub_ps(x, x0), fy = r.fy, fy1 = r.fy1, v = r.v;
    __m256i const i = _mm256_and_si256(noiseCell8(x0), _mm256_set1_epi32(255));
    int const* P = kP32.data();
    __m256 const fx1 = _mm256_sub_ps(fx, _mm256_set1_ps(1.0f));
    __m256 const u = noiseFade8(fx);
    int const i0 = _mm256_cvtsi256_si32(i), a0 = r.a0, a1 = r.a1;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(i, _mm256_set1_epi32(i0))) == -1) {
        return oneCell(P, i0, a0, a1, fx, fx1, fy, fy1, u, v);
    }
    CornerHashes h;
    if (kVbmi) {
        rowHashesVbmi(i, a0, a1, h);
    } else {
        __m256i const pj = _mm256_set1_epi32(a0), pj1 = _mm256_set1_epi32(a1);
        __m256i const i1 = _mm256_add_epi32(i, _mm256_set1_epi32(1));
        h.h00 = _mm256_i32gather_epi32(P, _mm256_add_epi32(i, pj), 4);
        h.h10 = _mm256_i32gather_epi32(P, _mm256_add_epi32(i1, pj), 4);
        h.h01 = _mm256_i32gather_epi32(P, _mm256_add_epi32(i, pj1), 4);
        h.h11 = _mm256_i32gather_epi32(P, _mm256_add_epi32(i1, pj1), 4);
    }
    __m256 const n00 = noiseCorner8(h.h00, fx, fy), n10 = noiseCorner8(h.h10, fx1, fy);
    __m256 const n01 = noiseCorner8(h.h01, fx, fy1), n11 = noiseCorner8(h.h11, fx1, fy1);
    __m256 const a = _mm256_add_ps(n00, _mm256_mul_ps(u, _mm256_sub_ps(n10, n00)));
    __m256 const b = _mm256_add_ps(n01, _mm256_mul_ps(u, _mm256_sub_ps(n11, n01)));
    return _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(v, _mm256_sub_ps(b, a))), _mm256_set1_ps(1.4285715f));
}

// gradientNoise2DRowAdd eight points at a time, one call for the row; returns the first point
// left over.
__attribute__((target("avx2"))) int gradientNoiseRowAddEight(float const* x, float scale, float y, float pre, float weight,
                                                             float* sum, int n) {
    __m256 const k = _mm256_set1_ps(scale), a = _mm256_set1_ps(pre), w = _mm256_set1_ps(weight);
    NoiseRowY const row = noiseRowY(y);
    int l = 0;
    for (; l + 8 <= n; l += 8) {
        __m256 const noise = gradientNoiseRowEight(_mm256_mul_ps(_mm256_loadu_ps(x + l), k), row);
        _mm256_storeu_ps(sum + l, _mm256_add_ps(_mm256_loadu_ps(sum + l), _mm256_mul_ps(_mm256_mul_ps(a, noise), w)));
    }
    return l;
}
#endif

}  // namespace

void Noise::gradientNoise2D8(float const* x, float const* y, float* out) {
#if FXX_NOISE_AVX2
    static bool const avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return gradientNoiseEight(x, y, out);
#endif
    for (int l = 0; l < 8; ++l) out[l] = gradientNoise2D(Point2D{x[l], y[l]});
}

void Noise::gradientNoise2DRowAdd(float const* x, float scale, float y, float pre, float weight, float* sum, int n) {
    int l = 0;
#if FXX_NOISE_AVX2
    static bool const avx2 = __builtin_cpu_supports("avx2");
    if (avx2) l = gradientNoiseRowAddEight(x, scale, y, pre, weight, sum, n);
#endif
    for (; l < n; ++l) sum[l] += pre * gradientNoise2D(Point2D{x[l] * scale, y}) * weight;
}

float Noise::gradientNoise3D(float x, float y, float z) {
    float const x0 = std::floor(x), y0 = std::floor(y), z0 = std::floor(z);
    float const fx = x - x0, fy = y - y0, fz = z - z0;
    int const X = noiseCell(x0) & 255, Y = noiseCell(y0) & 255, Z = noiseCell(z0) & 255;
    std::uint8_t const* P = Noise::P.data();
    auto corner3 = [&](int i, int j, int k) {
        float const* g = Noise::G[P[X + i + P[Y + j + P[Z + k]]] & 15];
        return g[0] * (fx - float(i)) + g[1] * (fy - float(j)) + g[2] * (fz - float(k));
    };
    float const u = noiseFade(fx), v = noiseFade(fy), w = noiseFade(fz);
    auto plane = [&](int k) {
        float const a = corner3(0, 0, k) + u * (corner3(1, 0, k) - corner3(0, 0, k));
        float const b = corner3(0, 1, k) + u * (corner3(1, 1, k) - corner3(0, 1, k));
        return a + v * (b - a);
    };
    float const n0 = plane(0), n1 = plane(1);
    return (n0 + w * (n1 - n0)) * 1.4285715f;
}

}  // namespace fxx
