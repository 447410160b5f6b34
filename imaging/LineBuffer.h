#pragma once
// Internal to imaging/: the line machinery the separable kernels share. A "line" is a run of
// four-float elements; an element is either one four-channel pixel or the same position of four
// neighbouring one-channel rows (one row per lane), so one vector operation filters four signals.
// Lines are padded on both sides by an edge rule, so the kernels run without bounds tests.
#include "imaging/EdgeMode.h"
#include "imaging/Raster.h"

#include <smmintrin.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace fxx::imaging {

// 64-byte aligned float storage that is not initialised.
class FloatBuffer {
public:
    FloatBuffer() = default;
    explicit FloatBuffer(std::size_t count) { reset(count); }
    void reset(std::size_t count) {
        std::size_t bytes = (count * sizeof(float) + 63) & ~std::size_t(63);
        void* p = std::aligned_alloc(64, bytes == 0 ? 64 : bytes);
        if (!p) throw std::bad_alloc();
        data_.reset(static_cast<float*>(p));
        size_ = count;
    }
    float* get() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float, Free> data_;
    std::size_t size_ = 0;
};

// Marks a sample that reads as zero (frame coordinates may be negative).
inline constexpr int kZeroSample = INT_MIN;

// Where a line reads index k of a row whose samples cover [e0, e1): the index itself inside,
// the edge rule outside, kZeroSample for a zero sample.
inline int edgeIndex(int k, int e0, int e1, EdgeMode mode) {
    int n = e1 - e0;
    if (k >= e0 && k < e1) return k;
    if (n <= 0) return kZeroSample;
    switch (mode) {
        case EdgeMode::Transparent:
            return kZeroSample;
        case EdgeMode::Repeat:
            return k < e0 ? e0 : e1 - 1;
        case EdgeMode::Reflect: {
            long long m = (static_cast<long long>(k) - e0) % (2LL * n);
            if (m < 0) m += 2LL * n;
            return int(m < n ? e0 + m : e0 + 2LL * n - 1 - m);
        }
        case EdgeMode::Wrap: {
            long long m = (static_cast<long long>(k) - e0) % n;
            if (m < 0) m += n;
            return int(e0 + m);
        }
    }
    return kZeroSample;
}

// The source index of every k in [first, last) for one edge rule; shared by all lines of a pass.
struct IndexMap {
    int first = 0;
    int last = 0;
    int e0 = 0;
    int e1 = 0;
    std::vector<int> index;

    IndexMap(int first_, int last_, int e0_, int e1_, EdgeMode mode) : first(first_), last(last_), e0(e0_), e1(e1_) {
        index.resize(std::size_t(last - first));
        for (int k = first; k < last; ++k) index[std::size_t(k - first)] = edgeIndex(k, e0, e1, mode);
    }
    // The run of k that reads itself.
    int innerBegin() const { return e0 > first ? (e0 < last ? e0 : last) : first; }
    int innerEnd() const {
        int b = innerBegin();
        int e = e1 < last ? e1 : last;
        return e > b ? e : b;
    }
    int at(int k) const { return index[std::size_t(k - first)]; }
};

inline void transpose4(__m128& a, __m128& b, __m128& c, __m128& d) {
    __m128 t0 = _mm_unpacklo_ps(a, b);
    __m128 t1 = _mm_unpackhi_ps(a, b);
    __m128 t2 = _mm_unpacklo_ps(c, d);
    __m128 t3 = _mm_unpackhi_ps(c, d);
    a = _mm_movelh_ps(t0, t2);
    b = _mm_movehl_ps(t2, t0);
    c = _mm_movelh_ps(t1, t3);
    d = _mm_movehl_ps(t3, t1);
}

// Fills `line` (elements for k in [map.first, map.last)) with one four-float pixel row; `row`
// points at the pixel of index `rowX0` and null reads zeros.
inline void fillPixelLine(float* line, float const* row, int rowX0, IndexMap const& map) {
    int n = map.last - map.first;
    if (!row) {
        std::memset(line, 0, std::size_t(n) * 16);
        return;
    }
    int ib = map.innerBegin();
    int ie = map.innerEnd();
    for (int k = map.first; k < ib; ++k) {
        int m = map.at(k);
        __m128 v = m == kZeroSample ? _mm_setzero_ps() : _mm_loadu_ps(row + std::ptrdiff_t(m - rowX0) * 4);
        _mm_store_ps(line + std::ptrdiff_t(k - map.first) * 4, v);
    }
    if (ie > ib)
        std::memcpy(line + std::ptrdiff_t(ib - map.first) * 4, row + std::ptrdiff_t(ib - rowX0) * 4,
                    std::size_t(ie - ib) * 16);
    for (int k = ie; k < map.last; ++k) {
        int m = map.at(k);
        __m128 v = m == kZeroSample ? _mm_setzero_ps() : _mm_loadu_ps(row + std::ptrdiff_t(m - rowX0) * 4);
        _mm_store_ps(line + std::ptrdiff_t(k - map.first) * 4, v);
    }
}

// Interleaves `count` samples of four one-channel rows lane by lane into `line`; null rows read
// zeros.
inline void interleaveRows(float const* const rows[4], int count, float* line) {
    // The rows as locals read at an index: kept in an array and stepped, they would be reloaded
    // from it after every store (a vector store may alias them), each load waiting on the store
    // that stepped it.
    static float const zeros[4] = {0, 0, 0, 0};
    float const* const r0 = rows[0] ? rows[0] : zeros;
    float const* const r1 = rows[1] ? rows[1] : zeros;
    float const* const r2 = rows[2] ? rows[2] : zeros;
    float const* const r3 = rows[3] ? rows[3] : zeros;
    std::ptrdiff_t const s0 = rows[0] ? 1 : 0, s1 = rows[1] ? 1 : 0, s2 = rows[2] ? 1 : 0, s3 = rows[3] ? 1 : 0;
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        __m128 a = _mm_loadu_ps(r0 + s0 * k);
        __m128 b = _mm_loadu_ps(r1 + s1 * k);
        __m128 c = _mm_loadu_ps(r2 + s2 * k);
        __m128 d = _mm_loadu_ps(r3 + s3 * k);
        transpose4(a, b, c, d);
        float* const out = line + std::ptrdiff_t(k) * 4;
        _mm_store_ps(out, a);
        _mm_store_ps(out + 4, b);
        _mm_store_ps(out + 8, c);
        _mm_store_ps(out + 12, d);
    }
    line += std::ptrdiff_t(k) * 4;
    for (; k < count; ++k) {
        for (int lane = 0; lane < 4; ++lane) line[lane] = rows[lane] ? rows[lane][k] : 0.0f;
        line += 4;
    }
}

// Fills `line` with four one-channel rows interleaved lane by lane; null rows read zeros.
inline void fillLaneLine(float* line, float const* const rows[4], int rowX0, IndexMap const& map) {
    int ib = map.innerBegin();
    int ie = map.innerEnd();
    auto sample = [&](int lane, int m) -> float {
        return (m == kZeroSample || !rows[lane]) ? 0.0f : rows[lane][m - rowX0];
    };
    auto edge = [&](int k) {
        int m = map.at(k);
        float* e = line + std::ptrdiff_t(k - map.first) * 4;
        for (int lane = 0; lane < 4; ++lane) e[lane] = sample(lane, m);
    };
    for (int k = map.first; k < ib; ++k) edge(k);
    float const* inner[4];
    for (int lane = 0; lane < 4; ++lane) inner[lane] = rows[lane] ? rows[lane] + (ib - rowX0) : nullptr;
    interleaveRows(inner, ie - ib, line + std::ptrdiff_t(ib - map.first) * 4);
    for (int k = ie; k < map.last; ++k) edge(k);
}

// Writes `count` elements of an interleaved line back to up to four rows (null rows are skipped).
inline void storeLaneLine(float const* line, float* const rows[4], int count) {
    // The rows as locals written at an index (see interleaveRows); a null row's lane goes to
    // `dummy` again and again.
    float dummy[4];
    float* const r0 = rows[0] ? rows[0] : dummy;
    float* const r1 = rows[1] ? rows[1] : dummy;
    float* const r2 = rows[2] ? rows[2] : dummy;
    float* const r3 = rows[3] ? rows[3] : dummy;
    std::ptrdiff_t const s0 = rows[0] ? 1 : 0, s1 = rows[1] ? 1 : 0, s2 = rows[2] ? 1 : 0, s3 = rows[3] ? 1 : 0;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        float const* const in = line + std::ptrdiff_t(i) * 4;
        __m128 a = _mm_load_ps(in);
        __m128 b = _mm_load_ps(in + 4);
        __m128 c = _mm_load_ps(in + 8);
        __m128 d = _mm_load_ps(in + 12);
        transpose4(a, b, c, d);
        _mm_storeu_ps(r0 + s0 * i, a);
        _mm_storeu_ps(r1 + s1 * i, b);
        _mm_storeu_ps(r2 + s2 * i, c);
        _mm_storeu_ps(r3 + s3 * i, d);
    }
    line += std::ptrdiff_t(i) * 4;
    for (; i < count; ++i) {
        for (int lane = 0; lane < 4; ++lane)
            if (rows[lane]) rows[lane][i] = line[lane];
        line += 4;
    }
}

}  // namespace fxx::imaging
