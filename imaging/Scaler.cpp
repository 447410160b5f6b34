#include "imaging/Scaler.h"

#include "core/Parallel.h"
#include "image/Image.h"
#include "image/PixelCodec.h"
#include "image/TextureCache.h"
#include "imaging/Threads.h"

#include <Imath/half.h>
#include <immintrin.h>
#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>
#include <cstdint>
#include <cstring>
#include <functional>

namespace fxx {
namespace {

using pixel::Codec;

enum class Kind { Clamp, Pad };

// Working rows on 16-byte boundaries, for whole-pixel vector loads and stores.
template <class T>
struct AlignedAllocator {
    using value_type = T;
    AlignedAllocator() = default;
    template <class U>
    AlignedAllocator(AlignedAllocator<U> const&) noexcept {}
    T* allocate(std::size_t n) {
        if (void* p = std::aligned_alloc(16, (n * sizeof(T) + 15) / 16 * 16)) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    template <class U>
    bool operator==(AlignedAllocator<U> const&) const noexcept {
        return true;
    }
};

// A mapped coordinate pulled into [e0 - 4, e1 + 4]; NaN goes to the low end. Beyond that range
// every tap of every kernel lies past the same end of the data box, so the result is the far
// position's, and the integer conversion below cannot overflow.
inline float pullIn(float u, int e0, int e1) {
    float lo = float(e0) - 4.0f, hi = float(e1) + 4.0f;
    if (!(u >= lo)) return lo;
    return u > hi ? hi : u;
}

inline int clampIndex(int k, int e0, int e1) {
    return k < e0 ? e0 : (k >= e1 ? e1 - 1 : k);
}

// The two bilinear taps along one axis of [e0, e1): indices relative to e0, clamped into the box
// (what the clamping form reads; the padding form reads zero where `inside` is false), and the
// weights 1 - f and f.
struct LinearTaps {
    int k0, k1;
    bool inside0, inside1;
    float w0, w1;
};

inline LinearTaps linearTaps(float u, int e0, int e1) {
    float p = pullIn(u, e0, e1);
    float fl = std::floor(p);
    float f = p - fl;
    int i = int(fl);
    LinearTaps t;
    t.k0 = clampIndex(i, e0, e1) - e0;
    t.k1 = clampIndex(i + 1, e0, e1) - e0;
    t.inside0 = i >= e0 && i < e1;
    t.inside1 = i + 1 >= e0 && i + 1 < e1;
    t.w0 = 1.0f - f;
    t.w1 = f;
    return t;
}

// The four cubic taps along one axis: clamped indices relative to e0 and twice the Catmull-Rom
// weights of the fraction t (the cubic convolution kernel with a = -0.5).
struct CubicTaps {
    int k[4];
    float w[4];
};

inline CubicTaps cubicTaps(float u, int e0, int e1) {
    float p = pullIn(u, e0, e1);
    float fl = std::floor(p);
    float t = p - fl;
    int i = int(fl);
    CubicTaps c;
    for (int n = 0; n < 4; ++n) c.k[n] = clampIndex(i - 1 + n, e0, e1) - e0;
    c.w[0] = ((2.0f - t) * t - 1.0f) * t;
    c.w[1] = (3.0f * t - 5.0f) * t * t + 2.0f;
    c.w[2] = ((4.0f - 3.0f * t) * t + 1.0f) * t;
    c.w[3] = (t - 1.0f) * t * t;
    return c;
}

// One call's fixed arguments.
struct Job {
    Image const& src;
    Image& dst;
    Box box;
    Point2D scale;
    Point2D offset;
    float shift;  // -0.5 for the cubic mapping

    float u(int x) const { return (float(x) + offset.x) * scale.x + shift; }
    float v(int y) const { return (float(y) + offset.y) * scale.y + shift; }
};

template <class T>
T const* sourceRow(Image const& src, int relativeRow) {
    return reinterpret_cast<T const*>(src.data + std::ptrdiff_t(relativeRow) * src.rowBytes);
}

// The column taps of the box, the same for every row: made once per band.
std::vector<LinearTaps> linearColumns(Job const& job) {
    std::vector<LinearTaps> cols;
    cols.reserve(std::size_t(job.box.width()));
    for (int x = job.box.x0; x < job.box.x1; ++x) cols.push_back(linearTaps(job.u(x), job.src.dod.x0, job.src.dod.x1));
    return cols;
}

std::vector<CubicTaps> cubicColumns(Job const& job) {
    std::vector<CubicTaps> cols;
    cols.reserve(std::size_t(job.box.width()));
    for (int x = job.box.x0; x < job.box.x1; ++x) cols.push_back(cubicTaps(job.u(x), job.src.dod.x0, job.src.dod.x1));
    return cols;
}

// Bilinear rows of any format and channel count, clamping or padding.
template <class T, int N, Kind K>
void linearRows(Job const& job, int y0, int y1) {
    Box const& sb = job.src.dod;
    std::vector<LinearTaps> const cols = linearColumns(job);
    for (int y = y0; y < y1; ++y) {
        LinearTaps ty = linearTaps(job.v(y), sb.y0, sb.y1);
        T const* r0 = sourceRow<T>(job.src, ty.k0);
        T const* r1 = sourceRow<T>(job.src, ty.k1);
        T* out = reinterpret_cast<T*>(job.dst.pixel(job.box.x0, y));
        for (LinearTaps const& tx : cols) {
            float w00 = tx.w0 * ty.w0, w10 = tx.w1 * ty.w0, w01 = tx.w0 * ty.w1, w11 = tx.w1 * ty.w1;
            for (int c = 0; c < N; ++c) {
                float p00 = Codec<T>::in(r0[tx.k0 * N + c]), p10 = Codec<T>::in(r0[tx.k1 * N + c]);
                float p01 = Codec<T>::in(r1[tx.k0 * N + c]), p11 = Codec<T>::in(r1[tx.k1 * N + c]);
                if constexpr (K == Kind::Pad) {
                    if (!(tx.inside0 && ty.inside0)) p00 = 0.0f;
                    if (!(tx.inside1 && ty.inside0)) p10 = 0.0f;
                    if (!(tx.inside0 && ty.inside1)) p01 = 0.0f;
                    if (!(tx.inside1 && ty.inside1)) p11 = 0.0f;
                }
                out[c] = Codec<T>::out(w00 * p00 + w10 * p10 + w01 * p01 + w11 * p11);
            }
            out += N;
        }
    }
}

// A lane mask: all ones when the tap lies inside the data box.
inline __m128 insideMask(bool inside) {
    return _mm_castsi128_ps(_mm_set1_epi32(inside ? -1 : 0));
}

// Four-float pixels as one vector each; the column weights are kept as vectors too.
struct LinearColumn4 {
    __m128 w0, w1;  // 1 - fx and fx in every lane
    int o0, o1;     // float offsets of the two taps in a row
    int in0, in1;   // lane masks: the tap lies inside the data box (-1) or not (0)
};

template <Kind K>
void linearRowsFloat4(Job const& job, int y0, int y1) {
    Box const& sb = job.src.dod;
    std::vector<LinearColumn4, AlignedAllocator<LinearColumn4>> cols;
    cols.reserve(std::size_t(job.box.width()));
    for (LinearTaps const& t : linearColumns(job))
        cols.push_back({_mm_set1_ps(t.w0), _mm_set1_ps(t.w1), 4 * t.k0, 4 * t.k1, t.inside0 ? -1 : 0, t.inside1 ? -1 : 0});
    for (int y = y0; y < y1; ++y) {
        LinearTaps ty = linearTaps(job.v(y), sb.y0, sb.y1);
        float const* r0 = sourceRow<float>(job.src, ty.k0);
        float const* r1 = sourceRow<float>(job.src, ty.k1);
        __m128 wy0 = _mm_set1_ps(ty.w0), wy1 = _mm_set1_ps(ty.w1);
        __m128 my0 = insideMask(ty.inside0), my1 = insideMask(ty.inside1);
        float* out = reinterpret_cast<float*>(job.dst.pixel(job.box.x0, y));
        for (LinearColumn4 const& c : cols) {
            __m128 p00 = _mm_loadu_ps(r0 + c.o0), p10 = _mm_loadu_ps(r0 + c.o1);
            __m128 p01 = _mm_loadu_ps(r1 + c.o0), p11 = _mm_loadu_ps(r1 + c.o1);
            if constexpr (K == Kind::Pad) {
                __m128 mx0 = _mm_castsi128_ps(_mm_set1_epi32(c.in0)), mx1 = _mm_castsi128_ps(_mm_set1_epi32(c.in1));
                p00 = _mm_and_ps(p00, _mm_and_ps(mx0, my0));
                p10 = _mm_and_ps(p10, _mm_and_ps(mx1, my0));
                p01 = _mm_and_ps(p01, _mm_and_ps(mx0, my1));
                p11 = _mm_and_ps(p11, _mm_and_ps(mx1, my1));
            }
            __m128 s = _mm_mul_ps(_mm_mul_ps(c.w0, wy0), p00);
            s = _mm_add_ps(s, _mm_mul_ps(_mm_mul_ps(c.w1, wy0), p10));
            s = _mm_add_ps(s, _mm_mul_ps(_mm_mul_ps(c.w0, wy1), p01));
            s = _mm_add_ps(s, _mm_mul_ps(_mm_mul_ps(c.w1, wy1), p11));
            _mm_storeu_ps(out, s);
            out += 4;
        }
    }
}

// The shared 8-bit four-channel sample: taps already clamped, each byte k through byte / 255.
inline Pixel32 linearBytes4(std::uint8_t const* r0, std::uint8_t const* r1, LinearTaps const& tx,
                            LinearTaps const& ty) {
    float w00 = tx.w0 * ty.w0, w10 = tx.w1 * ty.w0, w01 = tx.w0 * ty.w1, w11 = tx.w1 * ty.w1;
    std::uint8_t const* a = r0 + 4 * tx.k0;
    std::uint8_t const* b = r0 + 4 * tx.k1;
    std::uint8_t const* c = r1 + 4 * tx.k0;
    std::uint8_t const* d = r1 + 4 * tx.k1;
    std::uint8_t out[4];
    for (int k = 0; k < 4; ++k) {
        float s = w00 * Codec<std::uint8_t>::in(a[k]) + w10 * Codec<std::uint8_t>::in(b[k]) +
                  w01 * Codec<std::uint8_t>::in(c[k]) + w11 * Codec<std::uint8_t>::in(d[k]);
        out[k] = pixel::q8(s);
    }
    Pixel32 p;
    std::memcpy(&p, out, 4);
    return p;
}

void clampedRowsBytes4(Job const& job, int y0, int y1) {
    Box const& sb = job.src.dod;
    std::vector<LinearTaps> const cols = linearColumns(job);
    for (int y = y0; y < y1; ++y) {
        LinearTaps ty = linearTaps(job.v(y), sb.y0, sb.y1);
        std::uint8_t const* r0 = sourceRow<std::uint8_t>(job.src, ty.k0);
        std::uint8_t const* r1 = sourceRow<std::uint8_t>(job.src, ty.k1);
        std::uint8_t* out = job.dst.pixel(job.box.x0, y);
        for (LinearTaps const& tx : cols) {
            Pixel32 p = linearBytes4(r0, r1, tx, ty);
            std::memcpy(out, &p, 4);
            out += 4;
        }
    }
}

// Catmull-Rom rows: 0.25 x sum over the four rows of (row weight x the row's column sum). The
// column sums of a source row do not depend on the destination row, so a band keeps the last four
// it made and neighbouring destination rows share them.
template <int N>
class CubicRowCache {
public:
    CubicRowCache(Job const& job) : job_(job), cols_(cubicColumns(job)), width_(cols_.size()) {
        data_.resize(4 * width_ * N);
    }

    // The column sums of source row k (relative to the data box) while the rows of `needed` are
    // in use.
    float const* row(int k, int const needed[4]) {
        for (int s = 0; s < 4; ++s)
            if (rows_[s] == k) return slot(s);
        int s = 0;
        while (std::find(needed, needed + 4, rows_[s]) != needed + 4) ++s;  // one of four is free
        rows_[s] = k;
        fill(sourceRow<float>(job_.src, k), slot(s));
        return slot(s);
    }

private:
    float* slot(int s) { return data_.data() + std::size_t(s) * width_ * N; }

    void fill(float const* src, float* out) const {
        for (CubicTaps const& tx : cols_) {
            if constexpr (N == 4) {
                __m128 h = _mm_mul_ps(_mm_set1_ps(tx.w[0]), _mm_loadu_ps(src + 4 * tx.k[0]));
                h = _mm_add_ps(h, _mm_mul_ps(_mm_set1_ps(tx.w[1]), _mm_loadu_ps(src + 4 * tx.k[1])));
                h = _mm_add_ps(h, _mm_mul_ps(_mm_set1_ps(tx.w[2]), _mm_loadu_ps(src + 4 * tx.k[2])));
                h = _mm_add_ps(h, _mm_mul_ps(_mm_set1_ps(tx.w[3]), _mm_loadu_ps(src + 4 * tx.k[3])));
                _mm_store_ps(out, h);
            } else {
                *out = tx.w[0] * src[tx.k[0]] + tx.w[1] * src[tx.k[1]] + tx.w[2] * src[tx.k[2]] + tx.w[3] * src[tx.k[3]];
            }
            out += N;
        }
    }

    Job const& job_;
    std::vector<CubicTaps> cols_;
    std::size_t width_;
    std::vector<float, AlignedAllocator<float>> data_;
    int rows_[4] = {-1, -1, -1, -1};
};

template <int N>
void cubicRowsFloat(Job const& job, int y0, int y1) {
    Box const& sb = job.src.dod;
    CubicRowCache<N> cache(job);
    std::size_t width = std::size_t(job.box.width());
    for (int y = y0; y < y1; ++y) {
        CubicTaps ty = cubicTaps(job.v(y), sb.y0, sb.y1);
        float const* h[4];
        for (int n = 0; n < 4; ++n) h[n] = cache.row(ty.k[n], ty.k);
        float* out = reinterpret_cast<float*>(job.dst.pixel(job.box.x0, y));
        if constexpr (N == 4) {
            __m128 w0 = _mm_set1_ps(ty.w[0]), w1 = _mm_set1_ps(ty.w[1]);
            __m128 w2 = _mm_set1_ps(ty.w[2]), w3 = _mm_set1_ps(ty.w[3]);
            __m128 quarter = _mm_set1_ps(0.25f);
            for (std::size_t i = 0; i < 4 * width; i += 4) {
                __m128 s = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(w0, _mm_load_ps(h[0] + i)));
                s = _mm_add_ps(s, _mm_mul_ps(w1, _mm_load_ps(h[1] + i)));
                s = _mm_add_ps(s, _mm_mul_ps(w2, _mm_load_ps(h[2] + i)));
                s = _mm_add_ps(s, _mm_mul_ps(w3, _mm_load_ps(h[3] + i)));
                _mm_storeu_ps(out + i, _mm_mul_ps(quarter, s));
            }
        } else {
            for (std::size_t i = 0; i < width; ++i) {
                float s = 0.0f;
                for (int r = 0; r < 4; ++r) s += ty.w[r] * h[r][i];
                out[i] = 0.25f * s;
            }
        }
    }
}

// linearRows<float, 1, Clamp> writing one channel of four-float pixels.
// The columns' taps, one array per quantity; and for each eight columns from the first, where
// their taps all lie among eight neighbouring samples of the row (every enlargement's do), the
// first of those samples and each tap's place among them: the eight columns then read the row
// with one load and a shuffle per tap instead of sixteen loads.
struct ChannelColumns {
    struct Eight {
        std::int32_t first = 0;
        bool near = false;
        std::int32_t at0[8], at1[8];
    };
    std::vector<std::int32_t> k0, k1;
    std::vector<float> w0, w1;
    std::vector<Eight> eights;

    explicit ChannelColumns(Job const& job) {
        for (LinearTaps const& t : linearColumns(job)) {
            k0.push_back(t.k0), k1.push_back(t.k1);
            w0.push_back(t.w0), w1.push_back(t.w1);
        }
        int const samples = job.src.dod.width();
        for (std::size_t x = 0; x + 8 <= k0.size(); x += 8) {
            Eight e;
            e.first = std::min(*std::min_element(&k0[x], &k0[x] + 8), *std::min_element(&k1[x], &k1[x] + 8));
            e.near = e.first + 8 <= samples;
            for (int j = 0; j < 8; ++j) {
                e.at0[j] = k0[x + std::size_t(j)] - e.first, e.at1[j] = k1[x + std::size_t(j)] - e.first;
                e.near = e.near && e.at0[j] < 8 && e.at1[j] < 8;
            }
            eights.push_back(e);
        }
    }
    int size() const { return int(k0.size()); }
};

// Eight columns at a time: the same products and the same sums in the same order as one by one,
// so the same bits. Returns the columns done.
__attribute__((target("avx2"))) int channelRowAvx2(float const* r0, float const* r1, ChannelColumns const& c, float wy0,
                                                   float wy1, float* out) {
    __m256 const y0 = _mm256_set1_ps(wy0), y1 = _mm256_set1_ps(wy1);
    int const n = c.size();
    int x = 0;
    for (; x + 8 <= n; x += 8, out += 32) {
        __m256 const w0 = _mm256_loadu_ps(c.w0.data() + x), w1 = _mm256_loadu_ps(c.w1.data() + x);
        __m256 const w00 = _mm256_mul_ps(w0, y0), w10 = _mm256_mul_ps(w1, y0);
        __m256 const w01 = _mm256_mul_ps(w0, y1), w11 = _mm256_mul_ps(w1, y1);
        ChannelColumns::Eight const& e = c.eights[std::size_t(x / 8)];
        __m256 p00, p10, p01, p11;
        if (e.near) {
            __m256 const s0 = _mm256_loadu_ps(r0 + e.first), s1 = _mm256_loadu_ps(r1 + e.first);
            __m256i const at0 = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(e.at0));
            __m256i const at1 = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(e.at1));
            p00 = _mm256_permutevar8x32_ps(s0, at0), p10 = _mm256_permutevar8x32_ps(s0, at1);
            p01 = _mm256_permutevar8x32_ps(s1, at0), p11 = _mm256_permutevar8x32_ps(s1, at1);
        } else {
            std::int32_t const* i = c.k0.data() + x;
            std::int32_t const* j = c.k1.data() + x;
            p00 = _mm256_setr_ps(r0[i[0]], r0[i[1]], r0[i[2]], r0[i[3]], r0[i[4]], r0[i[5]], r0[i[6]], r0[i[7]]);
            p10 = _mm256_setr_ps(r0[j[0]], r0[j[1]], r0[j[2]], r0[j[3]], r0[j[4]], r0[j[5]], r0[j[6]], r0[j[7]]);
            p01 = _mm256_setr_ps(r1[i[0]], r1[i[1]], r1[i[2]], r1[i[3]], r1[i[4]], r1[i[5]], r1[i[6]], r1[i[7]]);
            p11 = _mm256_setr_ps(r1[j[0]], r1[j[1]], r1[j[2]], r1[j[3]], r1[j[4]], r1[j[5]], r1[j[6]], r1[j[7]]);
        }
        __m256 v = _mm256_mul_ps(w00, p00);
        v = _mm256_add_ps(v, _mm256_mul_ps(w10, p10));
        v = _mm256_add_ps(v, _mm256_mul_ps(w01, p01));
        v = _mm256_add_ps(v, _mm256_mul_ps(w11, p11));
        alignas(32) float values[8];
        _mm256_store_ps(values, v);
        for (int k = 0; k < 8; ++k) out[4 * k] = values[k];
    }
    return x;
}

// One row of the one-channel float source into a channel of a four-channel float row: `out` is
// the channel's float in the row's first pixel of the box.
void linearRowIntoChannel(Job const& job, ChannelColumns const& cols, int y, float* out) {
    Box const& sb = job.src.dod;
    LinearTaps ty = linearTaps(job.v(y), sb.y0, sb.y1);
    float const* r0 = sourceRow<float>(job.src, ty.k0);
    float const* r1 = sourceRow<float>(job.src, ty.k1);
    static bool const avx2 = __builtin_cpu_supports("avx2");
    int x = avx2 ? channelRowAvx2(r0, r1, cols, ty.w0, ty.w1, out) : 0;
    for (out += std::ptrdiff_t(x) * 4; x < cols.size(); ++x, out += 4) {
        std::size_t const i = std::size_t(x);
        float w00 = cols.w0[i] * ty.w0, w10 = cols.w1[i] * ty.w0, w01 = cols.w0[i] * ty.w1, w11 = cols.w1[i] * ty.w1;
        *out = w00 * r0[cols.k0[i]] + w10 * r0[cols.k1[i]] + w01 * r1[cols.k0[i]] + w11 * r1[cols.k1[i]];
    }
}

void linearRowsIntoChannel(Job const& job, int channel, int y0, int y1, std::function<void(int)> const& eachRow) {
    ChannelColumns const cols(job);
    for (int y = y0; y < y1; ++y) {
        if (eachRow) eachRow(y);
        linearRowIntoChannel(job, cols, y, reinterpret_cast<float*>(job.dst.pixel(job.box.x0, y)) + channel);
    }
}

using RowsFn = void (*)(Job const&, int, int);

// The row body for a source layout, or null when the operation does not handle it.
template <Kind K>
RowsFn linearBody(Image const& src) {
    bool four = Image::channelCount(src.channelMask) == 4, one = src.channelMask == Image::kChannelMask_A;
    if (!four && !one) return nullptr;
    switch (src.format) {
    case Image::kFormat_UInt8:
        if (four) return K == Kind::Clamp ? &clampedRowsBytes4 : &linearRows<std::uint8_t, 4, K>;
        return &linearRows<std::uint8_t, 1, K>;
    case Image::kFormat_UInt16: return four ? &linearRows<std::uint16_t, 4, K> : &linearRows<std::uint16_t, 1, K>;
    case Image::kFormat_Float: return four ? &linearRowsFloat4<K> : &linearRows<float, 1, K>;
    case Image::kFormat_Half: return four ? &linearRows<Imath::half, 4, K> : &linearRows<Imath::half, 1, K>;
    }
    return nullptr;
}

RowsFn cubicBody(Image const& src) {
    if (src.format != Image::kFormat_Float) return nullptr;
    if (Image::channelCount(src.channelMask) == 4) return &cubicRowsFloat<4>;
    return src.channelMask == Image::kChannelMask_A ? &cubicRowsFloat<1> : nullptr;
}

void run(Image const& src, Image& dst, Box const& box, Point2D const& scale, Point2D const& offset, RowsFn body,
         float shift) {
    if (!body || !src.data || !dst.data || src.pixelBytes == 0) return;
    if (dst.format != src.format || dst.channelMask != src.channelMask) return;
    Box b = box.intersect(dst.dod);
    if (b.isEmpty()) return;
    Job job{src, dst, b, scale, offset, shift};
    if (src.dod.isEmpty()) {  // nothing to sample: transparent black
        Parallel::forEachRow(
            b.y0, b.y1, [&](int y) { std::memset(dst.pixel(b.x0, y), 0, std::size_t(b.width()) * dst.pixelBytes); },
            imaging::parallelWorkers());
        return;
    }
    Parallel::forEachBand(
        b.y0, b.y1, [&](int y0, int y1) { body(job, y0, y1); }, imaging::parallelWorkers());
}

// The texture cache fits textures to requested sizes with this resampler.
struct RegisterWithTextureCache {
    RegisterWithTextureCache() { TextureCache::setScaler(&Scaler::bilinear); }
} const registerWithTextureCache;

}  // namespace

void Scaler::bicubic(Image const& source, Image& destination, Box const& box, Point2D const& scale,
                     Point2D const& offset) {
    run(source, destination, box, scale, offset, cubicBody(source), -0.5f);
}

void Scaler::bilinear(Image const& source, Image& destination, Box const& box, Point2D const& scale,
                      Point2D const& offset) {
    run(source, destination, box, scale, offset, linearBody<Kind::Clamp>(source), 0.0f);
}

void Scaler::bilinear_pad(Image const& source, Image& destination, Box const& box, Point2D const& scale,
                          Point2D const& offset) {
    run(source, destination, box, scale, offset, linearBody<Kind::Pad>(source), 0.0f);
}

void Scaler::bilinearIntoChannel(Image const& source, Image& destination, int channel, Box const& box,
                                 Point2D const& scale, Point2D const& offset, std::function<void(int)> const& eachRow) {
    if (!source.data || source.format != Image::kFormat_Float || source.channelMask != Image::kChannelMask_A) return;
    if (!destination.data || destination.format != Image::kFormat_Float ||
        Image::channelCount(destination.channelMask) != 4 || channel < 0 || channel > 3)
        return;
    Box const b = box.intersect(destination.dod);
    if (b.isEmpty()) return;
    if (source.dod.isEmpty()) {  // nothing to sample: zero, as `bilinear` gives
        Parallel::forEachRow(b.y0, b.y1, [&](int y) {
            if (eachRow) eachRow(y);
            float* out = reinterpret_cast<float*>(destination.pixel(b.x0, y)) + channel;
            for (int x = b.x0; x < b.x1; ++x, out += 4) *out = 0.0f;
        });
        return;
    }
    Job const job{source, destination, b, scale, offset, 0.0f};
    Parallel::forEachBand(
        b.y0, b.y1, [&](int y0, int y1) { linearRowsIntoChannel(job, channel, y0, y1, eachRow); },
        imaging::parallelWorkers());
}

namespace {
struct ChannelRowsState {
    Job job;
    int channel;
    ChannelColumns cols;
};
}  // namespace

Scaler::ChannelRows::ChannelRows(Image const& source, Image const& destination, int channel, Box const& box,
                                 Point2D const& scale, Point2D const& offset) {
    if (!source.data || source.format != Image::kFormat_Float || source.channelMask != Image::kChannelMask_A ||
        source.dod.isEmpty())
        return;
    if (!destination.data || destination.format != Image::kFormat_Float ||
        Image::channelCount(destination.channelMask) != 4 || channel < 0 || channel > 3)
        return;
    Box const b = box.intersect(destination.dod);
    if (b.isEmpty()) return;
    // The job's destination is only named, never written: the rows go where row() is told.
    Job const job{source, const_cast<Image&>(destination), b, scale, offset, 0.0f};
    state_ = std::make_shared<ChannelRowsState>(ChannelRowsState{job, channel, ChannelColumns(job)});
}

Box const& Scaler::ChannelRows::box() const {
    static Box const none;
    return state_ ? static_cast<ChannelRowsState const*>(state_.get())->job.box : none;
}

void Scaler::ChannelRows::row(int y, float* pixels) const {
    auto const* const state = static_cast<ChannelRowsState const*>(state_.get());
    if (!state || y < state->job.box.y0 || y >= state->job.box.y1) return;
    linearRowIntoChannel(state->job, state->cols, y, pixels + state->channel);
}

std::vector<int> Scaler::bilinearReads(int e0, int e1, int d0, int d1, float scale, float offset) {
    std::vector<int> out;
    if (e0 >= e1) return out;
    for (int x = d0; x < d1; ++x) {
        LinearTaps const t = linearTaps((float(x) + offset) * scale + 0.0f, e0, e1);  // as Job::u
        for (int k : {t.k0 + e0, t.k1 + e0})
            if (out.empty() || out.back() < k) out.push_back(k);
            else if (out.back() != k) out.insert(std::lower_bound(out.begin(), out.end(), k), k);
    }
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Pixel32 sampleBilinearClamped(Image const& image, Box const& clamp, Point2D const& position) {
    Box c = clamp.intersect(image.dod);
    if (c.isEmpty() || !image.data) return Pixel32{};
    LinearTaps tx = linearTaps(position.x, c.x0, c.x1);
    LinearTaps ty = linearTaps(position.y, c.y0, c.y1);
    // Taps are relative to the clamp box; rows and columns of the image to its data box.
    std::uint8_t const* origin = image.pixel(c.x0, c.y0);
    return linearBytes4(origin + std::ptrdiff_t(ty.k0) * image.rowBytes, origin + std::ptrdiff_t(ty.k1) * image.rowBytes,
                        tx, ty);
}

}  // namespace fxx
