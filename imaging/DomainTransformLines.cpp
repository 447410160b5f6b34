#include "imaging/DomainTransformLines.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "core/Clones.h"
#include "imaging/DomainTransformLanes.h"

namespace fxx::imaging::dt {

// One row of a one-channel guide's vertical distances: v = (vAbove + 1) + ratio |g - gAbove| over
// n floats, eight at a time where the compiler, not knowing the rows apart, went one by one. Each
// float's operations are the one-by-one loop's, in its order (no fused products): the same bits.
FXX_CLONES void verticalRow(float const* g, float const* gAbove, float const* vAbove, float* v, int n, float ratio) {
    using Floats8 = float __attribute__((vector_size(32)));
    using Ints8 = std::int32_t __attribute__((vector_size(32)));
    Ints8 const magnitude = Ints8{} + 0x7fffffff;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        Floats8 a, b, va;
        std::memcpy(&a, g + i, sizeof a);
        std::memcpy(&b, gAbove + i, sizeof b);
        std::memcpy(&va, vAbove + i, sizeof va);
        Floats8 const step = Floats8(Ints8(a - b) & magnitude);
        Floats8 const out = (va + 1.0f) + ratio * step;
        std::memcpy(v + i, &out, sizeof out);
    }
    for (; i < n; ++i) v[i] = (vAbove[i] + 1.0f) + ratio * std::fabs(g[i] - gAbove[i]);
}

namespace {

// means[j] = sums[j] / counts[j] for j < n, eight at a time: the quotients one division at a time
// makes (a division's result does not depend on the instruction that makes it), without a
// position waiting on the divider.
FXX_CLONES void divideSums(float const* sums, std::int32_t const* counts, float* means, int n) {
    using Floats8 = float __attribute__((vector_size(32)));
    using Ints8 = std::int32_t __attribute__((vector_size(32)));
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        Floats8 s;
        Ints8 c;
        std::memcpy(&s, sums + j, sizeof s);
        std::memcpy(&c, counts + j, sizeof c);
        Floats8 const m = s / __builtin_convertvector(c, Floats8);
        std::memcpy(means + j, &m, sizeof m);
    }
    for (; j < n; ++j) means[j] = sums[j] / float(counts[j]);
}

}  // namespace

// The one-line window (DomainTransform.cpp's filterLine) over two lines at once, a step of each in
// turn: the lines' running sums are two chains of additions the processor overlaps, where one line
// at a time waits on each addition of its one chain. The step does only what a window needs: a
// distance line ends in +inf (d[n]), which no window takes, so the right end needs no test of the
// line's end, and the left end none of the window's own pixel (here - d is 0 there, never above
// r > 0); a window's count is its ends' difference. The divisions, one a position, would wait on
// the one divider: a chunk's sums and counts are kept and divided eight at a time (divideSums).
// Each line's additions, subtractions and quotients are the one-line window's, in its order, so
// the results are its to the bit. Line k: samples in[k], distances d[k] (n + 1 of them), results
// out[k] (not in[k]: a chunk's results go back after its windows read past them).
void filterLinePair(float const* const (&in)[2], float const* const (&d)[2], float* const (&out)[2], int n, float r) {
    constexpr int kChunk = 64;
    // One block of the stack for both lines' sums and counts, so that the loop addresses them from
    // one register; the counts are ints, converted eight at a time as they are divided.
    struct alignas(32) Chunk {
        float sums[2][kChunk];
        std::int32_t counts[2][kChunk];
    } chunk;
    float sum0 = 0.0f, sum1 = 0.0f;
    // Each window: positions left .. next - 1, indices of the pointers' width (no widening a step).
    std::ptrdiff_t left0 = 0, next0 = 0, left1 = 0, next1 = 0;
    float const *in0 = in[0], *in1 = in[1], *d0 = d[0], *d1 = d[1];
    for (int i0 = 0; i0 < n; i0 += kChunk) {
        int const m = std::min(kChunk, n - i0);
        float const *at0 = d0 + i0, *at1 = d1 + i0;
        for (int j = 0; j < m; ++j) {
            float const here0 = at0[j], here1 = at1[j];
            while (here0 - d0[left0] > r) sum0 -= in0[left0++];
            while (here1 - d1[left1] > r) sum1 -= in1[left1++];
            while (d0[next0] - here0 < r) sum0 += in0[next0++];
            while (d1[next1] - here1 < r) sum1 += in1[next1++];
            chunk.sums[0][j] = sum0, chunk.counts[0][j] = std::int32_t(next0 - left0);
            chunk.sums[1][j] = sum1, chunk.counts[1][j] = std::int32_t(next1 - left1);
        }
        divideSums(chunk.sums[0], chunk.counts[0], out[0] + i0, m);
        divideSums(chunk.sums[1], chunk.counts[1], out[1] + i0, m);
    }
}

void filterLinePairOfPlanes(float const* const (&in)[2][2], float const* const (&d)[2], float* const (&out)[2][2], int n,
                            float r) {
    constexpr int kChunk = 64;
    alignas(32) float sums[2][2][kChunk];
    alignas(32) std::int32_t counts[2][kChunk];
    float sum00 = 0.0f, sum01 = 0.0f, sum10 = 0.0f, sum11 = 0.0f;
    int left0 = 0, next0 = 0, left1 = 0, next1 = 0;  // each line's window: positions left .. next - 1
    float const *a0 = in[0][0], *b0 = in[0][1], *a1 = in[1][0], *b1 = in[1][1], *d0 = d[0], *d1 = d[1];
    for (int i0 = 0; i0 < n; i0 += kChunk) {
        int const m = std::min(kChunk, n - i0);
        for (int j = 0; j < m; ++j) {
            float const here0 = d0[i0 + j], here1 = d1[i0 + j];
            for (; here0 - d0[left0] > r; ++left0) sum00 -= a0[left0], sum01 -= b0[left0];
            for (; here1 - d1[left1] > r; ++left1) sum10 -= a1[left1], sum11 -= b1[left1];
            for (; d0[next0] - here0 < r; ++next0) sum00 += a0[next0], sum01 += b0[next0];
            for (; d1[next1] - here1 < r; ++next1) sum10 += a1[next1], sum11 += b1[next1];
            sums[0][0][j] = sum00, sums[0][1][j] = sum01, counts[0][j] = std::int32_t(next0 - left0);
            sums[1][0][j] = sum10, sums[1][1][j] = sum11, counts[1][j] = std::int32_t(next1 - left1);
        }
        for (int k = 0; k < 2; ++k)
            for (int p = 0; p < 2; ++p) divideSums(sums[k][p], counts[k], out[k][p] + i0, m);
    }
}

namespace {

// The rows' pass of filterPlanePair: two rows at a time (the last alone, its pair a copy of it),
// each row's distances and both planes' samples copied into lines first (the distances ending in
// kBeyond; the samples because the results go back over them). With `flow` the samples are its
// x and y (channels 0 and 1 of four) instead of the planes', taken out as the rows are read.
void planeRows(Image& first, Image& second, Image const& horizontal, float r, Box const& box,
               Image const* flow = nullptr) {
    int const w = box.width(), h = box.height();
    std::size_t const line = std::size_t(w) + 1;
    forEachShare((h + 1) / 2, 4, [&](auto claim) {
        std::vector<float> ds(2 * line, kBeyond), ins(4 * std::size_t(w));
        float* const inAt[2][2] = {{ins.data(), ins.data() + w}, {ins.data() + 2 * w, ins.data() + 3 * w}};
        for (int p0, p1; claim(p0, p1);)
            for (int p = p0; p < p1; ++p) {
                int const y0 = box.y0 + 2 * p, rows = std::min(2, box.y1 - y0);
                for (int k = 0; k < rows; ++k) {
                    int const y = y0 + k;
                    std::copy_n(pixelAt(horizontal, box.x0, y), w, ds.data() + std::size_t(k) * line);
                    if (flow) {
                        float const* f = pixelAt(*flow, box.x0, y);
                        float *a = inAt[k][0], *b = inAt[k][1];
                        for (int x = 0; x < w; ++x) a[x] = f[4 * x], b[x] = f[4 * x + 1];
                    } else {
                        std::copy_n(pixelAt(first, box.x0, y), w, inAt[k][0]);
                        std::copy_n(pixelAt(second, box.x0, y), w, inAt[k][1]);
                    }
                }
                int const y1 = y0 + rows - 1;  // the pair's second row (the first again when alone)
                if (rows == 1) {
                    std::copy_n(ds.data(), w, ds.data() + line);
                    std::copy_n(inAt[0][0], w, inAt[1][0]), std::copy_n(inAt[0][1], w, inAt[1][1]);
                }
                float* const out[2][2] = {{pixelAt(first, box.x0, y0), pixelAt(second, box.x0, y0)},
                                          {pixelAt(first, box.x0, y1), pixelAt(second, box.x0, y1)}};
                filterLinePairOfPlanes({{inAt[0][0], inAt[0][1]}, {inAt[1][0], inAt[1][1]}},
                                       {ds.data(), ds.data() + line}, out, w, r);
            }
    });
}

// Two columns' lines (x at xs, y at ys, rows y0 .. y0 + h of the lines from row `from` on) put
// back as a flow's x and y over n columns from column x0, its other channels left: 4 x 4 blocks
// of each through registers, their rows interleaved two floats a pixel.
void scatterIntoFlow(float const* xs, float const* ys, std::size_t line, Image& flow, int x0, int n, int y0, int from,
                     int h) {
    auto one = [&](int k, int i) {
        float* f = pixelAt(flow, x0 + k, y0 + i);
        std::size_t const at = std::size_t(k) * line + std::size_t(from + i);
        f[0] = xs[at], f[1] = ys[at];
    };
    int const n4 = n & ~3;
    int i = 0;
    for (; i + 4 <= h; i += 4) {
        for (int k = 0; k < n4; k += 4) {
            float const *px = xs + std::size_t(k) * line + from + i, *py = ys + std::size_t(k) * line + from + i;
            __m128 a0 = _mm_loadu_ps(px), a1 = _mm_loadu_ps(px + line), a2 = _mm_loadu_ps(px + 2 * line),
                   a3 = _mm_loadu_ps(px + 3 * line);
            __m128 b0 = _mm_loadu_ps(py), b1 = _mm_loadu_ps(py + line), b2 = _mm_loadu_ps(py + 2 * line),
                   b3 = _mm_loadu_ps(py + 3 * line);
            _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
            _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
            __m128 const as[4] = {a0, a1, a2, a3}, bs[4] = {b0, b1, b2, b3};
            for (int q = 0; q < 4; ++q) {
                float* f = pixelAt(flow, x0 + k, y0 + i + q);
                __m128 const lo = _mm_unpacklo_ps(as[q], bs[q]), hi = _mm_unpackhi_ps(as[q], bs[q]);
                _mm_storel_pi(reinterpret_cast<__m64*>(f), lo), _mm_storeh_pi(reinterpret_cast<__m64*>(f + 4), lo);
                _mm_storel_pi(reinterpret_cast<__m64*>(f + 8), hi), _mm_storeh_pi(reinterpret_cast<__m64*>(f + 12), hi);
            }
        }
        for (int k = n4; k < n; ++k)
            for (int q = 0; q < 4; ++q) one(k, i + q);
    }
    for (; i < h; ++i)
        for (int k = 0; k < n; ++k) one(k, i);
}

// The columns' pass of filterPlanePair: groups of columns gathered into lines (the distances
// ending in kBeyond), filtered two at a time, the results scattered back. With `flow` the results
// go into its x and y within `kept` instead of into the planes.
void planeColumns(Image& first, Image& second, Image const& vertical, float r, Box const& box, Image* flow = nullptr,
                  Box const& kept = Box()) {
    constexpr int kGroup = 64;
    int const w = box.width(), h = box.height();
    std::size_t const dLine = std::size_t(h) + 1, line = std::size_t(h);
    // With a flow, only the groups meeting the kept columns are filtered.
    int const g0 = flow ? (kept.x0 - box.x0) / kGroup : 0;
    int const groups = flow ? (kept.x1 - box.x0 + kGroup - 1) / kGroup - g0 : (w + kGroup - 1) / kGroup;
    forEachShare(groups, 1, [&](auto claim) {
        std::vector<float> ds(dLine * (kGroup + 1), kBeyond);
        std::vector<float> ins(2 * line * kGroup), outs(2 * line * (kGroup + 1));
        auto in = [&](int p, int k) { return ins.data() + (std::size_t(p) * kGroup + std::size_t(k)) * line; };
        auto out = [&](int p, int k) { return outs.data() + (std::size_t(p) * (kGroup + 1) + std::size_t(k)) * line; };
        for (int c0, c1; claim(c0, c1);)
            for (int g = g0 + c0; g < g0 + c1; ++g) {
                int const x0 = box.x0 + g * kGroup, n = std::min(kGroup, box.x1 - x0);
                gatherColumns(vertical, 1, x0, n, box.y0, h, ds.data(), dLine);
                for (int k = 0; k < n; ++k) ds[std::size_t(k) * dLine + std::size_t(h)] = kBeyond;
                gatherColumns(first, 1, x0, n, box.y0, h, in(0, 0));
                gatherColumns(second, 1, x0, n, box.y0, h, in(1, 0));
                for (int k = 0; k < n; k += 2) {
                    // A last column alone is paired with itself; its twin's results are not read.
                    int const k1 = std::min(k + 1, n - 1);
                    filterLinePairOfPlanes({{in(0, k), in(1, k)}, {in(0, k1), in(1, k1)}},
                                           {ds.data() + std::size_t(k) * dLine, ds.data() + std::size_t(k1) * dLine},
                                           {{out(0, k), out(1, k)}, {out(0, k + 1), out(1, k + 1)}}, h, r);
                }
                if (!flow) {
                    scatterColumns(out(0, 0), 1, first, x0, n, box.y0, h);
                    scatterColumns(out(1, 0), 1, second, x0, n, box.y0, h);
                    continue;
                }
                int const k0 = std::max(kept.x0, x0) - x0, k1 = std::min(kept.x1, x0 + n) - x0;
                if (k0 >= k1) continue;
                scatterIntoFlow(out(0, k0), out(1, k0), line, *flow, x0 + k0, k1 - k0, kept.y0, kept.y0 - box.y0,
                                kept.height());
            }
    });
}

}  // namespace

void filterPlanePair(Image& first, Image& second, Image const& horizontal, Image const& vertical, float r, Box const& box) {
    planeRows(first, second, horizontal, r, box);
    planeColumns(first, second, vertical, r, box);
}

void filterFlowPlanes(Image& flow, Image& first, Image& second, Image const& horizontal, Image const& vertical,
                      float const (&r)[2], Box const& box, Box const& kept) {
    planeRows(first, second, horizontal, r[0], box, &flow);
    planeColumns(first, second, vertical, r[0], box);
    planeRows(first, second, horizontal, r[1], box);
    planeColumns(first, second, vertical, r[1], box, &flow, kept);
}

// Columns x0 .. x0 + n of rows y0 .. y0 + h, C floats a pixel, as n contiguous lines of h pixels
// (and back): one-channel pixels move in 4 x 4 blocks through registers.
// Rows y .. y + 3 from column x0 on over n floats asked into the cache, kAhead rows before they
// are read: rows lie a row's length apart, further than the processor's own prefetching follows,
// so every row of a pass down the columns would otherwise wait for memory in turn. Rows past y1
// are not asked.
void gatherColumns(Image const& image, int C, int x0, int n, int y0, int h, float* lines, std::size_t line) {
    if (line == 0) line = std::size_t(h) * C;
    int i = 0;
    if (C == 1 && n % 4 == 0)
        for (; i + 4 <= h; i += 4) {
            prefetchRows(image, x0, n, y0 + i + kAhead, y0 + h);
            for (int k = 0; k < n; k += 4) {
                __m128 r0 = _mm_loadu_ps(pixelAt(image, x0 + k, y0 + i)), r1 = _mm_loadu_ps(pixelAt(image, x0 + k, y0 + i + 1)),
                       r2 = _mm_loadu_ps(pixelAt(image, x0 + k, y0 + i + 2)), r3 = _mm_loadu_ps(pixelAt(image, x0 + k, y0 + i + 3));
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_storeu_ps(lines + std::size_t(k) * line + i, r0);
                _mm_storeu_ps(lines + std::size_t(k + 1) * line + i, r1);
                _mm_storeu_ps(lines + std::size_t(k + 2) * line + i, r2);
                _mm_storeu_ps(lines + std::size_t(k + 3) * line + i, r3);
            }
        }
    for (; i < h; ++i) {
        float const* row = pixelAt(image, x0, y0 + i);
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < C; ++c) lines[std::size_t(k) * line + std::size_t(i) * C + c] = row[k * C + c];
    }
}

void scatterColumns(float const* lines, int C, Image& image, int x0, int n, int y0, int h) {
    std::size_t const line = std::size_t(h) * C;
    int i = 0;
    if (C == 1 && n % 4 == 0)
        for (; i + 4 <= h; i += 4) {
            prefetchRows(image, x0, n, y0 + i + kAhead, y0 + h);
            for (int k = 0; k < n; k += 4) {
                __m128 r0 = _mm_loadu_ps(lines + std::size_t(k) * line + i), r1 = _mm_loadu_ps(lines + std::size_t(k + 1) * line + i),
                       r2 = _mm_loadu_ps(lines + std::size_t(k + 2) * line + i), r3 = _mm_loadu_ps(lines + std::size_t(k + 3) * line + i);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_storeu_ps(pixelAt(image, x0 + k, y0 + i), r0);
                _mm_storeu_ps(pixelAt(image, x0 + k, y0 + i + 1), r1);
                _mm_storeu_ps(pixelAt(image, x0 + k, y0 + i + 2), r2);
                _mm_storeu_ps(pixelAt(image, x0 + k, y0 + i + 3), r3);
            }
        }
    for (; i < h; ++i) {
        float* row = pixelAt(image, x0, y0 + i);
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < C; ++c) row[k * C + c] = lines[std::size_t(k) * line + std::size_t(i) * C + c];
    }
}

// One row of boostDetail's recombination, (in - L2) fine + ((L2 - L1) medium + ((L1 - L0) coarse +
// L0)), over n floats, eight at a time where the compiler, not knowing the rows apart, went one
// by one. Each float's operations are the one-by-one formula's, in its order (no fused
// products): the same bits.
FXX_CLONES void recombineRow(float const* in, float const* l0, float const* l1, float const* l2, float* out, int n,
                             float coarse, float medium, float fine) {
    using Floats8 = float __attribute__((vector_size(32)));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        Floats8 a, b0, b1, b2;
        std::memcpy(&a, in + i, sizeof a);
        std::memcpy(&b0, l0 + i, sizeof b0);
        std::memcpy(&b1, l1 + i, sizeof b1);
        std::memcpy(&b2, l2 + i, sizeof b2);
        Floats8 const o = (a - b2) * fine + ((b2 - b1) * medium + ((b1 - b0) * coarse + b0));
        std::memcpy(out + i, &o, sizeof o);
    }
    for (; i < n; ++i) out[i] = (in[i] - l2[i]) * fine + ((l2[i] - l1[i]) * medium + ((l1[i] - l0[i]) * coarse + l0[i]));
}

// The recombination over columns x0 .. x0 + n (n <= kRowsApart) of rows y0 .. y0 + h, the runs'
// results in strips[run] (strips of h rows): four rows at a time, each row's floats by
// recombineRow, the recombination pass's own row function (so the same bits).
void recombineColumns(Recombination const& rc, float const* const* strips, int runs, int x0, int n, int y0, int h) {
    alignas(32) float rows[3][4 * kRowsApart];
    std::size_t const strip = std::size_t(h) * kLines;
    for (int i = 0; i < h; i += 4) {
        int const m = std::min(4, h - i);
        prefetchRows(*rc.in, x0, n, y0 + i + kAhead, y0 + h);
        prefetchRows(*rc.out, x0, n, y0 + i + kAhead, y0 + h);
        for (int j = 0; j < runs; ++j) stripsToRows(strips[j], strip, n, i, m, rows[j]);
        for (int q = 0; q < m; ++q)
            recombineRow(pixelAt(*rc.in, x0, y0 + i + q), rows[rc.layer[0]] + q * kRowsApart,
                         rows[rc.layer[1]] + q * kRowsApart, rows[rc.layer[2]] + q * kRowsApart,
                         pixelAt(*rc.out, x0, y0 + i + q), n, rc.coarse, rc.medium, rc.fine);
    }
}

// Rows i .. i + m - 1 (m <= 4) of n columns held as strips `strip` floats apart, as m rows of n
// floats `kRowsApart` apart: each strip's row its eight floats side by side.
void stripsToRows(float const* strips, std::size_t strip, int n, int i, int m, float* rows) {
    for (int q = 0; q < m; ++q)
        for (int x = 0; x < n; x += kLines)
            std::memcpy(rows + q * kRowsApart + x,
                        strips + std::size_t(x / kLines) * strip + std::size_t(i + q) * kLines,
                        std::size_t(std::min(kLines, n - x)) * sizeof(float));
}

// A one-channel guide's vertical distances over the box as strips. Each thread takes one band of
// whole groups of columns and goes down the rows eight at a time across its whole band: a band's
// row is one long span, read as the processor's own prefetching follows it, where a group's 64
// floats of each row lay on a new page at every row (the guide is a frame of its own, of ordinary
// pages) and stalled on it. Each row's distances are made by verticalRow (the transform's own
// arithmetic: the same bits) and each set of rows copied into its strips.
void verticalLines(Image const& guide, Box const& box, float ratio, float* strips) {
    constexpr int kGroup = 64;
    int const w = box.width(), h = box.height();
    std::size_t const strip = stripFloats(h);
    Parallel::forEachBand(
        0, (w + kGroup - 1) / kGroup,
        [&](int g0, int g1) {
            int const x0 = box.x0 + g0 * kGroup, x1 = std::min(box.x1, box.x0 + g1 * kGroup), n = x1 - x0;
            // Two sets of `step` rows of the band's distances: the last row of one is the next's above.
            constexpr int step = kLines;
            std::vector<float> rows(std::size_t(2 * step) * std::size_t(n));
            auto row = [&](int set, int q) { return rows.data() + (std::size_t(set) * step + std::size_t(q)) * n; };
            float const* above = nullptr;
            float* const out = strips + std::size_t(g0) * (kGroup / kLines) * strip;
            for (int i = 0; i < h; i += step) {
                int const m = std::min(step, h - i), set = (i / step) % 2;
                for (int q = 0; q < m; ++q) {
                    int const y = box.y0 + i + q;
                    if (y == box.y0)
                        std::fill_n(row(set, q), n, 0.0f);
                    else
                        verticalRow(pixelAt(guide, x0, y), pixelAt(guide, x0, y - 1), above, row(set, q), n, ratio);
                    above = row(set, q);
                }
                rowsToStrips(row(set, 0), std::size_t(n), m, n, out + std::size_t(i) * kLines, strip);
            }
        },
        imaging::parallelWorkers());
}

ColumnChain::ColumnChain(Image const& guide, Box const& box, float ratio, float* strips)
    : guide_(guide), box_(box), ratio_(ratio), strips_(strips), above_(std::size_t(box.width())) {}

void ColumnChain::make(int b0, int b1, int rows, float* scratch) {
    int const w = box_.width(), y0 = std::min(box_.y0 + b0 * rows, box_.y1), y1 = std::min(box_.y0 + b1 * rows, box_.y1);
    // The claim above is being made by a running thread: a short wait, spun. A thread that waits
    // longer (more threads than the cores a host lets the service have) gives its core up, so the
    // one it waits for gets to run.
    for (int spins = 0; made_.load(std::memory_order_acquire) != b0; ++spins) {
        if (spins < 4096)
            _mm_pause();
        else
            std::this_thread::yield();
    }
    for (int y = y0; y < y1; ++y) {
        float* const v = scratch + std::size_t(y - y0) * std::size_t(w);
        if (y == box_.y0)
            std::fill_n(v, w, 0.0f);
        else
            verticalRow(pixelAt(guide_, box_.x0, y), pixelAt(guide_, box_.x0, y - 1), y == y0 ? above_.data() : v - w, v, w,
                        ratio_);
    }
    if (y1 > y0) std::copy_n(scratch + std::size_t(y1 - 1 - y0) * std::size_t(w), w, above_.data());
    made_.store(b1, std::memory_order_release);
    if (y1 > y0)
        rowsToStrips(scratch, std::size_t(w), y1 - y0, w, strips_ + std::size_t(y0 - box_.y0) * kLines,
                     stripFloats(box_.height()));
}

}  // namespace fxx::imaging::dt
