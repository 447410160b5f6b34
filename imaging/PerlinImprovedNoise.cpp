#include "imaging/PerlinImprovedNoise.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "imaging/Threads.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "imaging/MersenneRandom.h"

namespace fxx {

namespace {

using Vec3 = PerlinImprovedNoise::Vec3;

constexpr Vec3 kGradients[16] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                 {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
                                 {1, 1, 0},  {-1, 1, 0},  {0, -1, 1}, {0, -1, -1}};

constexpr float kOffsetX = 31.3819f, kOffsetY = 15.8913f, kOffsetZ = 65.5837f;
constexpr float kDropoff = 0.8f, kSpacing = 2.0f;

// Lattice index and the two relative positions of one coordinate. The index is
// (floor + 100000) & 255, that is (floor + 160) & 255, in unsigned arithmetic; floors past the int
// range (and NaN) are held inside it.
struct Axis {
    int lo, hi;
    float r0, r1;
};
inline Axis axis(float t) {
    float const f = std::floor(t);
    unsigned const n = unsigned(int(std::fmin(std::fmax(f, -2147483648.0f), 2147483520.0f)));
    float const r0 = t - f;
    return Axis{int((n + 160u) & 255u), int((n + 161u) & 255u), r0, r0 - 1.0f};
}

inline float fade(float t) { return t * t * t * (10.0f + t * (-15.0f + 6.0f * t)); }
inline float lerp(float a, float b, float s) { return a + s * (b - a); }
inline float dot(float x, float y, float z, Vec3 const& q) { return x * q.x + y * q.y + z * q.z; }

}  // namespace

PerlinImprovedNoise::PerlinImprovedNoise(std::uint32_t seed) {
    MersenneRandom random(seed);
    for (int i = 0; i < 256; ++i) {
        permute_[i] = i;
        randVec_[i] = kGradients[i & 15];
    }
    for (int i = 256; i >= 2; --i) {
        double u = random.nextDouble();
        int const j = std::min(i - 1, int(u * i));
        std::swap(permute_[i - 1], permute_[j]);
        u = random.nextDouble();
        int const k = std::min(i - 1, int(u * i));
        std::swap(randVec_[i - 1], randVec_[k]);
    }
    std::copy_n(permute_.begin(), 256, permute_.begin() + 256);
    std::copy_n(randVec_.begin(), 256, randVec_.begin() + 256);
}

float PerlinImprovedNoise::Noise3d(float x, float y, float z) const {
    Axis const ax = axis(x), ay = axis(y), az = axis(z);
    int const* p = permute_.data();
    Vec3 const* g = randVec_.data();
    int const b0 = p[ax.lo], b1 = p[ax.hi];
    int const b00 = p[b0 + ay.lo], b10 = p[b1 + ay.lo], b01 = p[b0 + ay.hi], b11 = p[b1 + ay.hi];
    float const sx = fade(ax.r0), sy = fade(ay.r0), sz = fade(az.r0);
    auto plane = [&](int zi, float rz) {
        float const a = lerp(dot(ax.r0, ay.r0, rz, g[b00 + zi]), dot(ax.r1, ay.r0, rz, g[b10 + zi]), sx);
        float const b = lerp(dot(ax.r0, ay.r1, rz, g[b01 + zi]), dot(ax.r1, ay.r1, rz, g[b11 + zi]), sx);
        return lerp(a, b, sy);
    };
    return lerp(plane(az.lo, az.r0), plane(az.hi, az.r1), sz);
}

float PerlinImprovedNoise::Fractal(Point4D const& position, float layers, float dropoff, float spacing) const {
    layers = std::max(layers, 1.0f);  // a NaN stays NaN and counts no loop
    float const whole = std::floor(layers);
    float const frac = layers - whole;
    // The whole count as an int; counts beyond the int range give no loop, as NaN does.
    int const n = whole < 2147483520.0f ? int(whole) : 0;
    long long const loops = std::isnan(layers) ? 0 : (long long)n + (frac > 0.0001f ? 1 : 0);
    if (loops <= 0) return std::numeric_limits<float>::quiet_NaN();
    float px = position.x, py = position.y, pz = position.z;
    float freq = 1.0f, scale = 1.0f, sum = 0.0f, norm = 0.0f;
    for (long long i = 0; i < loops; ++i) {
        px += kOffsetX;
        py += kOffsetY;
        pz += kOffsetZ;
        float const v = Noise3d(px * freq, py * freq, pz * freq) * scale;
        if (i < n) {
            sum += v;
            norm += scale;
        } else {
            sum += v * frac;
            norm += scale * frac;
        }
        freq *= spacing;
        scale *= dropoff;
    }
    return sum / norm;
}

namespace {

// The octave count of Fractal for `layers`: `loops` octaves, the first `whole` at full weight and
// the last at `frac` when loops exceeds whole; no octave (a NaN result) when loops is 0.
struct NoiseOctaves {
    long long loops = 0;
    int whole = 0;
    float frac = 0.0f;
};
NoiseOctaves octavesOf(float layers) {
    layers = std::max(layers, 1.0f);
    float const whole = std::floor(layers);
    NoiseOctaves o;
    o.frac = layers - whole;
    o.whole = whole < 2147483520.0f ? int(whole) : 0;
    o.loops = std::isnan(layers) ? 0 : (long long)o.whole + (o.frac > 0.0001f ? 1 : 0);
    return o;
}

// Eight pixels of a row at a time where the processor has AVX2: each lane the operations of
// Noise3d and Fractal in their order (no fused multiply-adds), so the same bits. The lattice
// indices are gathered; each gradient is looked up by its index among the sixteen directions
// (every table entry is one of them), whose components two permutes pick from registers.
struct NoiseLanes {
    float m00, m01, m30, m31;  // the transform's x terms and constants
    float z, amplitude, offset;
    NoiseOctaves octaves;
    int const* permute;            // 512 entries
    std::int32_t const* gradient;  // 512 indices into kGradients
};

__attribute__((target("avx2"))) inline __m256 fadeEight(__m256 t) {
    __m256 const inner = _mm256_add_ps(_mm256_set1_ps(-15.0f), _mm256_mul_ps(_mm256_set1_ps(6.0f), t));
    __m256 const poly = _mm256_add_ps(_mm256_set1_ps(10.0f), _mm256_mul_ps(t, inner));
    return _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(t, t), t), poly);
}
__attribute__((target("avx2"))) inline __m256 lerpEight(__m256 a, __m256 b, __m256 s) {
    return _mm256_add_ps(a, _mm256_mul_ps(s, _mm256_sub_ps(b, a)));
}

// One component of the gradients of eight indices in 0 .. 15, the table in two registers.
__attribute__((target("avx2"))) inline __m256 pickEight(__m256 low, __m256 high, __m256i index) {
    __m256 const a = _mm256_permutevar8x32_ps(low, index), b = _mm256_permutevar8x32_ps(high, index);
    return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_cmpgt_epi32(index, _mm256_set1_epi32(7))));
}

struct NoiseGradients {
    __m256 xl, xh, yl, yh, zl, zh;
};

// Axis for eight coordinates.
struct AxisEight {
    __m256i lo, hi;
    __m256 r0, r1;
};
__attribute__((target("avx2"))) inline AxisEight axisEight(__m256 t) {
    __m256 const f = _mm256_floor_ps(t);
    // max then min as fmax then fmin: a NaN floor becomes the low bound in both.
    __m256 const held = _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(-2147483648.0f)), _mm256_set1_ps(2147483520.0f));
    __m256i const n = _mm256_cvttps_epi32(held);
    __m256i const mask = _mm256_set1_epi32(255);
    AxisEight a;
    a.lo = _mm256_and_si256(_mm256_add_epi32(n, _mm256_set1_epi32(160)), mask);
    a.hi = _mm256_and_si256(_mm256_add_epi32(n, _mm256_set1_epi32(161)), mask);
    a.r0 = _mm256_sub_ps(t, f);
    a.r1 = _mm256_sub_ps(a.r0, _mm256_set1_ps(1.0f));
    return a;
}

// dot() with the gradient of the table entry corner + zi.
__attribute__((target("avx2"))) inline __m256 dotEight(NoiseLanes const& l, NoiseGradients const& g, __m256 rx, __m256 ry,
                                                       __m256 rz, __m256i corner, int zi) {
    __m256i const k = _mm256_i32gather_epi32(l.gradient, _mm256_add_epi32(corner, _mm256_set1_epi32(zi)), 4);
    __m256 const xy = _mm256_add_ps(_mm256_mul_ps(rx, pickEight(g.xl, g.xh, k)), _mm256_mul_ps(ry, pickEight(g.yl, g.yh, k)));
    return _mm256_add_ps(xy, _mm256_mul_ps(rz, pickEight(g.zl, g.zh, k)));
}

__attribute__((target("avx2"))) inline __m256 noiseEight(NoiseLanes const& l, NoiseGradients const& g, __m256 x, __m256 y,
                                                         float z) {
    AxisEight const ax = axisEight(x), ay = axisEight(y);
    Axis const az = axis(z);
    int const* p = l.permute;
    __m256 const sx = fadeEight(ax.r0), sy = fadeEight(ay.r0), sz = _mm256_set1_ps(fade(az.r0));
    // Most groups of eight neighbours lie in one lattice cell (a cell spans many pixels but at the
    // finest octaves): there the corners' table entries are the same for every lane and are read
    // once, and each gradient is broadcast; the same values, so the same bits.
    int const xl = _mm256_cvtsi256_si32(ax.lo), yl = _mm256_cvtsi256_si32(ay.lo);
    __m256i const sameX = _mm256_cmpeq_epi32(ax.lo, _mm256_set1_epi32(xl));
    __m256i const sameY = _mm256_cmpeq_epi32(ay.lo, _mm256_set1_epi32(yl));
    if (_mm256_movemask_epi8(_mm256_and_si256(sameX, sameY)) == -1) {
        int const xh = _mm256_cvtsi256_si32(ax.hi), yh = _mm256_cvtsi256_si32(ay.hi);
        int const c0 = p[xl], c1 = p[xh];
        int const corners[4] = {p[c0 + yl], p[c1 + yl], p[c0 + yh], p[c1 + yh]};
        __m256 planes[2];
        for (int k = 0; k < 2; ++k) {
            int const zi = k == 0 ? az.lo : az.hi;
            __m256 const rz = _mm256_set1_ps(k == 0 ? az.r0 : az.r1);
            __m256 d[4];
            for (int c = 0; c < 4; ++c) {
                Vec3 const& q = kGradients[l.gradient[corners[c] + zi]];
                __m256 const rx = c & 1 ? ax.r1 : ax.r0, ry = c & 2 ? ay.r1 : ay.r0;
                __m256 const xy = _mm256_add_ps(_mm256_mul_ps(rx, _mm256_set1_ps(q.x)), _mm256_mul_ps(ry, _mm256_set1_ps(q.y)));
                d[c] = _mm256_add_ps(xy, _mm256_mul_ps(rz, _mm256_set1_ps(q.z)));
            }
            planes[k] = lerpEight(lerpEight(d[0], d[1], sx), lerpEight(d[2], d[3], sx), sy);
        }
        return lerpEight(planes[0], planes[1], sz);
    }
    __m256i const b0 = _mm256_i32gather_epi32(p, ax.lo, 4), b1 = _mm256_i32gather_epi32(p, ax.hi, 4);
    __m256i const b00 = _mm256_i32gather_epi32(p, _mm256_add_epi32(b0, ay.lo), 4);
    __m256i const b10 = _mm256_i32gather_epi32(p, _mm256_add_epi32(b1, ay.lo), 4);
    __m256i const b01 = _mm256_i32gather_epi32(p, _mm256_add_epi32(b0, ay.hi), 4);
    __m256i const b11 = _mm256_i32gather_epi32(p, _mm256_add_epi32(b1, ay.hi), 4);
    __m256 planes[2];
    for (int k = 0; k < 2; ++k) {
        int const zi = k == 0 ? az.lo : az.hi;
        __m256 const rz = _mm256_set1_ps(k == 0 ? az.r0 : az.r1);
        __m256 const a = lerpEight(dotEight(l, g, ax.r0, ay.r0, rz, b00, zi), dotEight(l, g, ax.r1, ay.r0, rz, b10, zi), sx);
        __m256 const b = lerpEight(dotEight(l, g, ax.r0, ay.r1, rz, b01, zi), dotEight(l, g, ax.r1, ay.r1, rz, b11, zi), sx);
        planes[k] = lerpEight(a, b, sy);
    }
    return lerpEight(planes[0], planes[1], sz);
}

// The pixels x .. x1 - 1 of row y eight at a time; returns the first pixel left to the scalar loop.
__attribute__((target("avx2"))) int fractalRowEight(NoiseLanes const& l, float* out, int x, int x1, float y, float m10, float m11,
                                                    float dropoff, float spacing) {
    NoiseGradients g;
    float gx[16], gy[16], gz[16];
    for (int i = 0; i < 16; ++i) gx[i] = kGradients[i].x, gy[i] = kGradients[i].y, gz[i] = kGradients[i].z;
    g.xl = _mm256_loadu_ps(gx), g.xh = _mm256_loadu_ps(gx + 8);
    g.yl = _mm256_loadu_ps(gy), g.yh = _mm256_loadu_ps(gy + 8);
    g.zl = _mm256_loadu_ps(gz), g.zh = _mm256_loadu_ps(gz + 8);
    // The y terms are the same along the row.
    __m256 const ty = _mm256_set1_ps(y * m10), uy = _mm256_set1_ps(y * m11);
    __m256 const m00 = _mm256_set1_ps(l.m00), m01 = _mm256_set1_ps(l.m01);
    __m256 const m30 = _mm256_set1_ps(l.m30), m31 = _mm256_set1_ps(l.m31);
    __m256i const lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int const start = x;
    for (; x + 8 <= x1; x += 8) {
        __m256 const fx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), lanes));
        __m256 px = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fx, m00), ty), m30);
        __m256 py = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fx, m01), uy), m31);
        float pz = l.z;
        float freq = 1.0f, scale = 1.0f, norm = 0.0f;
        __m256 sum = _mm256_setzero_ps();
        for (long long i = 0; i < l.octaves.loops; ++i) {
            px = _mm256_add_ps(px, _mm256_set1_ps(kOffsetX));
            py = _mm256_add_ps(py, _mm256_set1_ps(kOffsetY));
            pz += kOffsetZ;
            __m256 const f = _mm256_set1_ps(freq);
            __m256 const v =
                _mm256_mul_ps(noiseEight(l, g, _mm256_mul_ps(px, f), _mm256_mul_ps(py, f), pz * freq), _mm256_set1_ps(scale));
            if (i < l.octaves.whole) {
                sum = _mm256_add_ps(sum, v);
                norm += scale;
            } else {
                sum = _mm256_add_ps(sum, _mm256_mul_ps(v, _mm256_set1_ps(l.octaves.frac)));
                norm += scale * l.octaves.frac;
            }
            freq *= spacing;
            scale *= dropoff;
        }
        __m256 const value = _mm256_div_ps(sum, _mm256_set1_ps(norm));
        _mm256_storeu_ps(out + (x - start),
                         _mm256_add_ps(_mm256_mul_ps(value, _mm256_set1_ps(l.amplitude)), _mm256_set1_ps(l.offset)));
    }
    return x;
}

// Sixteen pixels at a time where the processor has AVX-512: the eight-lane rows' operations on
// twice the lanes (this file is built without contracting products into fused multiply-adds, so
// each lane keeps the scalar bits). A group whose sixteen lanes leave one lattice cell takes
// noiseEight for each half.
#define FXX_PERLIN_AVX512 "avx2,avx512f,avx512vl,avx512dq"

struct AxisSixteen {
    __m512i lo, hi;
    __m512 r0, r1;
};
// The masked forms with a full mask: GCC 12 warns of the unmasked ones' undefined source.
constexpr __mmask16 kAll16 = 0xffff;

__attribute__((target(FXX_PERLIN_AVX512))) inline AxisSixteen axisSixteen(__m512 t) {
    __m512 const f = _mm512_maskz_roundscale_ps(kAll16, t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m512 const held = _mm512_maskz_min_ps(kAll16, _mm512_maskz_max_ps(kAll16, f, _mm512_set1_ps(-2147483648.0f)),
                                            _mm512_set1_ps(2147483520.0f));
    __m512i const n = _mm512_maskz_cvttps_epi32(kAll16, held);
    __m512i const mask = _mm512_set1_epi32(255);
    AxisSixteen a;
    a.lo = _mm512_and_si512(_mm512_add_epi32(n, _mm512_set1_epi32(160)), mask);
    a.hi = _mm512_and_si512(_mm512_add_epi32(n, _mm512_set1_epi32(161)), mask);
    a.r0 = _mm512_sub_ps(t, f);
    a.r1 = _mm512_sub_ps(a.r0, _mm512_set1_ps(1.0f));
    return a;
}
__attribute__((target(FXX_PERLIN_AVX512))) inline __m512 fadeSixteen(__m512 t) {
    __m512 const inner = _mm512_add_ps(_mm512_set1_ps(-15.0f), _mm512_mul_ps(_mm512_set1_ps(6.0f), t));
    __m512 const poly = _mm512_add_ps(_mm512_set1_ps(10.0f), _mm512_mul_ps(t, inner));
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(t, t), t), poly);
}
__attribute__((target(FXX_PERLIN_AVX512))) inline __m512 lerpSixteen(__m512 a, __m512 b, __m512 s) {
    return _mm512_add_ps(a, _mm512_mul_ps(s, _mm512_sub_ps(b, a)));
}
__attribute__((target(FXX_PERLIN_AVX512))) inline int firstLane(__m512i v) {
    return _mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(0xf, v, 0));
}

// The gradients of the eight corners of the cells at lattice column c, for one lattice row yl and
// one lattice plane zl: four bits each, the index among kGradients of corner (x, y, z) at bit
// 4 * (x + 2 y + 4 z), x, y, z 0 at the low side. Where a row's sixteen points share their lattice
// row (a transform without a turn), one gather of these words gives every corner's gradient.
struct CornerWords {
    int yl = -1, zl = -1;
    alignas(64) std::int32_t word[256];
};

inline void fillCorners(CornerWords& t, NoiseLanes const& l, int yl, int zl) {
    int const* p = l.permute;
    int const yh = (yl + 1) & 255, zh = (zl + 1) & 255;
    for (int c = 0; c < 256; ++c) {
        std::uint32_t w = 0;
        for (int x = 0; x < 2; ++x) {
            int const b = p[(c + x) & 255];
            for (int y = 0; y < 2; ++y) {
                int const corner = p[b + (y ? yh : yl)];
                for (int z = 0; z < 2; ++z)
                    w |= std::uint32_t(l.gradient[corner + (z ? zh : zl)]) << (4 * (x + 2 * y + 4 * z));
            }
        }
        t.word[c] = std::int32_t(w);
    }
    t.yl = yl, t.zl = zl;
}

// One gradient component of the corner at bit `shift` of each lane's word.
__attribute__((target(FXX_PERLIN_AVX512))) inline __m512 cornerPick(__m512 table, __m512i words, int shift) {
    return _mm512_maskz_permutexvar_ps(kAll16, _mm512_maskz_srli_epi32(kAll16, words, unsigned(shift)), table);
}

__attribute__((target(FXX_PERLIN_AVX512))) inline __m512 noiseSixteen(NoiseLanes const& l, NoiseGradients const& g,
                                                                      CornerWords* rows, __m512 const* table, __m512 x,
                                                                      __m512 y, float z) {
    AxisSixteen const ax = axisSixteen(x), ay = axisSixteen(y);
    int const xl = firstLane(ax.lo), yl = firstLane(ay.lo);
    __mmask16 const sameY = _mm512_cmpeq_epi32_mask(ay.lo, _mm512_set1_epi32(yl));
    __mmask16 const same = _mm512_cmpeq_epi32_mask(ax.lo, _mm512_set1_epi32(xl)) & sameY;
    if (same != kAll16 && sameY == kAll16 && rows) {
        // The same operations as dotEight's in their order, the gradients from the corner words.
        Axis const az = axis(z);
        if (rows->yl != yl || rows->zl != az.lo) fillCorners(*rows, l, yl, az.lo);
        __m512i const words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), kAll16, ax.lo, rows->word, 4);
        __m512 const sx = fadeSixteen(ax.r0), sy = fadeSixteen(ay.r0), sz = _mm512_set1_ps(fade(az.r0));
        __m512 planes[2];
        for (int k = 0; k < 2; ++k) {
            __m512 const rz = _mm512_set1_ps(k == 0 ? az.r0 : az.r1);
            __m512 d[4];
            for (int c = 0; c < 4; ++c) {
                int const shift = 4 * (c + 4 * k);
                __m512 const rx = c & 1 ? ax.r1 : ax.r0, ry = c & 2 ? ay.r1 : ay.r0;
                __m512 const xy = _mm512_add_ps(_mm512_mul_ps(rx, cornerPick(table[0], words, shift)),
                                                _mm512_mul_ps(ry, cornerPick(table[1], words, shift)));
                d[c] = _mm512_add_ps(xy, _mm512_mul_ps(rz, cornerPick(table[2], words, shift)));
            }
            planes[k] = lerpSixteen(lerpSixteen(d[0], d[1], sx), lerpSixteen(d[2], d[3], sx), sy);
        }
        return lerpSixteen(planes[0], planes[1], sz);
    }
    if (same != kAll16) {
        alignas(64) float xs[16], ys[16], out[16];
        _mm512_store_ps(xs, x);
        _mm512_store_ps(ys, y);
        _mm256_store_ps(out, noiseEight(l, g, _mm256_load_ps(xs), _mm256_load_ps(ys), z));
        _mm256_store_ps(out + 8, noiseEight(l, g, _mm256_load_ps(xs + 8), _mm256_load_ps(ys + 8), z));
        return _mm512_load_ps(out);
    }
    Axis const az = axis(z);
    int const* p = l.permute;
    __m512 const sx = fadeSixteen(ax.r0), sy = fadeSixteen(ay.r0), sz = _mm512_set1_ps(fade(az.r0));
    int const xh = firstLane(ax.hi), yh = firstLane(ay.hi);
    int const c0 = p[xl], c1 = p[xh];
    int const corners[4] = {p[c0 + yl], p[c1 + yl], p[c0 + yh], p[c1 + yh]};
    __m512 planes[2];
    for (int k = 0; k < 2; ++k) {
        int const zi = k == 0 ? az.lo : az.hi;
        __m512 const rz = _mm512_set1_ps(k == 0 ? az.r0 : az.r1);
        __m512 d[4];
        for (int c = 0; c < 4; ++c) {
            Vec3 const& q = kGradients[l.gradient[corners[c] + zi]];
            __m512 const rx = c & 1 ? ax.r1 : ax.r0, ry = c & 2 ? ay.r1 : ay.r0;
            __m512 const xy = _mm512_add_ps(_mm512_mul_ps(rx, _mm512_set1_ps(q.x)), _mm512_mul_ps(ry, _mm512_set1_ps(q.y)));
            d[c] = _mm512_add_ps(xy, _mm512_mul_ps(rz, _mm512_set1_ps(q.z)));
        }
        planes[k] = lerpSixteen(lerpSixteen(d[0], d[1], sx), lerpSixteen(d[2], d[3], sx), sy);
    }
    return lerpSixteen(planes[0], planes[1], sz);
}

// fractalRowEight's pixels sixteen at a time; returns the first pixel left over.
__attribute__((target(FXX_PERLIN_AVX512))) int fractalRowSixteen(NoiseLanes const& l, float* out, int x, int x1, float y,
                                                                 float m10, float m11, float dropoff, float spacing) {
    NoiseGradients g;
    float gx[16], gy[16], gz[16];
    for (int i = 0; i < 16; ++i) gx[i] = kGradients[i].x, gy[i] = kGradients[i].y, gz[i] = kGradients[i].z;
    g.xl = _mm256_loadu_ps(gx), g.xh = _mm256_loadu_ps(gx + 8);
    g.yl = _mm256_loadu_ps(gy), g.yh = _mm256_loadu_ps(gy + 8);
    g.zl = _mm256_loadu_ps(gz), g.zh = _mm256_loadu_ps(gz + 8);
    __m512 const ty = _mm512_set1_ps(y * m10), uy = _mm512_set1_ps(y * m11);
    __m512 const m00 = _mm512_set1_ps(l.m00), m01 = _mm512_set1_ps(l.m01);
    __m512 const m30 = _mm512_set1_ps(l.m30), m31 = _mm512_set1_ps(l.m31);
    __m512i const lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512 const table[3] = {_mm512_loadu_ps(gx), _mm512_loadu_ps(gy), _mm512_loadu_ps(gz)};
    // The corner words of the first octaves, kept along the row (most of a row's groups share them).
    constexpr int kWordOctaves = 4;
    CornerWords rows[kWordOctaves];
    int const start = x;
    for (; x + 16 <= x1; x += 16) {
        __m512 const fx = _mm512_maskz_cvtepi32_ps(kAll16, _mm512_add_epi32(_mm512_set1_epi32(x), lanes));
        __m512 px = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(fx, m00), ty), m30);
        __m512 py = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(fx, m01), uy), m31);
        float pz = l.z;
        float freq = 1.0f, scale = 1.0f, norm = 0.0f;
        __m512 sum = _mm512_setzero_ps();
        for (long long i = 0; i < l.octaves.loops; ++i) {
            px = _mm512_add_ps(px, _mm512_set1_ps(kOffsetX));
            py = _mm512_add_ps(py, _mm512_set1_ps(kOffsetY));
            pz += kOffsetZ;
            __m512 const f = _mm512_set1_ps(freq);
            __m512 const v = _mm512_mul_ps(noiseSixteen(l, g, i < kWordOctaves ? &rows[i] : nullptr, table,
                                                        _mm512_mul_ps(px, f), _mm512_mul_ps(py, f), pz * freq),
                                           _mm512_set1_ps(scale));
            if (i < l.octaves.whole) {
                sum = _mm512_add_ps(sum, v);
                norm += scale;
            } else {
                sum = _mm512_add_ps(sum, _mm512_mul_ps(v, _mm512_set1_ps(l.octaves.frac)));
                norm += scale * l.octaves.frac;
            }
            freq *= spacing;
            scale *= dropoff;
        }
        __m512 const value = _mm512_div_ps(sum, _mm512_set1_ps(norm));
        _mm512_storeu_ps(out + (x - start),
                         _mm512_add_ps(_mm512_mul_ps(value, _mm512_set1_ps(l.amplitude)), _mm512_set1_ps(l.offset)));
    }
    return x;
}

// Each entry's index among kGradients; false when one is none of them.
bool gradientIndices(PerlinImprovedNoise const& noise, std::array<std::int32_t, 512>& out) {
    std::array<Vec3, 512> const vectors = noise.getRandVec();
    for (int i = 0; i < 512; ++i) {
        auto const at = std::find(std::begin(kGradients), std::end(kGradients), vectors[std::size_t(i)]);
        if (at == std::end(kGradients)) return false;
        out[std::size_t(i)] = std::int32_t(at - std::begin(kGradients));
    }
    return true;
}

}  // namespace

PerlinImprovedNoiseRenderer::PerlinImprovedNoiseRenderer(Box const& box, boost::intrusive_ptr<Image> image, int seed)
    : box_(box), image_(std::move(image)), noise_(std::uint32_t(seed)) {}

void PerlinImprovedNoiseRenderer::render(Matrix const& transform, float detail, float z, float amplitude,
                                         float offset) {
    Image& image = *image_;
    if (image.type != Image::kType_Host || !image.data || image.format != Image::kFormat_Float ||
        Image::channelCount(image.channelMask) != 1)
        throw Exception("PerlinImprovedNoiseRenderer: the image must be a one-channel float host image");
    Box const b = box_.intersect(image.dod);
    if (b.isEmpty()) return;
    float const layers = detail * 3.0f + 1.0f;
    float const m00 = transform[0], m10 = transform[4], m30 = transform[12];
    float const m01 = transform[1], m11 = transform[5], m31 = transform[13];
    static bool const hasAvx2 = __builtin_cpu_supports("avx2");
    NoiseLanes lanes{m00, m01, m30, m31, z, amplitude, offset, octavesOf(layers), nullptr, nullptr};
    std::array<int, 512> const permute = noise_.getPermuteArray();
    std::array<std::int32_t, 512> gradient;
    static bool const hasAvx512 = hasAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                  __builtin_cpu_supports("avx512dq");
    bool const eight = hasAvx2 && lanes.octaves.loops > 0 && gradientIndices(noise_, gradient);
    bool const sixteen = eight && hasAvx512;
    lanes.permute = permute.data(), lanes.gradient = gradient.data();
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* out = reinterpret_cast<float*>(image.pixel(b.x0, y));
        float const fy = float(y);
        int from = b.x0;
        if (sixteen) from = fractalRowSixteen(lanes, out, from, b.x1, fy, m10, m11, kDropoff, kSpacing);
        if (eight) from += fractalRowEight(lanes, out + (from - b.x0), from, b.x1, fy, m10, m11, kDropoff, kSpacing) - from;
        for (int x = from; x < b.x1; ++x) {
            float const fx = float(x);
            Point4D const p{fx * m00 + fy * m10 + m30, fx * m01 + fy * m11 + m31, z, 0.0f};
            out[x - b.x0] = noise_.Fractal(p, layers, kDropoff, kSpacing) * amplitude + offset;
        }
    }, imaging::parallelWorkers());
}

void oclPerlinImprovedNoise(Engine& engine, Image& image, Box const& box, PerlinImprovedNoise const& noise,
                            Matrix const& transform, float detail, float z, float amplitude, float offset) {
    auto* ocl = dynamic_cast<OclEngine*>(&engine);
    OclEngine::KernelPtr kernel = ocl ? ocl->getKernel(ID("perlinNoise.fillImage")) : nullptr;
    if (!kernel)
        throw ocl::Exception(CL_INVALID_KERNEL_NAME, "oclPerlinImprovedNoise: kernel perlinNoise.fillImage is not available");
    Box const b = box.intersect(image.dod);
    if (b.isEmpty()) return;

    std::array<int, 512> const permute = noise.getPermuteArray();
    std::array<PerlinImprovedNoise::Vec3, 512> const vectors = noise.getRandVec();
    std::array<cl_float4, 512> padded;
    for (int i = 0; i < 512; ++i) padded[i] = cl_float4{{vectors[i].x, vectors[i].y, vectors[i].z, 0.0f}};
    auto upload = [&](void const* data, std::size_t bytes) {
        boost::intrusive_ptr<Buffer> buffer = ocl->createBuffer(bytes, CL_MEM_READ_ONLY);
        cl_int status = clEnqueueWriteBuffer(ocl->queue(), buffer->clMem, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
        if (status != CL_SUCCESS) throw ocl::Exception(status, "clEnqueueWriteBuffer");
        return buffer;
    };
    boost::intrusive_ptr<Buffer> permuteBuffer = upload(permute.data(), sizeof(permute));
    boost::intrusive_ptr<Buffer> vectorBuffer = upload(padded.data(), sizeof(padded));
    cl_float8 const m{{transform[0], transform[4], transform[12], transform[1], transform[5], transform[13], 0.0f, 0.0f}};
    // The queued launch keeps the buffers' memory alive after our references go.
    ocl::Kernel::Runner(kernel)
        .args(image, z, detail * 3.0f + 1.0f, amplitude, offset, m, permuteBuffer, vectorBuffer)
        .executePadded(b);
}

}  // namespace fxx
