#include "imaging/MorphologyKernels.h"

#include "core/Parallel.h"
#include "imaging/LineBuffer.h"
#include "imaging/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace fxx::imaging {
namespace {

struct Taps {
    int r = 0;        // distance of the outermost taps
    float f = 1.0f;   // their weight
    int half = 0;     // the inner window is [p - half, p + half]
    int window = 1;   // its width

    explicit Taps(float radius) {
        if (!(radius > 0.0f)) radius = 0.0f;
        radius = std::min(radius, kMaxMorphologyRadius);
        r = int(std::ceil(radius));
        f = radius - float(r) + 1.0f;
        if (!(f > 0.0f) || f > 1.0f) f = 1.0f;
        half = f < 1.0f ? r - 1 : r;
        window = 2 * half + 1;
    }
    bool partial() const { return f < 1.0f; }
};

// One line of elements of V vectors (V neighbouring columns or four interleaved rows per vector):
// x holds n elements with `pad` = taps.r elements of padding on either side. For a dilate, the
// inner window reads -inf outside [validLo, validHi) of the padded indices. `h` is scratch for
// the window's backward block extremes. out(p, result) receives the n results in order.
template <bool Dilate, int V, class Out>
void morphLine(float const* x, int n, Taps const& taps, int validLo, int validHi, float* h, Out&& out) {
    int const pad = taps.r;
    int const total = n + 2 * pad;
    int const k = taps.window;
    __m128 const blocked = _mm_set1_ps(Dilate ? -std::numeric_limits<float>::infinity() : 0.0f);
    auto q = [&](int i, int v) -> __m128 {
        if (Dilate && (i < validLo || i >= validHi)) return blocked;
        return _mm_load_ps(x + (std::ptrdiff_t(i) * V + v) * 4);
    };
    auto op = [](__m128 a, __m128 b) { return Dilate ? _mm_max_ps(a, b) : _mm_min_ps(a, b); };

    // backward extremes within blocks of k aligned at index 0
    for (int i = total - 1; i >= 0; --i) {
        bool blockEnd = i == total - 1 || (i + 1) % k == 0;
        for (int v = 0; v < V; ++v) {
            __m128 e = q(i, v);
            if (!blockEnd) e = op(e, _mm_load_ps(h + (std::ptrdiff_t(i + 1) * V + v) * 4));
            _mm_store_ps(h + (std::ptrdiff_t(i) * V + v) * 4, e);
        }
    }
    __m128 const f = _mm_set1_ps(taps.f);
    bool const partial = taps.partial();
    __m128 g[V];
    __m128 result[V];
    for (int v = 0; v < V; ++v) g[v] = result[v] = blocked;
    for (int i = 0; i < total; ++i) {
        bool blockStart = i % k == 0;
        for (int v = 0; v < V; ++v) g[v] = blockStart ? q(i, v) : op(g[v], q(i, v));
        int s = i - k + 1;  // the window [s, i]
        if (s < 0) continue;
        int centre = s + taps.half;
        int p = centre - pad;
        if (p < 0 || p >= n) continue;
        for (int v = 0; v < V; ++v) {
            __m128 inner = op(_mm_load_ps(h + (std::ptrdiff_t(s) * V + v) * 4), g[v]);
            __m128 c = _mm_load_ps(x + (std::ptrdiff_t(centre) * V + v) * 4);
            if constexpr (Dilate) {
                __m128 r = _mm_max_ps(inner, c);
                if (partial) {
                    __m128 lo = _mm_load_ps(x + (std::ptrdiff_t(centre - taps.r) * V + v) * 4);
                    __m128 hi = _mm_load_ps(x + (std::ptrdiff_t(centre + taps.r) * V + v) * 4);
                    r = _mm_max_ps(r, _mm_max_ps(_mm_mul_ps(f, lo), _mm_mul_ps(f, hi)));
                }
                result[v] = r;
            } else {
                __m128 r = c;
                if (partial) {
                    __m128 near = _mm_load_ps(x + (std::ptrdiff_t(centre - taps.r) * V + v) * 4);
                    r = _mm_blendv_ps(r, near, _mm_cmplt_ps(near, _mm_mul_ps(f, r)));
                }
                r = _mm_min_ps(inner, r);  // a tap replaces the value only when it is smaller
                if (partial) {
                    __m128 far = _mm_load_ps(x + (std::ptrdiff_t(centre + taps.r) * V + v) * 4);
                    r = _mm_blendv_ps(r, far, _mm_cmplt_ps(far, _mm_mul_ps(f, r)));
                }
                result[v] = r;
            }
        }
        out(p, result);
    }
}

// Rows of the box, four at a time in the lanes of one vector, from src into dst.
template <bool Dilate>
void horizontalPass(Plane const& src, Plane const& dst, Rect const& box, Taps const& taps) {
    int const w = box.width();
    int const first = box.x0 - taps.r;
    int const last = box.x1 + taps.r;
    // An erode reads the source's real pixels beyond the box and zero beyond its data; a dilate
    // stays inside the box, its cut ends repeating the end pixels for the weighted taps.
    IndexMap map(first, last, Dilate ? box.x0 : src.box.x0, Dilate ? box.x1 : src.box.x1,
                 Dilate ? EdgeMode::Repeat : EdgeMode::Transparent);
    int const cut = taps.partial() ? 1 : 0;
    int const validLo = Dilate ? taps.r + cut : 0;
    int const validHi = Dilate ? taps.r + w - cut : 0;
    int const groups = (box.height() + 3) / 4;
    std::size_t const lineFloats = std::size_t(last - first) * 4;

    Parallel::forEachBand(
        0, groups,
        [&](int gb, int ge) {
            FloatBuffer buffer(lineFloats * 2 + std::size_t(w) * 4);
            float* line = buffer.get();
            float* h = line + lineFloats;
            float* out = h + lineFloats;
            for (int g = gb; g < ge; ++g) {
                int const y0 = box.y0 + 4 * g;
                int const rowsHere = std::min(4, box.y1 - y0);
                float const* rows[4] = {};
                float* outRows[4] = {};
                for (int r = 0; r < rowsHere; ++r) {
                    rows[r] = src.row<float const>(src.box.x0, y0 + r);
                    outRows[r] = dst.row<float>(box.x0, y0 + r);
                }
                fillLaneLine(line, rows, src.box.x0, map);
                morphLine<Dilate, 1>(line, w, taps, validLo, validHi, h,
                                     [&](int p, __m128 const* v) { _mm_store_ps(out + std::ptrdiff_t(p) * 4, v[0]); });
                storeLaneLine(out, outRows, w);
            }
        },
        parallelWorkers());
}

// Columns of the box, a strip of 16 neighbouring columns at a time, from `from` into `to` (which
// may be the same memory). `from` holds the rows [rowLo, rowHi) of the box's columns: an erode
// reads zero beyond them, a dilate repeats their end rows for its weighted end taps.
constexpr int kStripVectors = 4;
constexpr int kStripFloats = kStripVectors * 4;

template <bool Dilate>
void verticalPass(Plane const& from, int rowLo, int rowHi, Plane const& to, Rect const& box, Taps const& taps) {
    int const h = box.height();
    int const strips = (box.width() + kStripFloats - 1) / kStripFloats;
    int const total = h + 2 * taps.r;
    int const cut = taps.partial() ? 1 : 0;
    int const validLo = Dilate ? taps.r + cut : 0;
    int const validHi = Dilate ? taps.r + h - cut : 0;

    Parallel::forEachBand(
        0, strips,
        [&](int sb, int se) {
            FloatBuffer buffer(std::size_t(total) * kStripFloats * 2);
            float* x = buffer.get();
            float* hx = x + std::size_t(total) * kStripFloats;
            for (int s = sb; s < se; ++s) {
                int const x0 = box.x0 + s * kStripFloats;
                int const count = std::min(kStripFloats, box.x1 - x0);
                for (int i = 0; i < total; ++i) {
                    float* row = x + std::size_t(i) * kStripFloats;
                    int y = box.y0 + i - taps.r;
                    if (y < rowLo || y >= rowHi) {
                        if (!Dilate) {
                            std::memset(row, 0, kStripFloats * 4);
                            continue;
                        }
                        y = y < rowLo ? rowLo : rowHi - 1;
                    }
                    std::memcpy(row, from.row<float const>(x0, y), std::size_t(count) * 4);
                    for (int k = count; k < kStripFloats; ++k) row[k] = 0.0f;
                }
                morphLine<Dilate, kStripVectors>(x, h, taps, validLo, validHi, hx, [&](int p, __m128 const* v) {
                    alignas(16) float tmp[kStripFloats];
                    for (int k = 0; k < kStripVectors; ++k) _mm_store_ps(tmp + 4 * k, v[k]);
                    std::memcpy(to.row<float>(x0, box.y0 + p), tmp, std::size_t(count) * 4);
                });
            }
        },
        parallelWorkers());
}

bool oneChannelFloat(Plane const& p) {
    return p.sample == Sample::F32 && p.channels == 1;
}

template <bool Dilate>
void run(Plane const& src, Plane const& dst, Rect const& box, float radiusX, float radiusY) {
    if (box.empty() || !oneChannelFloat(src) || !oneChannelFloat(dst)) return;
    Taps tx(radiusX), ty(radiusY);
    if (Dilate || ty.r == 0) {
        horizontalPass<Dilate>(src, dst, box, tx);
        if (ty.r > 0) verticalPass<Dilate>(dst, box.y0, box.y1, dst, box, ty);
        return;
    }
    // An erode reads the source's real rows above and below the box (eroded along their rows
    // first), zero only beyond the source's data: a box rendered as tiles then meets its
    // neighbours without seams.
    int const rowLo = std::max(src.box.y0, box.y0 - ty.r);
    int const rowHi = std::min(src.box.y1, box.y1 + ty.r);
    if (rowLo >= box.y0 && rowHi <= box.y1) {
        horizontalPass<false>(src, dst, box, tx);
        verticalPass<false>(dst, box.y0, box.y1, dst, box, ty);
        return;
    }
    Rect const rows{box.x0, rowLo, box.x1, rowHi};
    FloatBuffer memory(std::size_t(rows.width()) * std::size_t(rows.height()));
    Plane scratch = floatPlane(memory.get(), std::ptrdiff_t(rows.width()) * 4, 1, rows);
    horizontalPass<false>(src, scratch, rows, tx);
    verticalPass<false>(scratch, rowLo, rowHi, dst, box, ty);
}

}  // namespace

void erode(Plane const& src, Plane const& dst, Rect const& box, float radiusX, float radiusY) {
    run<false>(src, dst, box, radiusX, radiusY);
}

void dilate(Plane const& src, Plane const& dst, Rect const& box, float radiusX, float radiusY) {
    run<true>(src, dst, box, radiusX, radiusY);
}

}  // namespace fxx::imaging
