#include "imaging/RecursiveGaussian.h"
#include "imaging/RecursiveGaussianSteps.h"

#include "core/Parallel.h"
#include "imaging/FiniteLanes.h"
#include "imaging/LineBuffer.h"
#include "imaging/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include <immintrin.h>

namespace fxx::imaging {

DericheCoefficients DericheCoefficients::forSigma(float sigma) {
    DericheCoefficients d;
    if (!(sigma > 0.0f)) return d;
    float alpha = 1.695f / sigma;
    if (!std::isfinite(alpha)) return d;
    float e = std::exp(-alpha);
    float e2 = std::exp(-2.0f * alpha);
    float k = (1.0f - e) * (1.0f - e) / (1.0f + 2.0f * alpha * e - e2);
    DericheCoefficients c;
    c.a0 = k;
    c.a1 = k * (alpha - 1.0f) * e;
    c.a2 = k * (alpha + 1.0f) * e;
    c.a3 = -k * e2;
    c.b1 = -2.0f * e;
    c.b2 = e2;
    float denominator = 1.0f + c.b1 + c.b2;
    c.coefp = (c.a0 + c.a1) / denominator;
    c.coefn = (c.a2 + c.a3) / denominator;
    for (float v : {c.a0, c.a1, c.a2, c.a3, c.b1, c.b2, c.coefp, c.coefn})
        if (!std::isfinite(v)) return d;
    return c;
}

float blurSigma(float size, int extent) {
    if (extent <= 0 || !(size > 0.0f)) return 0.0f;
    float half = 0.5f * size;
    return float(extent) < half ? float(extent) : half;
}

namespace {

using gaussian::byteToFloat;
using gaussian::bytesToFloats;
using gaussian::Coef;
using gaussian::columnStrip16;
using gaussian::columnStrip8;
using gaussian::filterLinePairs;
using gaussian::floatsToBytes;
using gaussian::floatToByte;
using gaussian::hasAvx2;
using gaussian::hasAvx512;
using gaussian::StripRows;

// The passes' bands: four to a thread unless the threads are limited, so that threads that finish
// first take the bands of one held up (a core shared with other work) rather than the whole pass
// waiting for it; lines and strips never depend on their band, so the bits stay the same.
int bandWorkers() {
    int const workers = parallelWorkers();
    return workers < 0 ? 4 * Parallel::hardwareThreads() - 1 : workers;
}

// Forward: y[i] = a0 x[i] + a1 x[i-1] - b1 y[i-1] - b2 y[i-2], the line continuing its first value
// to the left. The feedback term through y[i-1] is added last: it is the only one on the chain
// from one element to the next.
inline __m128 forwardStep(Coef const& c, __m128 x, __m128 xp, __m128 y1, __m128 y2) {
    __m128 t = _mm_add_ps(_mm_mul_ps(c.a0, x), _mm_mul_ps(c.a1, xp));
    t = _mm_add_ps(t, _mm_mul_ps(c.nb2, y2));
    return _mm_add_ps(t, _mm_mul_ps(c.nb1, y1));
}

// Backward: z[j] = a2 x[j+1] + a3 x[j+2] - b1 z[j+1] - b2 z[j+2], the line continuing its last
// value to the right.
inline __m128 backwardStep(Coef const& c, __m128 xa, __m128 xb, __m128 za, __m128 zb) {
    __m128 t = _mm_add_ps(_mm_mul_ps(c.a2, xa), _mm_mul_ps(c.a3, xb));
    t = _mm_add_ps(t, _mm_mul_ps(c.nb2, zb));
    return _mm_add_ps(t, _mm_mul_ps(c.nb1, za));
}

// Filters K lines of n four-float elements together (independent chains). in[k] and out[k] may be
// the same memory; y[k] holds n elements of the forward pass.
template <int K>
void filterLines(float const* const in[], float* const out[], float* const y[], int n, Coef const& c) {
    __m128 xp[K], y1[K], y2[K];
    for (int k = 0; k < K; ++k) {
        __m128 x0 = finite(_mm_loadu_ps(in[k]));
        xp[k] = x0;
        y1[k] = y2[k] = _mm_mul_ps(c.cp, x0);
    }
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < K; ++k) {
            __m128 x = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(i) * 4));
            __m128 v = forwardStep(c, x, xp[k], y1[k], y2[k]);
            _mm_store_ps(y[k] + std::ptrdiff_t(i) * 4, v);
            xp[k] = x;
            y2[k] = y1[k];
            y1[k] = v;
        }
    }
    __m128 xa[K], xb[K], za[K], zb[K];
    for (int k = 0; k < K; ++k) {
        __m128 xl = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(n - 1) * 4));
        xa[k] = xb[k] = xl;
        za[k] = zb[k] = _mm_mul_ps(c.cn, xl);
    }
    for (int j = n - 1; j >= 0; --j) {
        for (int k = 0; k < K; ++k) {
            __m128 z = backwardStep(c, xa[k], xb[k], za[k], zb[k]);
            __m128 xj = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(j) * 4));
            _mm_storeu_ps(out[k] + std::ptrdiff_t(j) * 4, _mm_add_ps(_mm_load_ps(y[k] + std::ptrdiff_t(j) * 4), z));
            xb[k] = xa[k];
            xa[k] = xj;
            zb[k] = za[k];
            za[k] = z;
        }
    }
}

// Filters a group of `lines` lines (four on eight lanes, the pairs' forward passes in `pairs`;
// else two or one on four lanes, theirs in `fwd`) from in into out.
void filterGroup(int lines, float const* const in[], float* const out[], float* const pairs[], float* const fwd[],
                 int n, Coef const& c) {
    if (lines == 4)
        filterLinePairs<2>(in, out, pairs, n, c);
    else if (lines == 2)
        filterLines<2>(in, out, fwd, n, c);
    else
        filterLines<1>(in, out, fwd, n, c);
}

// One-channel 8-bit rows interleaved lane by lane as floats (null rows read zero).
void interleaveByteRows(std::uint8_t const* const rows[4], int count, float* line) {
    static std::uint8_t const zeros[4] = {0, 0, 0, 0};
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        __m128 v[4];
        for (int lane = 0; lane < 4; ++lane) v[lane] = bytesToFloats(rows[lane] ? rows[lane] + k : zeros);
        transpose4(v[0], v[1], v[2], v[3]);
        for (int i = 0; i < 4; ++i) _mm_store_ps(line + std::ptrdiff_t(k + i) * 4, v[i]);
    }
    for (; k < count; ++k)
        for (int lane = 0; lane < 4; ++lane)
            line[std::ptrdiff_t(k) * 4 + lane] = rows[lane] ? byteToFloat(rows[lane][k]) : 0.0f;
}

void storeByteRows(float const* line, std::uint8_t* const rows[4], int count) {
    std::uint8_t dummy[4];
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        __m128 v[4];
        for (int i = 0; i < 4; ++i) v[i] = _mm_load_ps(line + std::ptrdiff_t(k + i) * 4);
        transpose4(v[0], v[1], v[2], v[3]);
        for (int lane = 0; lane < 4; ++lane) floatsToBytes(v[lane], rows[lane] ? rows[lane] + k : dummy);
    }
    for (; k < count; ++k)
        for (int lane = 0; lane < 4; ++lane)
            if (rows[lane]) rows[lane][k] = floatToByte(line[std::ptrdiff_t(k) * 4 + lane]);
}

// A one-channel work plane laid out strip by strip for the column pass: the row pass stores the
// samples of each strip of `keep`'s columns (`strip` samples from keep.x0 on) one row after
// another, so each strip's rows lie together in memory, and the column pass reads them in order
// instead of a picture row apart (a page apart across a plate's box, where every row's read waited
// on memory). Only the kept columns are stored: no other is read down. The values are the same.
// Planes of at least this many bytes that a pass writes and nothing reads until the next pass are
// written past the caches (streaming stores, which spare reading each line in first): more than a
// core's share of the shared cache keeps until then. A plate's feather (2848 x 1036 tiles, 2784 x
// 972 kept, one channel, four threads, alternated runs): the rows 1.80-2.04 ms stored, 1.27-1.52
// streamed; the columns 2.17-2.79 ms stored, 1.15-1.36 ms streamed from streamed tiles.
constexpr std::size_t kStreamedBytes = std::size_t(4) << 20;

struct StripTiles {
    float* base = nullptr;
    int x0 = 0, samples = 0, strip = 0;  // keep's first column and width; samples per strip
    int y0 = 0, rows = 0;                // the box's rows
    bool streams = false;                // whole rows of four written past the caches
    int strips() const { return (samples + strip - 1) / strip; }
    float* at(int s, int y) const { return base + (std::ptrdiff_t(s) * rows + (y - y0)) * strip; }
    // Four rows from y (n of them in the box), interleaved lane by lane in `line` from column
    // `from` on, into their strips. Four whole rows on 16 bytes are written past the caches (the
    // tiles are more than the caches keep until the column pass reads them; the caller fences).
    void store(float const* line, int from, int y, int n) const {
        for (int s = 0, count = std::min(strip, samples); s < strips(); ++s, count = std::min(strip, samples - s * strip)) {
            float* rowsOf[4] = {};
            for (int r = 0; r < n; ++r) rowsOf[r] = at(s, y + r);
            float const* const from4 = line + std::ptrdiff_t(x0 - from + s * strip) * 4;
            if (streams && n == 4 && count % 4 == 0 && streamable(rowsOf))
                streamLaneLine(from4, rowsOf, count);
            else
                storeLaneLine(from4, rowsOf, count);
        }
    }
    static bool streamable(float* const rows[4]) {
        std::uintptr_t any = 0;
        for (int r = 0; r < 4; ++r) any |= reinterpret_cast<std::uintptr_t>(rows[r]);
        return (any & 15) == 0;
    }
    // storeLaneLine of four rows, each written with streaming stores.
    static void streamLaneLine(float const* line, float* const rows[4], int count) {
        for (int i = 0; i < count; i += 4) {
            float const* const in = line + std::ptrdiff_t(i) * 4;
            __m128 a = _mm_load_ps(in), b = _mm_load_ps(in + 4), c = _mm_load_ps(in + 8), d = _mm_load_ps(in + 12);
            transpose4(a, b, c, d);
            _mm_stream_ps(rows[0] + i, a);
            _mm_stream_ps(rows[1] + i, b);
            _mm_stream_ps(rows[2] + i, c);
            _mm_stream_ps(rows[3] + i, d);
        }
    }
};

// Lines a thread of the row pass claims at a time: four go together on eight lanes.
constexpr int kRowClaim = 4;

// Runs body(claim) over [0, count), where claim(begin, end) hands out the next run and is false
// once none is left. With `claims` each thread takes `chunk` at a time as it comes free, keeping
// what body holds across its runs; otherwise every thread takes one band of equal share (see
// bandWorkers), which keeps neighbouring strips and lines on one thread: filtering a picture in
// place, threads on neighbouring strips of its rows would share the cache lines where they meet,
// and claimed strips took half as long again for a 4K frame's columns.
template <class Body>
void forEachRun(bool claims, int count, int chunk, Body const& body) {
    if (claims) return Parallel::forEachClaim(parallelThreads(), count, chunk, body);
    Parallel::forEachBand(
        0, count,
        [&](int b, int e) {
            bool given = false;
            body([&](int& begin, int& end) {
                if (given) return false;
                begin = b;
                end = e;
                return given = true;
            });
        },
        bandWorkers());
}

// Rows of the box from src into dst. The two may differ in sample type (8-bit or float, either
// way); the filtering is in float. One-channel rows go into `tiles` instead where given.
void horizontalPass(Plane const& src, Plane const& dst, Rect const& box, Coef const& c, bool eight,
                    StripTiles const* tiles = nullptr) {
    int const w = box.width();
    bool const pixel = src.channels == 4;
    bool const srcF32 = src.sample == Sample::F32, dstF32 = dst.sample == Sample::F32;
    bool const direct = pixel && srcF32 && dstF32;  // filtered straight from the image into the image
    int const unitRows = pixel ? 1 : 4;  // rows per line
    int const units = (box.height() + unitRows - 1) / unitRows;
    std::size_t const lineFloats = std::size_t(w) * 4;

    // Into strip tiles each thread claims lines as it comes free: on a shared processor a core
    // held up by other work takes fewer, where equal bands would leave the pass waiting on it. A
    // line never depends on which thread filters it.
    forEachRun(
        tiles != nullptr, units, kRowClaim,
        [&](auto const& claim) {
            // up to four lines of input (unless filtered straight from the image) and four of
            // forward pass: four lines go together on eight lanes, two (or the last one) on four
            FloatBuffer buffer(lineFloats * 8);
            float* line[4];
            float* fwd[4];
            for (int k = 0; k < 4; ++k) {
                line[k] = buffer.get() + std::size_t(k) * lineFloats;
                fwd[k] = buffer.get() + std::size_t(4 + k) * lineFloats;
            }
            float* pairs[2] = {fwd[0], fwd[2]};  // a pair's forward pass takes two lines' room
            int ub = 0, ue = 0;
            while (claim(ub, ue)) {
                for (int u = ub; u < ue;) {
                    int const lines = eight && ue - u >= 4 ? 4 : std::min(2, ue - u);
                    float const* in[4];
                    float* out[4];
                    for (int k = 0; k < lines; ++k) {
                        int const y0 = box.y0 + (u + k) * unitRows;
                        if (direct) {
                            in[k] = src.row<float const>(box.x0, y0);
                            out[k] = dst.row<float>(box.x0, y0);
                        } else if (pixel && srcF32) {
                            in[k] = src.row<float const>(box.x0, y0);
                            out[k] = line[k];
                        } else if (pixel) {
                            std::uint8_t const* p = src.row<std::uint8_t const>(box.x0, y0);
                            for (int i = 0; i < w; ++i)
                                _mm_store_ps(line[k] + std::ptrdiff_t(i) * 4, bytesToFloats(p + 4 * i));
                            in[k] = out[k] = line[k];
                        } else {
                            int const n = std::min(4, box.y1 - y0);
                            if (srcF32) {
                                float const* rows[4] = {};
                                for (int r = 0; r < n; ++r) rows[r] = src.row<float const>(box.x0, y0 + r);
                                interleaveRows(rows, w, line[k]);
                            } else {
                                std::uint8_t const* rows[4] = {};
                                for (int r = 0; r < n; ++r) rows[r] = src.row<std::uint8_t const>(box.x0, y0 + r);
                                interleaveByteRows(rows, w, line[k]);
                            }
                            in[k] = out[k] = line[k];
                        }
                    }
                    filterGroup(lines, in, out, pairs, fwd, w, c);
                    int const at = u;
                    u += lines;
                    if (direct) continue;
                    for (int k = 0; k < lines; ++k) {
                        int const y0 = box.y0 + (at + k) * unitRows;
                        if (pixel) {
                            if (dstF32) {
                                std::memcpy(dst.row<float>(box.x0, y0), line[k], lineFloats * 4);
                                continue;
                            }
                            std::uint8_t* p = dst.row<std::uint8_t>(box.x0, y0);
                            for (int i = 0; i < w; ++i)
                                floatsToBytes(_mm_load_ps(line[k] + std::ptrdiff_t(i) * 4), p + 4 * i);
                            continue;
                        }
                        int const n = std::min(4, box.y1 - y0);
                        if (tiles) {
                            tiles->store(line[k], box.x0, y0, n);
                            continue;
                        }
                        if (dstF32) {
                            float* rows[4] = {};
                            for (int r = 0; r < n; ++r) rows[r] = dst.row<float>(box.x0, y0 + r);
                            storeLaneLine(line[k], rows, w);
                        } else {
                            std::uint8_t* rows[4] = {};
                            for (int r = 0; r < n; ++r) rows[r] = dst.row<std::uint8_t>(box.x0, y0 + r);
                            storeByteRows(line[k], rows, w);
                        }
                    }
                }
            }
            if (tiles) _mm_sfence();  // the tiles' streamed rows seen before the pass is reported done
        });
}

// Columns of the box from src into dst, a strip of neighbouring samples at a time: one step of
// the recursion advances every column of the strip by one row, with contiguous loads.
// A strip of 32 pixels: 128 samples a row keep eight cache lines of every row in flight, and the
// strip's forward pass and samples (2 x 1.1 MB over a 4K frame's 2160 rows) in a core's share of
// the shared cache between the two passes.
constexpr int kStrip = 128;  // samples per strip, a multiple of 4
constexpr int kKeptStrip = 64;  // the same for the blur of made rows

// Only the columns of `keep` (within the box) are filtered, and only its rows are stored; the
// recursion still runs over every row of the box. src and dst may differ in sample type. The
// strip's width (Strip samples) sets only which columns run together, never a value.
template <int Strip = kStrip>
void verticalPass(Plane const& src, Plane const& dst, Rect const& box, Coef const& c, Rect const& keep, bool eight,
                  RowFinisher const* finish = nullptr, StripTiles const* tiles = nullptr) {
    static_assert(Strip % 16 == 0, "sixteen lanes take whole vectors of a strip");
    bool const sixteen = eight && hasAvx512();
    int const h = box.height();
    int const samples = keep.width() * src.channels;
    int const strips = (samples + Strip - 1) / Strip;
    // A kept region's rows from strip tiles go to a picture that nothing reads before the pass is
    // done: a large one is written past the caches, fenced a band at a time.
    bool const streams = tiles && !finish && dst.sample == Sample::F32 &&
                         std::size_t(samples) * std::size_t(keep.height()) * sizeof(float) >= kStreamedBytes;

    // Strips of tiles are claimed one at a time, as the row pass claims its lines (each thread
    // keeping its forward buffer): a plate's one-channel box has only 44 strips for seven threads,
    // and equal shares of them waited on the slowest core. Each tile lies apart, and the rows it
    // stores are whole cache lines where they are streamed.
    forEachRun(
        tiles != nullptr, strips, 1,
        [&](auto const& claim) {
            constexpr int V = Strip / 4;
            FloatBuffer buffer(std::size_t(h) * Strip + 2 * Strip);
            float* fwd = buffer.get();
            float* tmp = fwd + std::size_t(h) * Strip;
            float* res = tmp + Strip;
            int sb = 0, se = 0;
            while (claim(sb, se)) {
                for (int s = sb; s < se; ++s) {
                    int const s0 = s * Strip;
                    int const count = std::min(Strip, samples - s0);
                    int const nv = (count + 3) / 4;
                    int const lanes = sixteen ? 16 : eight ? 8 : 4;
                    int const padded = (count + lanes - 1) / lanes * lanes;
                    StripRows const rows{src,     dst,    keep,   s0,    count, padded, Strip, tmp,
                                         res,     box.y0, box.y1, finish, tiles ? tiles->at(s, box.y0) : nullptr,
                                         streams};
                    if (sixteen) {
                        columnStrip16<Strip>(rows, fwd, res, box.y0, h, padded / 16, c);
                        continue;
                    }
                    if (eight) {
                        columnStrip8<Strip>(rows, fwd, res, box.y0, h, padded / 8, c);
                        continue;
                    }
                    __m128 xp[V], y1[V], y2[V];
                    float const* x = rows.load(box.y0);
                    for (int v = 0; v < nv; ++v) {
                        __m128 x0 = finite(_mm_loadu_ps(x + 4 * v));
                        xp[v] = x0;
                        y1[v] = y2[v] = _mm_mul_ps(c.cp, x0);
                    }
                    for (int i = 0; i < h; ++i) {
                        x = rows.load(box.y0 + i);
                        float* yr = fwd + std::size_t(i) * Strip;
                        for (int v = 0; v < nv; ++v) {
                            __m128 xv = finite(_mm_loadu_ps(x + 4 * v));
                            __m128 yv = forwardStep(c, xv, xp[v], y1[v], y2[v]);
                            _mm_store_ps(yr + 4 * v, yv);
                            xp[v] = xv;
                            y2[v] = y1[v];
                            y1[v] = yv;
                        }
                    }
                    __m128* xa = xp;  // reuse the state arrays
                    __m128* za = y1;
                    __m128* zb = y2;
                    __m128 xb[V];
                    x = rows.load(box.y1 - 1);
                    for (int v = 0; v < nv; ++v) {
                        __m128 xl = finite(_mm_loadu_ps(x + 4 * v));
                        xa[v] = xb[v] = xl;
                        za[v] = zb[v] = _mm_mul_ps(c.cn, xl);
                    }
                    for (int j = h - 1; j >= 0; --j) {
                        x = rows.load(box.y0 + j);
                        float const* yr = fwd + std::size_t(j) * Strip;
                        float* const direct = rows.direct(box.y0 + j);
                        float* const out = direct ? direct : res;
                        for (int v = 0; v < nv; ++v) {
                            __m128 z = backwardStep(c, xa[v], xb[v], za[v], zb[v]);
                            __m128 xj = finite(_mm_loadu_ps(x + 4 * v));
                            _mm_storeu_ps(out + 4 * v, _mm_add_ps(_mm_load_ps(yr + 4 * v), z));
                            xb[v] = xa[v];
                            xa[v] = xj;
                            zb[v] = za[v];
                            za[v] = z;
                        }
                        if (!direct) rows.store(box.y0 + j);
                        rows.finished(box.y0 + j);
                    }
                }
            }
            if (streams) _mm_sfence();
        });
}

// The column pass of a whole picture. A one-channel row has a quarter of the samples of a pixel
// row, so strips of 128 samples leave a plate-sized box (3074 columns) only 24 strips, which seven
// threads take in four rounds with the last one mostly idle; strips of 64 samples give 48, and a
// strip's forward pass and samples (2 x 273 KB over 1068 rows) come near to fitting a core's
// 512 KB L2 between its two passes (seven threads, that box at sigma 2.7, alternated runs: the
// columns 1.59-1.98 ms with 128 samples, 1.11-1.47 ms with 64). Pixel rows take 64 samples too
// where those two fit the L2 (2 x 256 bytes a row, up to 1024 rows): the obscuring blur's small
// picture (962 x 542 pixels, three threads, alternated runs: its columns 2.07-2.43 ms with 128
// samples, 1.39-1.62 ms with 64); taller boxes keep 128, whose two halves of the strip's lines
// cost more in waits than the shared cache does (a 4K frame's 2160 rows). The strip never
// changes a value.
constexpr int kL2StripRows = 1024;
void columnPass(Plane const& src, Plane const& dst, Rect const& box, Coef const& c, Rect const& keep, bool eight) {
    if (src.channels == 1 || box.height() <= kL2StripRows) return verticalPass<kKeptStrip>(src, dst, box, c, keep, eight);
    verticalPass(src, dst, box, c, keep, eight);
}

// Rows the caller makes, filtered along x into `work` (by `filter`; without one they are made
// straight into it).
void horizontalRows(RowMaker const& make, Plane const& work, Rect const& box, Coef const* filter) {
    int const w = box.width();
    std::size_t const lineFloats = std::size_t(w) * 4;
    Parallel::forEachBand(
        box.y0, box.y1,
        [&](int yb, int ye) {
            if (!filter) {
                for (int y = yb; y < ye; ++y) make(y, work.row<float>(box.x0, y));
                return;
            }
            FloatBuffer buffer(lineFloats * 8);
            float* line[4];
            float* fwd[4];
            for (int k = 0; k < 4; ++k) {
                line[k] = buffer.get() + std::size_t(k) * lineFloats;
                fwd[k] = buffer.get() + std::size_t(4 + k) * lineFloats;
            }
            float* pairs[2] = {fwd[0], fwd[2]};
            Coef const& c = *filter;
            for (int y = yb; y < ye;) {
                int const lines = hasAvx2() && ye - y >= 4 ? 4 : std::min(2, ye - y);
                float const* in[4];
                float* out[4];
                for (int k = 0; k < lines; ++k) {
                    make(y + k, line[k]);
                    in[k] = line[k];
                    out[k] = work.row<float>(box.x0, y + k);
                }
                y += lines;
                filterGroup(lines, in, out, pairs, fwd, w, c);
            }
        },
        bandWorkers());
}

bool filterable(Plane const& src, Plane const& dst) {
    return src.sample == dst.sample && src.channels == dst.channels && (src.channels == 1 || src.channels == 4) &&
           (src.sample == Sample::F32 || src.sample == Sample::U8);
}

}  // namespace

void recursiveGaussian(Plane const& src, Plane const& dst, Rect const& box, float sigmaX, float sigmaY,
                       GaussianLanes lanes) {
    bool const eight = hasAvx2() && lanes == GaussianLanes::Widest;
    if (box.empty()) return;
    if (!(sigmaX > 0.0f)) sigmaX = 0.0f;
    if (!(sigmaY > 0.0f)) sigmaY = 0.0f;
    if (sigmaX == 0.0f && sigmaY == 0.0f) {
        copyPixels(src, dst, box);
        return;
    }
    if (!filterable(src, dst)) return;
    if (sigmaX > 0.0f) horizontalPass(src, dst, box, Coef(DericheCoefficients::forSigma(sigmaX)), eight);
    if (sigmaY > 0.0f)
        columnPass(sigmaX > 0.0f ? dst : src, dst, box, Coef(DericheCoefficients::forSigma(sigmaY)), box, eight);
}

namespace {

// The strip-major layout of one-channel rows in `work`'s own memory (its rows from the box's first
// on, as one run), where it holds them: the column pass's strips of kKeptStrip samples over keep.
// A plate's feather (2784 x 972 kept of 2848 x 1036, three threads, alternated runs): the columns
// 3.87-6.00 ms read a picture row apart, 2.25-3.17 ms from the strips, the rows 1.70-2.65 ms either way.
std::optional<StripTiles> stripTiles(Plane const& work, Rect const& box, Rect const& keep, int channels) {
    if (channels != 1 || work.channels != 1 || work.sample != Sample::F32 || work.rowBytes <= 0) return std::nullopt;
    StripTiles t{work.row<float>(box.x0, box.y0), keep.x0, keep.width(), kKeptStrip, box.y0, box.height()};
    std::size_t const held = std::size_t(work.rowBytes) * std::size_t(box.height() - 1) + std::size_t(box.width()) * 4;
    std::size_t const tiles = std::size_t(t.strips()) * std::size_t(kKeptStrip) * std::size_t(box.height()) * 4;
    if (tiles > held) return std::nullopt;
    t.streams = tiles >= kStreamedBytes;
    return t;
}

}  // namespace

void recursiveGaussianKept(Plane const& src, Plane const& work, Plane const& dst, Rect const& box, Rect const& keep,
                           float sigmaX, float sigmaY) {
    if (box.empty() || keep.empty() || !box.contains(keep)) return;
    if (!(sigmaX > 0.0f)) sigmaX = 0.0f;
    if (!(sigmaY > 0.0f)) sigmaY = 0.0f;
    bool const layouts = (src.sample == Sample::F32 || src.sample == Sample::U8) && work.sample == Sample::F32 &&
                         dst.sample == Sample::F32 && src.channels == work.channels && src.channels == dst.channels &&
                         (src.channels == 1 || src.channels == 4);
    if (!layouts) return;
    Plane const* rows = &src;
    if (std::optional<StripTiles> const tiles = sigmaX > 0.0f ? stripTiles(work, box, keep, src.channels) : std::nullopt) {
        horizontalPass(src, work, box, Coef(DericheCoefficients::forSigma(sigmaX)), hasAvx2(), &*tiles);
        verticalPass<kKeptStrip>(work, dst, box, Coef(DericheCoefficients::forSigma(sigmaY)), keep, hasAvx2(), nullptr,
                                 &*tiles);
        return;
    }
    if (sigmaX > 0.0f) {
        horizontalPass(src, work, box, Coef(DericheCoefficients::forSigma(sigmaX)), hasAvx2());
        rows = &work;
    }
    // The columns of keep read from the rows' pass and their kept rows stored straight into dst
    // (without a vertical blur a pass-through filter converts or keeps the rows): stored in place
    // in work and then copied out, a plate's feather (2784 x 972 kept of 2848 x 1036, one channel,
    // three threads, alternated runs) took 4.61-5.00 ms for the columns and the copy, 3.96-4.49 ms
    // so.
    columnPass(*rows, dst, box, Coef(DericheCoefficients::forSigma(sigmaY)), keep, hasAvx2());
}

namespace {

// The column pass of the made rows and the finisher (after the row pass when there is no column pass).
void columnsOfRows(Plane const& work, Rect const& box, Rect const& keep, Coef const* filter, RowFinisher const& finish) {
    // The columns in place, as the whole blur does them (each result stored where its sample was
    // just read). Boxes of up to kL2StripRows rows take strips of sixteen pixels, each row of the
    // strip four cache lines in a row rather than two (on seven cores of a shared 15-core processor
    // six effects on this blur measured 330 to 368 ms together against 400 to 436 with strips of
    // eight pixels). Taller boxes take strips of thirty-two pixels, as the whole blur's column pass
    // does: over a 4K frame's 2160 rows a sixteen-pixel strip's forward pass and samples (2 x 553
    // KB) outgrow a core's 512 KB L2 all the same, and the forward pass, which waits on memory for
    // its samples, keeps eight lines of each row in flight rather than four (the Glow on a 4K
    // 8-bit frame, one thread, the two builds side by side on a core each, twenty pairs: 166 ms
    // of processor time on average against 177 ms with sixteen pixels; sixty-four pixels gave
    // nothing over sixteen). The finisher takes each strip's row as it is stored, while it is in
    // the cache.
    RowFinisher const* const finisher = finish ? &finish : nullptr;
    if (filter) {
        if (box.height() > kL2StripRows)
            verticalPass<kStrip>(work, work, box, *filter, keep, hasAvx2(), finisher);
        else
            verticalPass<kKeptStrip>(work, work, box, *filter, keep, hasAvx2(), finisher);
    } else if (finisher) {
        Parallel::forEachBand(
            keep.y0, keep.y1,
            [&](int b, int e) {
                for (int y = b; y < e; ++y) finish(y, keep.x0, keep.width(), work.row<float>(keep.x0, y));
            },
            parallelWorkers());
    }
}

bool rowsApply(Plane const& work, Rect const& box, Rect const& keep) {
    return !box.empty() && !keep.empty() && box.contains(keep) && work.sample == Sample::F32 && work.channels == 4;
}

}  // namespace

void recursiveGaussianRows(RowMaker const& make, Plane const& work, Rect const& box, Rect const& keep, float sigmaX,
                           float sigmaY, RowFinisher const& finish) {
    if (!rowsApply(work, box, keep)) return;
    Coef const cx(DericheCoefficients::forSigma(sigmaX)), cy(DericheCoefficients::forSigma(sigmaY));
    horizontalRows(make, work, box, sigmaX > 0.0f ? &cx : nullptr);
    columnsOfRows(work, box, keep, sigmaY > 0.0f ? &cy : nullptr, finish);
}

void channelGaussianRows(RowMaker const& make, Plane const& work, Rect const& box, Rect const& keep,
                         float const sigmaX[4], float const sigmaY[4], RowFinisher const& finish) {
    if (!rowsApply(work, box, keep)) return;
    DericheCoefficients dx[4], dy[4];
    bool anyX = false, anyY = false;
    for (int k = 0; k < 4; ++k) {
        dx[k] = DericheCoefficients::forSigma(sigmaX[k]);
        dy[k] = DericheCoefficients::forSigma(sigmaY[k]);
        anyX = anyX || sigmaX[k] > 0.0f;
        anyY = anyY || sigmaY[k] > 0.0f;
    }
    Coef const cx(dx), cy(dy);
    horizontalRows(make, work, box, anyX ? &cx : nullptr);
    columnsOfRows(work, box, keep, anyY ? &cy : nullptr, finish);
}

void channelGaussian(Plane const& src, Plane const& dst, Rect const& box, float const sigmaX[4],
                     float const sigmaY[4]) {
    if (box.empty()) return;
    DericheCoefficients cx[4], cy[4];
    bool anyX = false, anyY = false;
    for (int k = 0; k < 4; ++k) {
        // A sigma of 0 gives the pass-through set: a0 = coefp = 1, every other coefficient 0.
        cx[k] = DericheCoefficients::forSigma(sigmaX[k]);
        cy[k] = DericheCoefficients::forSigma(sigmaY[k]);
        anyX = anyX || sigmaX[k] > 0.0f;
        anyY = anyY || sigmaY[k] > 0.0f;
    }
    if (!anyX && !anyY) {
        copyPixels(src, dst, box);
        return;
    }
    bool const fourFloats = src.sample == Sample::F32 && dst.sample == Sample::F32 && src.channels == 4 &&
                            dst.channels == 4;
    if (!fourFloats) return;
    if (anyX) horizontalPass(src, dst, box, Coef(cx), hasAvx2());
    if (anyY) verticalPass(anyX ? dst : src, dst, box, Coef(cy), box, hasAvx2());
}

}  // namespace fxx::imaging
