#pragma once
// The separable blur's steps (SeparableBlur.cpp): the per-lane constants of a pass, the running
// sums along a group of lines (filterGroup) and down a strip of columns (ColumnSums), each in four
// lanes and, where the processor has AVX2, in eight that give the same bits.
#include <cstddef>
#include <limits>

#include <immintrin.h>

namespace fxx::imaging {
namespace separable_blur {

enum class Kind { Copy, Box, Pyramid };

// A sample as the running sums read it: an infinity or a NaN reads as 0, as the transparent black
// outside the data box does. Added to a running sum it would stay there for the rest of the line
// (infinity less infinity is NaN), blanking every value after it.
inline __m128 finite(__m128 x) {
    __m128 const magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    return _mm_and_ps(x, _mm_cmplt_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::infinity())));
}
inline void finiteLine(float* line, std::size_t floats) {
    for (std::size_t i = 0; i < floats; i += 4) _mm_store_ps(line + i, finite(_mm_load_ps(line + i)));
}

// Per-lane kernel constants of one pass.
struct Constants {
    int l[4] = {0, 0, 0, 0};
    int maxL = 0;
    bool uniform = true;  // every lane has the same l
    __m128 f = _mm_setzero_ps();
    __m128 inv = _mm_set1_ps(1.0f);
    __m128 endWeight = _mm_set1_ps(1.0f);
    __m128 innerMask = _mm_setzero_ps();
    __m128 zeroMask = _mm_setzero_ps();  // lanes whose radius is 0: the sample itself
};

// Lane k of the element at index t + off[k].
inline __m128 gather(float const* e, int t, int const off[4]) {
    __m128 r = _mm_load_ps(e + std::ptrdiff_t(t + off[0]) * 4);
    r = _mm_blend_ps(r, _mm_load_ps(e + std::ptrdiff_t(t + off[1]) * 4), 2);
    r = _mm_blend_ps(r, _mm_load_ps(e + std::ptrdiff_t(t + off[2]) * 4), 4);
    r = _mm_blend_ps(r, _mm_load_ps(e + std::ptrdiff_t(t + off[3]) * 4), 8);
    return r;
}

inline __m128 at(float const* e, int t) {
    return _mm_load_ps(e + std::ptrdiff_t(t) * 4);
}

// The eight-lane forms below (AVX2 where the processor has it) take the four-lane steps'
// operations in their order in each half of a vector, so they give the same bits.
#define FXX_BLUR_LANES __attribute__((target("avx2")))

FXX_BLUR_LANES inline __m256 both(__m128 v) { return _mm256_set_m128(v, v); }

FXX_BLUR_LANES inline __m256 finite8(__m256 x) {
    __m256 const magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    return _mm256_and_ps(x, _mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OQ));
}

inline bool hasAvx2Lanes() {
    static bool const has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}

// Copies `floats` floats (a whole number of four-float elements), each made finite on the way:
// the same bits as copying and then making the copy finite, in one pass over the memory.
FXX_BLUR_LANES inline void finiteCopy8(float* out, float const* in, std::size_t floats) {
    std::size_t i = 0;
    for (; i + 8 <= floats; i += 8) _mm256_storeu_ps(out + i, finite8(_mm256_loadu_ps(in + i)));
    for (; i < floats; i += 4) _mm_storeu_ps(out + i, finite(_mm_loadu_ps(in + i)));
}
inline void finiteCopy(float* out, float const* in, std::size_t floats) {
    if (hasAvx2Lanes()) return finiteCopy8(out, in, floats);
    for (std::size_t i = 0; i < floats; i += 4) _mm_storeu_ps(out + i, finite(_mm_loadu_ps(in + i)));
}


inline __m128 laneMask(bool m0, bool m1, bool m2, bool m3) {
    return _mm_castsi128_ps(_mm_set_epi32(m3 ? -1 : 0, m2 ? -1 : 0, m1 ? -1 : 0, m0 ? -1 : 0));
}

// Lane k of `out` is scale * l[k] + shift: the per-lane offsets of the taps a running sum reads.
inline void laneOffsets(Constants const& c, int scale, int shift, int out[4]) {
    for (int k = 0; k < 4; ++k) out[k] = scale * c.l[k] + shift;
}

// Tap j of the tent's starting sums: its per-lane weight and the masks of the two halves.
struct TentTap { __m128 weight, left, right; };

inline TentTap tentTap(Constants const& c, int j) {
    int const d = j < 0 ? -j : j;
    alignas(16) float wt[4];
    for (int k = 0; k < 4; ++k) wt[k] = d <= c.l[k] ? float(c.l[k] + 1 - d) : 0.0f;
    return {_mm_load_ps(wt),
            laneMask(j <= 0 && -j <= c.l[0], j <= 0 && -j <= c.l[1], j <= 0 && -j <= c.l[2], j <= 0 && -j <= c.l[3]),
            laneMask(j >= 1 && j <= c.l[0] + 1, j >= 1 && j <= c.l[1] + 1, j >= 1 && j <= c.l[2] + 1,
                     j >= 1 && j <= c.l[3] + 1)};
}

// The N lines of a group are filtered together (independent chains), producing N output elements
// per index that the store writes side by side. `e[i]` points at index 0 of line i (the
// pointers are biased so that index t is element t).
template <Kind K, bool PerLane, int N, class Store>
void filterGroup(float const* const e[N], int t0, int t1, Constants const& c, Store&& store) {
    __m128 o[N];
    if constexpr (K == Kind::Copy) {
        for (int t = t0; t < t1; ++t) {
            for (int i = 0; i < N; ++i) o[i] = at(e[i], t);
            store(t, o);
        }
        return;
    }
    int const L = c.maxL;
    if constexpr (K == Kind::Box) {
        // W: the sum of the inner taps |j| < l; the end taps at distance l weigh 1 - f.
        __m128 w[N];
        for (int i = 0; i < N; ++i) w[i] = _mm_setzero_ps();
        for (int j = -L + 1; j <= L - 1; ++j) {
            int a = j < 0 ? -j : j;
            __m128 m = laneMask(a < c.l[0], a < c.l[1], a < c.l[2], a < c.l[3]);
            for (int i = 0; i < N; ++i) w[i] = _mm_add_ps(w[i], _mm_and_ps(m, at(e[i], t0 + j)));
        }
        int lo[4], hi[4], next[4];
        laneOffsets(c, -1, 0, lo), laneOffsets(c, 1, 0, hi), laneOffsets(c, -1, 1, next);
        int const l = c.l[0];
        for (int t = t0; t < t1; ++t) {
            for (int i = 0; i < N; ++i) {
                __m128 a, b, leave;
                if constexpr (PerLane) {
                    a = gather(e[i], t, lo);
                    b = gather(e[i], t, hi);
                    leave = gather(e[i], t, next);
                } else {
                    a = at(e[i], t - l);
                    b = at(e[i], t + l);
                    leave = at(e[i], t - l + 1);
                }
                o[i] = _mm_mul_ps(c.inv, _mm_add_ps(w[i], _mm_mul_ps(c.endWeight, _mm_add_ps(a, b))));
                w[i] = _mm_add_ps(w[i], _mm_and_ps(c.innerMask, _mm_sub_ps(b, leave)));
            }
            store(t, o);
        }
    } else {
        // Tent weights l + 1 - |j| minus f times the box of width 2l + 1:
        //   T: the tent sum, C: the l + 1 samples up to the centre, A: the l + 1 samples after it.
        __m128 tent[N], left[N], right[N];
        for (int i = 0; i < N; ++i) tent[i] = left[i] = right[i] = _mm_setzero_ps();
        for (int j = -L; j <= L + 1; ++j) {
            TentTap const tap = tentTap(c, j);
            for (int i = 0; i < N; ++i) {
                __m128 x = at(e[i], t0 + j);
                tent[i] = _mm_add_ps(tent[i], _mm_mul_ps(tap.weight, x));
                left[i] = _mm_add_ps(left[i], _mm_and_ps(tap.left, x));
                right[i] = _mm_add_ps(right[i], _mm_and_ps(tap.right, x));
            }
        }
        int o1[4], o2[4], om[4];
        laneOffsets(c, 1, 1, o1), laneOffsets(c, 1, 2, o2), laneOffsets(c, -1, 0, om);
        int const l = c.l[0];
        for (int t = t0; t < t1; ++t) {
            for (int i = 0; i < N; ++i) {
                __m128 r1, r2, lv;
                if constexpr (PerLane) {
                    r1 = gather(e[i], t, o1);
                    r2 = gather(e[i], t, o2);
                    lv = gather(e[i], t, om);
                } else {
                    r1 = at(e[i], t + l + 1);
                    r2 = at(e[i], t + l + 2);
                    lv = at(e[i], t - l);
                }
                __m128 x1 = at(e[i], t + 1);
                __m128 box = _mm_sub_ps(_mm_add_ps(left[i], right[i]), r1);
                o[i] = _mm_mul_ps(c.inv, _mm_sub_ps(tent[i], _mm_mul_ps(c.f, box)));
                // A lane of radius 0 is its sample, exactly (its running sums only approach it).
                if constexpr (PerLane) o[i] = _mm_blendv_ps(o[i], at(e[i], t), c.zeroMask);
                tent[i] = _mm_add_ps(tent[i], _mm_sub_ps(right[i], left[i]));
                left[i] = _mm_add_ps(left[i], _mm_sub_ps(x1, lv));
                right[i] = _mm_add_ps(right[i], _mm_sub_ps(r2, x1));
            }
            store(t, o);
        }
    }
}

// filterGroup with two lines to a vector where the processor has AVX2: lines 2p and 2p + 1 in
// the low and high halves, every half the four-lane steps in their order (a lane's offsets are
// the same in both lines), so the same bits; the store gets the N four-float elements as there.
FXX_BLUR_LANES inline __attribute__((always_inline)) __m256 at8(float const* a, float const* b, int t) {
    return _mm256_loadu2_m128(b + std::ptrdiff_t(t) * 4, a + std::ptrdiff_t(t) * 4);
}
FXX_BLUR_LANES inline __attribute__((always_inline)) __m256 gather8(float const* a, float const* b, int t, int const off[4]) {
    __m256 r = at8(a, b, t + off[0]);
    r = _mm256_blend_ps(r, at8(a, b, t + off[1]), 0x22);
    r = _mm256_blend_ps(r, at8(a, b, t + off[2]), 0x44);
    return _mm256_blend_ps(r, at8(a, b, t + off[3]), 0x88);
}

template <Kind K, bool PerLane, int N, class Store>
FXX_BLUR_LANES void filterGroup8(float const* const e[N], int t0, int t1, Constants const& c, Store&& store) {
    static_assert(N % 2 == 0, "lines go in pairs");
    constexpr int P = N / 2;
    __m128 o[N];
    int const L = c.maxL;
    if constexpr (K == Kind::Copy) {
        for (int t = t0; t < t1; ++t) {
            for (int i = 0; i < N; ++i) o[i] = at(e[i], t);
            store(t, o);
        }
        return;
    } else if constexpr (K == Kind::Box) {
        __m256 w[P];
        for (int p = 0; p < P; ++p) w[p] = _mm256_setzero_ps();
        for (int j = -L + 1; j <= L - 1; ++j) {
            int a = j < 0 ? -j : j;
            __m256 m = both(laneMask(a < c.l[0], a < c.l[1], a < c.l[2], a < c.l[3]));
            for (int p = 0; p < P; ++p) w[p] = _mm256_add_ps(w[p], _mm256_and_ps(m, at8(e[2 * p], e[2 * p + 1], t0 + j)));
        }
        int lo[4], hi[4], next[4];
        laneOffsets(c, -1, 0, lo), laneOffsets(c, 1, 0, hi), laneOffsets(c, -1, 1, next);
        int const l = c.l[0];
        __m256 const inv = both(c.inv), endWeight = both(c.endWeight), innerMask = both(c.innerMask);
        for (int t = t0; t < t1; ++t) {
            for (int p = 0; p < P; ++p) {
                float const* ea = e[2 * p];
                float const* eb = e[2 * p + 1];
                __m256 a, b, leave;
                if constexpr (PerLane) {
                    a = gather8(ea, eb, t, lo);
                    b = gather8(ea, eb, t, hi);
                    leave = gather8(ea, eb, t, next);
                } else {
                    a = at8(ea, eb, t - l);
                    b = at8(ea, eb, t + l);
                    leave = at8(ea, eb, t - l + 1);
                }
                __m256 const v = _mm256_mul_ps(inv, _mm256_add_ps(w[p], _mm256_mul_ps(endWeight, _mm256_add_ps(a, b))));
                _mm_store_ps(reinterpret_cast<float*>(o + 2 * p), _mm256_castps256_ps128(v));
                _mm_store_ps(reinterpret_cast<float*>(o + 2 * p + 1), _mm256_extractf128_ps(v, 1));
                w[p] = _mm256_add_ps(w[p], _mm256_and_ps(innerMask, _mm256_sub_ps(b, leave)));
            }
            store(t, o);
        }
    } else {
        __m256 tent[P], left[P], right[P];
        for (int p = 0; p < P; ++p) tent[p] = left[p] = right[p] = _mm256_setzero_ps();
        for (int j = -L; j <= L + 1; ++j) {
            TentTap const tap = tentTap(c, j);
            __m256 const weight = both(tap.weight), tl = both(tap.left), tr = both(tap.right);
            for (int p = 0; p < P; ++p) {
                __m256 x = at8(e[2 * p], e[2 * p + 1], t0 + j);
                tent[p] = _mm256_add_ps(tent[p], _mm256_mul_ps(weight, x));
                left[p] = _mm256_add_ps(left[p], _mm256_and_ps(tl, x));
                right[p] = _mm256_add_ps(right[p], _mm256_and_ps(tr, x));
            }
        }
        int o1[4], o2[4], om[4];
        laneOffsets(c, 1, 1, o1), laneOffsets(c, 1, 2, o2), laneOffsets(c, -1, 0, om);
        int const l = c.l[0];
        __m256 const inv = both(c.inv), f = both(c.f), zeroMask = both(c.zeroMask);
        for (int t = t0; t < t1; ++t) {
            for (int p = 0; p < P; ++p) {
                float const* ea = e[2 * p];
                float const* eb = e[2 * p + 1];
                __m256 r1, r2, lv;
                if constexpr (PerLane) {
                    r1 = gather8(ea, eb, t, o1);
                    r2 = gather8(ea, eb, t, o2);
                    lv = gather8(ea, eb, t, om);
                } else {
                    r1 = at8(ea, eb, t + l + 1);
                    r2 = at8(ea, eb, t + l + 2);
                    lv = at8(ea, eb, t - l);
                }
                __m256 x1 = at8(ea, eb, t + 1);
                __m256 box = _mm256_sub_ps(_mm256_add_ps(left[p], right[p]), r1);
                __m256 v = _mm256_mul_ps(inv, _mm256_sub_ps(tent[p], _mm256_mul_ps(f, box)));
                if constexpr (PerLane) v = _mm256_blendv_ps(v, at8(ea, eb, t), zeroMask);
                _mm_store_ps(reinterpret_cast<float*>(o + 2 * p), _mm256_castps256_ps128(v));
                _mm_store_ps(reinterpret_cast<float*>(o + 2 * p + 1), _mm256_extractf128_ps(v, 1));
                tent[p] = _mm256_add_ps(tent[p], _mm256_sub_ps(right[p], left[p]));
                left[p] = _mm256_add_ps(left[p], _mm256_sub_ps(x1, lv));
                right[p] = _mm256_add_ps(right[p], _mm256_sub_ps(r2, x1));
            }
            store(t, o);
        }
    }
}

// The vertical pass's running sums over one strip of columns: element v (four floats: a pixel's
// channels, or four one-channel pixels) of row k is at rows[k] + f0 + 4 v, v < nv. start(t0) sets
// the sums before row t0; step(t, store) hands row t's elements to store(v, o) and moves the sums
// on to row t + 1, with exactly the arithmetic of filterGroup, so the result is the same as
// filtering each column as a line. The rows (and the zero row) are padded to whole elements, so a
// partial last element reads only lanes that are then dropped. The sums live in the caller's
// memory (nv elements each of `sums`: one for the box, three for the pyramid).
template <Kind K, bool PerLane>
struct ColumnSums {
    Constants const& c;
    float const* const* rows;
    int f0;
    int nv;
    __m128* sums;

    __m128 at(int k, int v) const {
        __m128 const x = _mm_loadu_ps(rows[k] + f0 + 4 * v);
        if constexpr (K == Kind::Copy) return x;
        else return finite(x);
    }
    // The lanes taken from their rows, then made finite once: finite acts lane by lane, so the same
    // bits as blending finite samples.
    __m128 gather(int t, int const off[4], int v) const {
        __m128 r = _mm_loadu_ps(rows[t + off[0]] + f0 + 4 * v);
        r = _mm_blend_ps(r, _mm_loadu_ps(rows[t + off[1]] + f0 + 4 * v), 2);
        r = _mm_blend_ps(r, _mm_loadu_ps(rows[t + off[2]] + f0 + 4 * v), 4);
        r = _mm_blend_ps(r, _mm_loadu_ps(rows[t + off[3]] + f0 + 4 * v), 8);
        if constexpr (K == Kind::Copy) return r;
        else return finite(r);
    }

    void start(int t0) const {
        int const L = c.maxL;
        if constexpr (K == Kind::Box) {
            __m128* w = sums;
            for (int v = 0; v < nv; ++v) w[v] = _mm_setzero_ps();
            for (int j = -L + 1; j <= L - 1; ++j) {
                int const d = j < 0 ? -j : j;
                __m128 const m = laneMask(d < c.l[0], d < c.l[1], d < c.l[2], d < c.l[3]);
                for (int v = 0; v < nv; ++v) w[v] = _mm_add_ps(w[v], _mm_and_ps(m, at(t0 + j, v)));
            }
        } else if constexpr (K == Kind::Pyramid) {
            __m128 *tent = sums, *left = sums + nv, *right = sums + 2 * nv;
            for (int v = 0; v < nv; ++v) tent[v] = left[v] = right[v] = _mm_setzero_ps();
            for (int j = -L; j <= L + 1; ++j) {
                TentTap const tap = tentTap(c, j);
                for (int v = 0; v < nv; ++v) {
                    __m128 const x = at(t0 + j, v);
                    tent[v] = _mm_add_ps(tent[v], _mm_mul_ps(tap.weight, x));
                    left[v] = _mm_add_ps(left[v], _mm_and_ps(tap.left, x));
                    right[v] = _mm_add_ps(right[v], _mm_and_ps(tap.right, x));
                }
            }
        }
    }

    template <class Store>
    [[gnu::always_inline]] void step(int t, Store&& store) const {
        if constexpr (K == Kind::Copy) {
            for (int v = 0; v < nv; ++v) store(v, at(t, v));
        } else if constexpr (K == Kind::Box) {
            __m128* w = sums;
            int lo[4], hi[4], next[4];
            laneOffsets(c, -1, 0, lo), laneOffsets(c, 1, 0, hi), laneOffsets(c, -1, 1, next);
            int const l = c.l[0];
            for (int v = 0; v < nv; ++v) {
                __m128 x0, x1, leave;
                if constexpr (PerLane) {
                    x0 = gather(t, lo, v);
                    x1 = gather(t, hi, v);
                    leave = gather(t, next, v);
                } else {
                    x0 = at(t - l, v);
                    x1 = at(t + l, v);
                    leave = at(t - l + 1, v);
                }
                store(v, _mm_mul_ps(c.inv, _mm_add_ps(w[v], _mm_mul_ps(c.endWeight, _mm_add_ps(x0, x1)))));
                w[v] = _mm_add_ps(w[v], _mm_and_ps(c.innerMask, _mm_sub_ps(x1, leave)));
            }
        } else {
            __m128 *tent = sums, *left = sums + nv, *right = sums + 2 * nv;
            int o1[4], o2[4], om[4];
            laneOffsets(c, 1, 1, o1), laneOffsets(c, 1, 2, o2), laneOffsets(c, -1, 0, om);
            int const l = c.l[0];
            for (int v = 0; v < nv; ++v) {
                __m128 r1, r2, lv;
                if constexpr (PerLane) {
                    r1 = gather(t, o1, v);
                    r2 = gather(t, o2, v);
                    lv = gather(t, om, v);
                } else {
                    r1 = at(t + l + 1, v);
                    r2 = at(t + l + 2, v);
                    lv = at(t - l, v);
                }
                __m128 const x1 = at(t + 1, v);
                __m128 const sum = _mm_sub_ps(_mm_add_ps(left[v], right[v]), r1);
                __m128 o = _mm_mul_ps(c.inv, _mm_sub_ps(tent[v], _mm_mul_ps(c.f, sum)));
                if constexpr (PerLane) o = _mm_blendv_ps(o, at(t, v), c.zeroMask);
                store(v, o);
                tent[v] = _mm_add_ps(tent[v], _mm_sub_ps(right[v], left[v]));
                left[v] = _mm_add_ps(left[v], _mm_sub_ps(x1, lv));
                right[v] = _mm_add_ps(right[v], _mm_sub_ps(r2, x1));
            }
        }
    }
};

// ColumnSums with two elements to a vector where the processor has AVX2: pair q holds elements
// 2q and 2q + 1, each half taking the four-lane steps' operations in their order (the lanes of a
// pixel's channels, or of four one-channel pixels, line up in both halves), so the same bits in
// half the operations. A last, odd element is read into the low half alone. The sums are three
// (or one) arrays of 8 nq floats, unaligned.
// Whole: the strip is a whole number of pairs (nv even), so no load or store has a half to drop.
template <Kind K, bool PerLane, bool Whole = false>
struct ColumnSums8 {
    Constants const& c;
    float const* const* rows;
    int f0;
    int nv;  // elements (four floats); nq = (nv + 1) / 2 pairs
    float* sums;

    int pairs() const { return (nv + 1) / 2; }
    [[gnu::always_inline]] FXX_BLUR_LANES __m256 load(int k, int q) const {
        float const* p = rows[k] + f0 + 8 * q;
        if constexpr (Whole) return _mm256_loadu_ps(p);
        return 2 * q + 1 < nv ? _mm256_loadu_ps(p) : _mm256_insertf128_ps(_mm256_setzero_ps(), _mm_loadu_ps(p), 0);
    }
    [[gnu::always_inline]] FXX_BLUR_LANES __m256 at(int k, int q) const {
        if constexpr (K == Kind::Copy) return load(k, q);
        else return finite8(load(k, q));
    }
    // The lanes taken from their rows, then made finite once (lane by lane: the same bits).
    [[gnu::always_inline]] FXX_BLUR_LANES __m256 gather(int t, int const off[4], int q) const {
        __m256 r = load(t + off[0], q);
        r = _mm256_blend_ps(r, load(t + off[1], q), 0x22);
        r = _mm256_blend_ps(r, load(t + off[2], q), 0x44);
        r = _mm256_blend_ps(r, load(t + off[3], q), 0x88);
        if constexpr (K == Kind::Copy) return r;
        else return finite8(r);
    }
    [[gnu::always_inline]] FXX_BLUR_LANES __m256 get(int array, int q) const { return _mm256_loadu_ps(sums + 8 * (array * pairs() + q)); }
    [[gnu::always_inline]] FXX_BLUR_LANES void put(int array, int q, __m256 v) const { _mm256_storeu_ps(sums + 8 * (array * pairs() + q), v); }

    FXX_BLUR_LANES void start(int t0) const {
        int const L = c.maxL, nq = pairs();
        if constexpr (K == Kind::Box) {
            for (int q = 0; q < nq; ++q) put(0, q, _mm256_setzero_ps());
            for (int j = -L + 1; j <= L - 1; ++j) {
                int const d = j < 0 ? -j : j;
                __m256 const m = both(laneMask(d < c.l[0], d < c.l[1], d < c.l[2], d < c.l[3]));
                for (int q = 0; q < nq; ++q) put(0, q, _mm256_add_ps(get(0, q), _mm256_and_ps(m, at(t0 + j, q))));
            }
        } else if constexpr (K == Kind::Pyramid) {
            for (int q = 0; q < nq; ++q)
                for (int a = 0; a < 3; ++a) put(a, q, _mm256_setzero_ps());
            for (int j = -L; j <= L + 1; ++j) {
                TentTap const tap = tentTap(c, j);
                __m256 const weight = both(tap.weight), left = both(tap.left), right = both(tap.right);
                for (int q = 0; q < nq; ++q) {
                    __m256 const x = at(t0 + j, q);
                    put(0, q, _mm256_add_ps(get(0, q), _mm256_mul_ps(weight, x)));
                    put(1, q, _mm256_add_ps(get(1, q), _mm256_and_ps(left, x)));
                    put(2, q, _mm256_add_ps(get(2, q), _mm256_and_ps(right, x)));
                }
            }
        }
    }

    // A pair's two elements to store (the second only when it is one of the strip's).
    template <class Store>
    [[gnu::always_inline]] FXX_BLUR_LANES void hand(Store& store, int q, __m256 o) const {
        store(2 * q, _mm256_castps256_ps128(o));
        if (Whole || 2 * q + 1 < nv) store(2 * q + 1, _mm256_extractf128_ps(o, 1));
    }

    // store(v, o) as ColumnSums's, for each element v of row t.
    template <class Store>
    FXX_BLUR_LANES void step(int t, Store&& store) const {
        int const nq = pairs();
        if constexpr (K == Kind::Copy) {
            for (int q = 0; q < nq; ++q) hand(store, q, at(t, q));
        } else if constexpr (K == Kind::Box) {
            int lo[4], hi[4], next[4];
            laneOffsets(c, -1, 0, lo), laneOffsets(c, 1, 0, hi), laneOffsets(c, -1, 1, next);
            int const l = c.l[0];
            __m256 const inv = both(c.inv), endWeight = both(c.endWeight), innerMask = both(c.innerMask);
            for (int q = 0; q < nq; ++q) {
                __m256 x0, x1, leave;
                if constexpr (PerLane) {
                    x0 = gather(t, lo, q);
                    x1 = gather(t, hi, q);
                    leave = gather(t, next, q);
                } else {
                    x0 = at(t - l, q);
                    x1 = at(t + l, q);
                    leave = at(t - l + 1, q);
                }
                __m256 const w = get(0, q);
                hand(store, q, _mm256_mul_ps(inv, _mm256_add_ps(w, _mm256_mul_ps(endWeight, _mm256_add_ps(x0, x1)))));
                put(0, q, _mm256_add_ps(w, _mm256_and_ps(innerMask, _mm256_sub_ps(x1, leave))));
            }
        } else {
            int o1[4], o2[4], om[4];
            laneOffsets(c, 1, 1, o1), laneOffsets(c, 1, 2, o2), laneOffsets(c, -1, 0, om);
            int const l = c.l[0];
            __m256 const inv = both(c.inv), f = both(c.f), zeroMask = both(c.zeroMask);
            for (int q = 0; q < nq; ++q) {
                __m256 r1, r2, lv;
                if constexpr (PerLane) {
                    r1 = gather(t, o1, q);
                    r2 = gather(t, o2, q);
                    lv = gather(t, om, q);
                } else {
                    r1 = at(t + l + 1, q);
                    r2 = at(t + l + 2, q);
                    lv = at(t - l, q);
                }
                __m256 const tent = get(0, q), left = get(1, q), right = get(2, q);
                __m256 const x1 = at(t + 1, q);
                __m256 const sum = _mm256_sub_ps(_mm256_add_ps(left, right), r1);
                __m256 o = _mm256_mul_ps(inv, _mm256_sub_ps(tent, _mm256_mul_ps(f, sum)));
                if constexpr (PerLane) o = _mm256_blendv_ps(o, at(t, q), zeroMask);
                hand(store, q, o);
                put(0, q, _mm256_add_ps(tent, _mm256_sub_ps(right, left)));
                put(1, q, _mm256_add_ps(left, _mm256_sub_ps(x1, lv)));
                put(2, q, _mm256_add_ps(right, _mm256_sub_ps(r2, x1)));
            }
        }
    }
};

}  // namespace separable_blur
}  // namespace fxx::imaging
