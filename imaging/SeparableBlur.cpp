#include "imaging/SeparableBlur.h"

#include "core/Parallel.h"
#include "imaging/LineBuffer.h"
#include "imaging/Scratch.h"
#include "imaging/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace fxx::imaging {
// Named rather than anonymous: BlurRows::Impl holds its types, and a class with external linkage
// may not hold types of an anonymous namespace where the file is built inside a unity source.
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

float cleanRadius(float r) {
    if (!(r > 0.0f)) return 0.0f;
    return std::min(r, kMaxBlurRadius);
}

Constants constantsFor(Kind kind, float const radius[4]) {
    Constants c;
    if (kind == Kind::Copy) return c;
    alignas(16) float f[4], inv[4], ew[4];
    alignas(16) int mask[4];
    for (int k = 0; k < 4; ++k) {
        float r = cleanRadius(radius[k]);
        int l = int(std::ceil(r));
        c.l[k] = l;
        f[k] = float(l) - r;
        if (kind == Kind::Box) {
            float width = float(2.0 * double(r) + 1.0);
            inv[k] = 1.0f / width;
        } else {
            double sq = double(l + 1) * double(l + 1);
            float norm = float(sq) - float(2 * l + 1) * f[k];
            inv[k] = 1.0f / norm;
        }
        // A zero radius has no inner taps and its two "end" taps are the centre itself.
        ew[k] = l == 0 ? 0.5f : 1.0f - f[k];
        mask[k] = l > 0 ? -1 : 0;
    }
    c.zeroMask = _mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<__m128i const*>(mask)), _mm_setzero_si128()));
    c.maxL = std::max(std::max(c.l[0], c.l[1]), std::max(c.l[2], c.l[3]));
    c.uniform = c.l[0] == c.l[1] && c.l[0] == c.l[2] && c.l[0] == c.l[3];
    c.f = _mm_load_ps(f);
    c.inv = _mm_load_ps(inv);
    c.endWeight = _mm_load_ps(ew);
    c.innerMask = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<__m128i const*>(mask)));
    return c;
}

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

bool hasAvx2Lanes() {
    static bool const has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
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
FXX_BLUR_LANES [[gnu::always_inline]] inline __m256 at8(float const* a, float const* b, int t) {
    return _mm256_loadu2_m128(b + std::ptrdiff_t(t) * 4, a + std::ptrdiff_t(t) * 4);
}
FXX_BLUR_LANES [[gnu::always_inline]] inline __m256 gather8(float const* a, float const* b, int t, int const off[4]) {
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

// The horizontal pass: every source row u in [p.y0, p.y1) of `a` is filtered along its samples
// (columns [p.x0, p.x1) written) into row u of `b`. Samples of a row beyond [e0, e1) come from the
// edge mode.
struct Pass {
    Plane a;
    int e0 = 0;
    int e1 = 0;
    Plane b;
    Rect p;
    Kind kind = Kind::Copy;
    float radius[4] = {0, 0, 0, 0};
    EdgeMode mode = EdgeMode::Transparent;
};

// Lines filtered together (independent chains that hide each other's latency).
constexpr int kLines = 8;

// Rows per group of the horizontal pass (its lines filtered together), and the groups of a pass.
int groupRowsOf(Pass const& ps) { return kLines * (ps.a.channels == 4 ? 1 : 4); }
int groupsOf(Pass const& ps) {
    int const g = groupRowsOf(ps);
    return (ps.p.height() + g - 1) / g;
}

// Groups [gb, ge) of the horizontal pass: each group's rows are filtered the same whichever
// groups run together, so the pass may be cut anywhere between groups.
template <Kind K, bool PerLane>
void runGroups(Pass const& ps, Constants const& c, int gb, int ge) {
    constexpr int N = kLines;
    bool const eight = hasAvx2Lanes();
    int const ch = ps.a.channels;
    int const laneRows = ch == 4 ? 1 : 4;  // source rows per line
    int const groupRows = N * laneRows;
    int const L = c.maxL;
    int const kmin = ps.p.x0 - L - 1;
    int const kmax = ps.p.x1 + L + 3;
    // Copies read zeros beyond the source's samples whatever the mode.
    IndexMap map(kmin, kmax, ps.e0, ps.e1, K == Kind::Copy ? EdgeMode::Transparent : ps.mode);
    std::size_t const lineFloats = std::size_t(kmax - kmin) * 4;
    auto rowPointer = [&](int u) -> float const* {
        if (u < ps.a.box.y0 || u >= ps.a.box.y1 || ps.a.box.empty()) return nullptr;
        return ps.a.row<float const>(ps.a.box.x0, u);
    };
    FloatBuffer buffer(lineFloats * N);
    float* lines[N];
    float const* biased[N];
    for (int i = 0; i < N; ++i) {
        lines[i] = buffer.get() + lineFloats * std::size_t(i);
        biased[i] = lines[i] - std::ptrdiff_t(kmin) * 4;
    }
    for (int g = gb; g < ge; ++g) {
        int const u0 = ps.p.y0 + g * groupRows;
        int const valid = std::min(groupRows, ps.p.y1 - u0);
        for (int i = 0; i < N; ++i) {
            if (ch == 4) {
                float const* row = i < valid ? rowPointer(u0 + i) : nullptr;
                fillPixelLine(lines[i], row, ps.a.box.x0, map);
            } else {
                float const* rows4[4];
                for (int lane = 0; lane < 4; ++lane) {
                    int r = 4 * i + lane;
                    rows4[lane] = r < valid ? rowPointer(u0 + r) : nullptr;
                }
                fillLaneLine(lines[i], rows4, ps.a.box.x0, map);
            }
            if constexpr (K != Kind::Copy) finiteLine(lines[i], lineFloats);
        }
        // Each line writes its own target row, one element per index.
        if (ch == 4) {
            float* out[N];
            for (int i = 0; i < N; ++i) out[i] = i < valid ? ps.b.row<float>(ps.b.box.x0, u0 + i) : nullptr;
            auto store = [&](int t, __m128 const* o) {
                for (int i = 0; i < N; ++i)
                    if (out[i]) _mm_storeu_ps(out[i] + std::ptrdiff_t(t - ps.b.box.x0) * 4, o[i]);
            };
            if (eight)
                filterGroup8<K, PerLane, N>(biased, ps.p.x0, ps.p.x1, c, store);
            else
                filterGroup<K, PerLane, N>(biased, ps.p.x0, ps.p.x1, c, store);
        } else {
            float* out[4 * N];
            for (int r = 0; r < 4 * N; ++r) out[r] = r < valid ? ps.b.row<float>(ps.b.box.x0, u0 + r) : nullptr;
            auto store = [&](int t, __m128 const* o) {
                std::ptrdiff_t const at = t - ps.b.box.x0;
                for (int i = 0; i < N; ++i) {
                    alignas(16) float v[4];
                    _mm_store_ps(v, o[i]);
                    for (int lane = 0; lane < 4; ++lane)
                        if (float* row = out[4 * i + lane]) row[at] = v[lane];
                }
            };
            if (eight)
                filterGroup8<K, PerLane, N>(biased, ps.p.x0, ps.p.x1, c, store);
            else
                filterGroup<K, PerLane, N>(biased, ps.p.x0, ps.p.x1, c, store);
        }
    }
}

// Groups [gb, ge) of a pass of any kind.
void runGroups(Pass const& ps, Constants const& c, int gb, int ge) {
    switch (ps.kind) {
        case Kind::Copy: runGroups<Kind::Copy, false>(ps, c, gb, ge); break;
        case Kind::Box:
            if (c.uniform)
                runGroups<Kind::Box, false>(ps, c, gb, ge);
            else
                runGroups<Kind::Box, true>(ps, c, gb, ge);
            break;
        case Kind::Pyramid:
            if (c.uniform)
                runGroups<Kind::Pyramid, false>(ps, c, gb, ge);
            else
                runGroups<Kind::Pyramid, true>(ps, c, gb, ge);
            break;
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
    __m128 gather(int t, int const off[4], int v) const {
        __m128 r = at(t + off[0], v);
        r = _mm_blend_ps(r, at(t + off[1], v), 2);
        r = _mm_blend_ps(r, at(t + off[2], v), 4);
        return _mm_blend_ps(r, at(t + off[3], v), 8);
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
template <Kind K, bool PerLane>
struct ColumnSums8 {
    Constants const& c;
    float const* const* rows;
    int f0;
    int nv;  // elements (four floats); nq = (nv + 1) / 2 pairs
    float* sums;

    int pairs() const { return (nv + 1) / 2; }
    [[gnu::always_inline]] FXX_BLUR_LANES __m256 at(int k, int q) const {
        float const* p = rows[k] + f0 + 8 * q;
        __m256 const x = 2 * q + 1 < nv ? _mm256_loadu_ps(p) : _mm256_insertf128_ps(_mm256_setzero_ps(), _mm_loadu_ps(p), 0);
        if constexpr (K == Kind::Copy) return x;
        else return finite8(x);
    }
    [[gnu::always_inline]] FXX_BLUR_LANES __m256 gather(int t, int const off[4], int q) const {
        __m256 r = at(t + off[0], q);
        r = _mm256_blend_ps(r, at(t + off[1], q), 0x22);
        r = _mm256_blend_ps(r, at(t + off[2], q), 0x44);
        return _mm256_blend_ps(r, at(t + off[3], q), 0x88);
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
        if (2 * q + 1 < nv) store(2 * q + 1, _mm256_extractf128_ps(o, 1));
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

// Elements of running sums per element of a strip.
constexpr int sumsPerElement(Kind k) { return k == Kind::Pyramid ? 3 : (k == Kind::Box ? 1 : 0); }

// The vertical pass's rows: row k's first float of the box's columns for every row the pass reads
// (a row of zeros where it reads zero), the samples beyond [e0, e1) from the edge mode (rows
// outside a's box read zero).
struct VerticalRows {
    FloatBuffer zeros;
    std::vector<float const*> rowsOf;
    int kmin = 0;

    VerticalRows(Plane const& a, int e0, int e1, Rect const& box, int floats, Kind kind, Constants const& c, EdgeMode mode) {
        int const L = c.maxL;
        kmin = box.y0 - L - 1;
        int const kmax = box.y1 + L + 3;
        IndexMap map(kmin, kmax, e0, e1, kind == Kind::Copy ? EdgeMode::Transparent : mode);
        zeros.reset(std::size_t(floats) + 4);
        std::memset(zeros.get(), 0, (std::size_t(floats) + 4) * sizeof(float));
        // (the scratch's rows are padded to 16 floats, so whole elements never leave them)
        rowsOf.resize(std::size_t(kmax - kmin));
        for (int k = kmin; k < kmax; ++k) {
            int const m = map.at(k);
            bool const real = m != kZeroSample && !a.box.empty() && m >= a.box.y0 && m < a.box.y1;
            rowsOf[std::size_t(k - kmin)] = real ? a.row<float const>(box.x0, m) : zeros.get();
        }
    }
    float const* const* rows() const { return rowsOf.data() - kmin; }
};

// The vertical pass: `box` of dst from the rows of `a`, every column filtered along y. Columns
// advance together a strip at a time.
constexpr int kBlurStripFloats = 2048;

template <Kind K, bool PerLane>
void verticalPass(Plane const& a, int e0, int e1, Plane const& dst, Rect const& box, Constants const& c,
                  EdgeMode mode) {
    int const ch = dst.channels;
    int const floats = box.width() * ch;
    int const strips = (floats + kBlurStripFloats - 1) / kBlurStripFloats;
    VerticalRows const vr(a, e0, e1, box, floats, K, c, mode);
    float const* const* rows = vr.rows();
    bool const eight = hasAvx2Lanes();

    Parallel::forEachBand(
        0, strips,
        [&](int sb, int se) {
            constexpr int V = kBlurStripFloats / 4;
            __m128 sums[V * (sumsPerElement(K) > 0 ? sumsPerElement(K) : 1)];
            for (int s = sb; s < se; ++s) {
                int const f0 = s * kBlurStripFloats;
                int const count = std::min(kBlurStripFloats, floats - f0);
                int const nv = (count + 3) / 4;
                int const partial = count % 4;  // floats of a last, partial element
                auto rowsOf = [&](auto const& strip) {
                    strip.start(box.y0);
                    for (int t = box.y0; t < box.y1; ++t) {
                        float* const p = dst.row<float>(box.x0, t) + f0;
                        strip.step(t, [&](int v, __m128 o) {
                            if (partial == 0 || v < nv - 1) return _mm_storeu_ps(p + 4 * v, o);
                            alignas(16) float tail[4];
                            _mm_store_ps(tail, o);
                            for (int i = 0; i < partial; ++i) p[4 * v + i] = tail[i];
                        });
                    }
                };
                if (eight)
                    rowsOf(ColumnSums8<K, PerLane>{c, rows, f0, nv, reinterpret_cast<float*>(sums)});
                else
                    rowsOf(ColumnSums<K, PerLane>{c, rows, f0, nv, sums});
            }
        },
        parallelWorkers());
}

template <Kind K>
void verticalPass(Plane const& a, int e0, int e1, Plane const& dst, Rect const& box, Constants const& c,
                  EdgeMode mode) {
    if (c.uniform)
        verticalPass<K, false>(a, e0, e1, dst, box, c, mode);
    else
        verticalPass<K, true>(a, e0, e1, dst, box, c, mode);
}

void runPass(Pass const& ps) {
    if (ps.p.empty()) return;
    Constants const c = constantsFor(ps.kind, ps.radius);
    Parallel::forEachBand(0, groupsOf(ps), [&](int gb, int ge) { runGroups(ps, c, gb, ge); }, parallelWorkers());
}

float largest(float const r[4]) {
    float m = 0.0f;
    for (int k = 0; k < 4; ++k) m = std::max(m, cleanRadius(r[k]));
    return m;
}

// A blur's horizontal pass done into its scratch, and what the vertical pass needs of it.
struct Prepared {
    std::unique_ptr<Scratch> memory;
    Plane scratch;
    Kind kindY = Kind::Copy;
    Constants c;
    int e0 = 0, e1 = 0;
    Pass first;     // the horizontal pass (already run unless its caller left it)
    Constants cx;   // and its constants
};

// The checks of separableBlur on everything but the destination's pixels (dstBox: its data box,
// ch its channels); false where the blur does nothing.
bool blurs(Plane const& src, int ch, Rect const& dstBox, Rect const& box, EdgeMode mode) {
    if (!isEdgeMode(mode) || box.empty()) return false;
    if ((ch != 1 && ch != 4) || src.channels != ch || src.sample != Sample::F32) return false;
    return dstBox.contains(box);
}

// The horizontal pass of the rows the vertical pass reads (the destination's data box is db).
void prepareBlur(LineKernel kernel, Plane const& src, Rect const& db, Rect const& box, LaneRadii const& rx,
                 LaneRadii const& ry, EdgeMode mode, Prepared& out, bool runHorizontal = true) {
    int const ch = src.channels;
    float radX[4], radY[4];
    for (int k = 0; k < 4; ++k) {
        radX[k] = cleanRadius(ch == 1 ? rx.r[0] : rx.r[k]);
        radY[k] = cleanRadius(ch == 1 ? ry.r[0] : ry.r[k]);
    }
    Kind const blur = kernel == LineKernel::Box ? Kind::Box : Kind::Pyramid;
    Kind const kindX = largest(radX) < kMinBlurRadius ? Kind::Copy : blur;
    Kind const kindY = largest(radY) < kMinBlurRadius ? Kind::Copy : blur;

    // Rows of dst's data box that the vertical pass reads.
    int need0 = box.y0, need1 = box.y1;
    if (kindY != Kind::Copy) {
        int ly = constantsFor(kindY, radY).maxL;
        long long lo = (long long)box.y0 - ly - 1, hi = (long long)box.y1 + ly + 3;
        bool inside = lo >= db.y0 && hi <= db.y1;
        if (inside || mode == EdgeMode::Transparent || mode == EdgeMode::Repeat) {
            need0 = int(std::max<long long>(lo, db.y0));
            need1 = int(std::min<long long>(hi, db.y1));
        } else {
            need0 = db.y0;
            need1 = db.y1;
        }
    }

    // Scratch: the horizontal result of the destination rows [need0, need1), over the box's columns.
    Plane& scratch = out.scratch;
    scratch.channels = ch;
    scratch.pixelBytes = ch * 4;
    scratch.sample = Sample::F32;
    scratch.box = {box.x0, need0, box.x1, need1};
    std::size_t rowFloats = (std::size_t(box.width()) * std::size_t(ch) + 15) & ~std::size_t(15);
    out.memory = std::make_unique<Scratch>(rowFloats * std::size_t(need1 - need0) * 4);
    scratch.data = out.memory->bytes();
    scratch.rowBytes = std::ptrdiff_t(rowFloats * 4);

    Pass& first = out.first;
    first.a = src;
    first.e0 = src.box.x0;
    first.e1 = src.box.x1;
    first.b = scratch;
    first.p = scratch.box;
    first.kind = kindX;
    std::copy(radX, radX + 4, first.radius);
    first.mode = mode;
    out.cx = constantsFor(kindX, radX);
    if (runHorizontal) runPass(first);

    // The vertical edge mode acts at dst's data box; a vertical copy reads no neighbours, so its
    // samples are only the scratch rows there are.
    out.kindY = kindY;
    out.c = constantsFor(kindY, radY);
    out.e0 = kindY == Kind::Copy ? need0 : db.y0;
    out.e1 = kindY == Kind::Copy ? need1 : db.y1;
}

}  // namespace separable_blur

using namespace separable_blur;

void separableBlur(LineKernel kernel, Plane const& src, Plane const& dst, Rect const& box, LaneRadii const& rx,
                   LaneRadii const& ry, EdgeMode mode) {
    if (!blurs(src, dst.channels, dst.box, box, mode) || dst.sample != Sample::F32) return;
    float radY[4];
    for (int k = 0; k < 4; ++k) radY[k] = cleanRadius(src.channels == 1 ? ry.r[0] : ry.r[k]);
    if (largest(radY) < kMinBlurRadius) {
        // A vertical copy reads no neighbours: the horizontal pass writes the box of dst itself
        // (the same rows, the same sums), without a scratch and a copy of it. Each group of rows
        // is read into its lines before it is written, so src may be dst.
        float radX[4];
        for (int k = 0; k < 4; ++k) radX[k] = cleanRadius(src.channels == 1 ? rx.r[0] : rx.r[k]);
        Pass only;
        only.a = src;
        only.e0 = src.box.x0;
        only.e1 = src.box.x1;
        only.b = dst;
        only.p = box;
        only.kind = largest(radX) < kMinBlurRadius ? Kind::Copy : (kernel == LineKernel::Box ? Kind::Box : Kind::Pyramid);
        std::copy(radX, radX + 4, only.radius);
        only.mode = mode;
        runPass(only);
        return;
    }
    Prepared p;
    prepareBlur(kernel, src, dst.box, box, rx, ry, mode, p);
    switch (p.kindY) {
        case Kind::Copy: verticalPass<Kind::Copy, false>(p.scratch, p.e0, p.e1, dst, box, p.c, mode); break;
        case Kind::Box: verticalPass<Kind::Box>(p.scratch, p.e0, p.e1, dst, box, p.c, mode); break;
        case Kind::Pyramid: verticalPass<Kind::Pyramid>(p.scratch, p.e0, p.e1, dst, box, p.c, mode); break;
    }
}

struct BlurRows::Impl {
    Prepared p;
    Rect box;
    int channels = 4;
    EdgeMode mode = EdgeMode::Transparent;
    std::unique_ptr<VerticalRows> rows;
    int slices = 0;           // of the horizontal pass left to the caller
    std::vector<int> needed;  // the slices row y - box.y0 waits on (empty: none left)
};

// Groups of the horizontal pass a slice of a deferred one holds.
constexpr int kSliceGroups = 4;

BlurRows::BlurRows(LineKernel kernel, Plane const& src, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
                   LaneRadii const& ry, EdgeMode mode)
    : BlurRows(kernel, src, dstBox, box, rx, ry, mode, false) {}

BlurRows::BlurRows(Deferred, LineKernel kernel, Plane const& src, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
                   LaneRadii const& ry, EdgeMode mode)
    : BlurRows(kernel, src, dstBox, box, rx, ry, mode, true) {}

BlurRows::BlurRows(LineKernel kernel, Plane const& src, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
                   LaneRadii const& ry, EdgeMode mode, bool deferred) {
    if (!blurs(src, src.channels, dstBox, box, mode)) return;
    auto impl = std::make_unique<Impl>();
    prepareBlur(kernel, src, dstBox, box, rx, ry, mode, impl->p, !deferred);
    impl->box = box;
    impl->channels = src.channels;
    impl->mode = mode;
    impl->rows = std::make_unique<VerticalRows>(impl->p.scratch, impl->p.e0, impl->p.e1, box, box.width() * src.channels,
                                                impl->p.kindY, impl->p.c, mode);
    if (deferred && !impl->p.first.p.empty()) {
        // Slice i is groups [i P, (i + 1) P) of the horizontal pass. Row y of the vertical pass
        // reads the pass's rows k <= y + L + 2 (its sums start on rows up to y0 + L + 1), each
        // through the edge mode: it waits on the slices holding the rows those k read.
        Pass const& first = impl->p.first;
        int const rowsPerSlice = groupRowsOf(first) * kSliceGroups;
        impl->slices = (groupsOf(first) + kSliceGroups - 1) / kSliceGroups;
        Plane const& a = impl->p.scratch;
        int const L = impl->p.c.maxL;
        int const kmin = box.y0 - L - 1, kmax = box.y1 + L + 3;
        IndexMap const map(kmin, kmax, impl->p.e0, impl->p.e1, impl->p.kindY == Kind::Copy ? EdgeMode::Transparent : mode);
        std::vector<int> upTo(std::size_t(kmax - kmin));  // slices needed by the rows k' <= k
        int most = 0;
        for (int k = kmin; k < kmax; ++k) {
            int const m = map.at(k);
            if (m != kZeroSample && !a.box.empty() && m >= a.box.y0 && m < a.box.y1)
                most = std::max(most, (m - first.p.y0) / rowsPerSlice + 1);
            upTo[std::size_t(k - kmin)] = most;
        }
        impl->needed.resize(std::size_t(box.height()));
        for (int y = box.y0; y < box.y1; ++y) impl->needed[std::size_t(y - box.y0)] = upTo[std::size_t(std::min(y + L + 2, kmax - 1) - kmin)];
    }
    impl_ = std::move(impl);
}

int BlurRows::slices() const { return impl_ ? impl_->slices : 0; }

void BlurRows::runSlice(int i) const {
    if (!impl_ || i < 0 || i >= impl_->slices) return;
    Pass const& first = impl_->p.first;
    int const groups = groupsOf(first);
    runGroups(first, impl_->p.cx, i * kSliceGroups, std::min(groups, (i + 1) * kSliceGroups));
}

int BlurRows::slicesFor(int y) const {
    if (!impl_ || impl_->needed.empty()) return 0;
    Rect const& b = impl_->box;
    return impl_->needed[std::size_t(std::clamp(y, b.y0, b.y1 - 1) - b.y0)];
}

BlurRows::~BlurRows() = default;

Rect BlurRows::box() const { return impl_ ? impl_->box : Rect{}; }

struct BlurRows::Columns::State {
    Impl const* blur = nullptr;
    int f0 = 0, count = 0, nv = 0;
    int next = 0;  // the row the sums stand before
    FloatBuffer sums;
};

BlurRows::Columns::Columns(BlurRows const& blur, int x0, int x1) : s_(std::make_unique<State>()) {
    Impl const* const b = blur.impl_.get();
    if (!b || x0 < b->box.x0 || x1 > b->box.x1 || x1 <= x0) return;
    s_->blur = b;
    s_->f0 = (x0 - b->box.x0) * b->channels;
    s_->count = (x1 - x0) * b->channels;
    s_->nv = (s_->count + 3) / 4;
    s_->next = b->box.y0;
    // (room for a whole last pair of elements: the eight-lane sums keep one)
    s_->sums.reset(std::size_t(s_->nv + 1) * std::size_t(std::max(1, sumsPerElement(b->p.kindY))) * 4);
}

BlurRows::Columns::~Columns() = default;

namespace {
// Rows of a strip's sums up to `y` (discarded before it), row y into out.
template <Kind K, bool PerLane>
void walkTo(Constants const& c, float const* const* rows, int f0, int count, int nv, float* sums, int& next, int y, int y0,
            float* out) {
    auto walk = [&](auto const& strip) {
        if (next == y0) strip.start(y0);
        for (; next < y; ++next) strip.step(next, [](int, __m128) {});
        int const partial = count % 4;
        strip.step(y, [&](int v, __m128 o) {
            if (partial == 0 || v < nv - 1) return _mm_storeu_ps(out + 4 * v, o);
            alignas(16) float tail[4];
            _mm_store_ps(tail, o);
            for (int i = 0; i < partial; ++i) out[4 * v + i] = tail[i];
        });
        ++next;
    };
    // (the same lanes on every call: the sums' layout is theirs)
    if (hasAvx2Lanes())
        walk(ColumnSums8<K, PerLane>{c, rows, f0, nv, sums});
    else
        walk(ColumnSums<K, PerLane>{c, rows, f0, nv, reinterpret_cast<__m128*>(sums)});
}
}  // namespace

void BlurRows::Columns::row(int y, float* out) {
    State& s = *s_;
    Impl const* const b = s.blur;
    if (!b || y < s.next || y >= b->box.y1) return;
    Constants const& c = b->p.c;
    float const* const* rows = b->rows->rows();
    int const y0 = b->box.y0;
    float* const sums = s.sums.get();
    switch (b->p.kindY) {
        case Kind::Copy: walkTo<Kind::Copy, false>(c, rows, s.f0, s.count, s.nv, sums, s.next, y, y0, out); break;
        case Kind::Box:
            if (c.uniform)
                walkTo<Kind::Box, false>(c, rows, s.f0, s.count, s.nv, sums, s.next, y, y0, out);
            else
                walkTo<Kind::Box, true>(c, rows, s.f0, s.count, s.nv, sums, s.next, y, y0, out);
            break;
        case Kind::Pyramid:
            if (c.uniform)
                walkTo<Kind::Pyramid, false>(c, rows, s.f0, s.count, s.nv, sums, s.next, y, y0, out);
            else
                walkTo<Kind::Pyramid, true>(c, rows, s.f0, s.count, s.nv, sums, s.next, y, y0, out);
            break;
    }
}

}  // namespace fxx::imaging
