#include "imaging/BlockMeans.h"

#include <immintrin.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "framework/PixelRows.h"

namespace fxx::imaging {
namespace {

// Four lanes, one pixel's channels: each lane's arithmetic is the one-channel formula's in its
// order (the target fuses no product into a sum), so the same bits.
using Quad = float __attribute__((vector_size(16)));

Quad load(float const* p) {
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store(float* p, Quad const& v) { std::memcpy(p, &v, sizeof v); }

bool finite(Quad const& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
}

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The source's pixels (rows or columns) a block's k samples along one axis read, from `first`.
struct Span {
    int lo, hi;     // Within: the source's pixels the block holds; Extend: the source's
    bool extend;    // Extend: k samples, those past the source its end pixels again
    int first, k;   // the block's first pixel, k
    // The block's n() samples; sample s of them.
    int n() const { return extend ? k : std::max(0, hi - lo); }
    int at(int s) const { return extend ? std::clamp(first + s, lo, hi - 1) : lo + s; }
};
Span spanOf(int first, int k, int lo, int hi, BlockEdge edge) {
    if (edge == BlockEdge::Extend) return {lo, hi, true, first, k};
    return {std::max(first, lo), std::min(first + k, hi), false, first, k};
}

using Tap = BlockTap;

// A pixel's tap along one axis: its centre at u = (x + 0.5 - origin) / k - 0.5 blocks, its lower
// block and the next one's weight, from the exact fraction (2 (x - origin) + 1 - k) / 2k.
Tap tapOf(int x, int origin, int k) {
    int const num = 2 * (x - origin) + 1 - k;
    int const at = floorDiv(num, 2 * k);
    return Tap{at, float(double(num - 2 * k * at) / double(2 * k))};
}

// Pairs of the n pixels whose taps lie between two blocks, a + t (c - a) lane by lane as the
// one-pixel loop's Quads work it (no product fused into a sum); how many were made. m holds the
// blocks from block `first` on.
__attribute__((target("avx"))) int lerpPairs(Quad const* m, int first, Tap const* taps, int n, float* out) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        float const* p0 = reinterpret_cast<float const*>(m + (taps[i].at - first));
        float const* p1 = reinterpret_cast<float const*>(m + (taps[i + 1].at - first));
        __m256 const a = _mm256_set_m128(_mm_loadu_ps(p1), _mm_loadu_ps(p0));
        __m256 const c = _mm256_set_m128(_mm_loadu_ps(p1 + 4), _mm_loadu_ps(p0 + 4));
        __m256 const t = _mm256_set_m128(_mm_set1_ps(taps[i + 1].t), _mm_set1_ps(taps[i].t));
        _mm256_storeu_ps(out + std::size_t(i) * 4, _mm256_add_ps(a, _mm256_mul_ps(t, _mm256_sub_ps(c, a))));
    }
    return i;
}

}  // namespace

void blockMeans(Box const& source, BlockRow const& row, BlockGrid const& grid, BlockEdge edge, BlockOrder order,
                bool premultiply, Image& means) {
    Parallel::forEachRow(means.dod.y0, means.dod.y1,
                         [&](int j) { blockMeansRow(source, row, grid, edge, order, premultiply, means, j); });
}

void blockMeansRow(Box const& source, BlockRow const& row, BlockGrid const& grid, BlockEdge edge, BlockOrder order,
                   bool premultiply, Image& means, int j) {
    int const k = grid.factor, columns = source.width();
    Box const& blocks = means.dod;
    Span const down = spanOf(grid.y0 + k * j, k, source.y0, source.y1, edge);
    int const rows = down.n();
    thread_local std::vector<float> scratch;
    thread_local std::vector<float const*> from;
    thread_local std::vector<Quad> sums;
    scratch.resize(std::size_t(std::max(rows, 1)) * std::size_t(columns) * 4);
    from.resize(std::size_t(rows));
    for (int b = 0; b < rows; ++b)
        from[std::size_t(b)] = row(down.at(b), scratch.data() + std::size_t(b) * columns * 4);
    auto const sample = [&](int b, int x) {
        Quad v = load(from[std::size_t(b)] + std::size_t(x - source.x0) * 4);
        if (premultiply) v *= Quad{v[3], v[3], v[3], 1.0f};
        return v;
    };
    if (order == BlockOrder::DownColumns) {
        sums.assign(std::size_t(columns), Quad{});
        for (int b = 0; b < rows; ++b)
            for (int x = source.x0; x < source.x1; ++x) sums[std::size_t(x - source.x0)] += sample(b, x);
    }
    float* const to = kit::pixels::at(means, 4, blocks.x0, j);
    auto const finish = [&](int i, Span const& across, Quad sum) {
        int const n = across.n();
        // A sum that is not finite held a sample that is not (or overflowed): summed again
        // without them, row by row.
        if (!finite(sum)) {
            sum = Quad{};
            for (int b = 0; b < rows; ++b)
                for (int a = 0; a < n; ++a) {
                    Quad const v = sample(b, across.at(a));
                    for (int c = 0; c < 4; ++c) sum[c] += std::isfinite(v[c]) ? v[c] : 0.0f;
                }
        }
        int const count = n * rows;
        store(to + std::size_t(i - blocks.x0) * 4, count > 0 ? sum * (Quad{} + 1.0f / float(count)) : Quad{});
    };
    // Whether block i's k columns all lie in the source.
    auto const whole = [&](int i) { return grid.x0 + k * i >= source.x0 && grid.x0 + k * (i + 1) <= source.x1; };
    for (int i = blocks.x0; i < blocks.x1; ++i) {
        Span const across = spanOf(grid.x0 + k * i, k, source.x0, source.x1, edge);
        int const n = across.n();
        Quad sum{};
        if (order == BlockOrder::DownColumns)
            for (int a = 0; a < n; ++a) sum += sums[std::size_t(across.at(a) - source.x0)];
        else if (!premultiply && i + 3 < blocks.x1 && whole(i) && whole(i + 3)) {
            // Four whole blocks at a time, whose sums do not wait on each other; each lane's
            // sum the one-sample loop's.
            Quad s1{}, s2{}, s3{};
            std::size_t const block = std::size_t(k) * 4;
            for (int b = 0; b < rows; ++b) {
                float const* p = from[std::size_t(b)] + std::size_t(across.first - source.x0) * 4;
                for (int a = 0; a < k; ++a, p += 4) {
                    sum += load(p), s1 += load(p + block);
                    s2 += load(p + 2 * block), s3 += load(p + 3 * block);
                }
            }
            finish(i, across, sum);
            finish(i + 1, spanOf(grid.x0 + k * (i + 1), k, source.x0, source.x1, edge), s1);
            finish(i + 2, spanOf(grid.x0 + k * (i + 2), k, source.x0, source.x1, edge), s2);
            sum = s3, i += 3;
            finish(i, spanOf(grid.x0 + k * i, k, source.x0, source.x1, edge), sum);
            continue;
        } else if (!across.extend || whole(i))
            // A block inside the source across: its samples' addresses run on.
            for (int b = 0; b < rows; ++b) {
                float const* p = from[std::size_t(b)] + std::size_t(across.at(0) - source.x0) * 4;
                for (int a = 0; a < n; ++a, p += 4) {
                    Quad v = load(p);
                    if (premultiply) v *= Quad{v[3], v[3], v[3], 1.0f};
                    sum += v;
                }
            }
        else
            for (int b = 0; b < rows; ++b)
                for (int a = 0; a < n; ++a) sum += sample(b, across.at(a));
        finish(i, across, sum);
    }
}

Box blocksRead(BlockGrid const& grid, Box const& box, Box const& blocks) {
    if (box.isEmpty() || blocks.isEmpty()) return Box();
    int const k = grid.factor;
    // The taps' blocks rise with the pixel: the box's first and last pixels bound them.
    auto const span = [&](int first, int last, int origin, int lo, int hi) {
        return std::pair{std::clamp(tapOf(first, origin, k).at, lo, hi - 1),
                         std::clamp(tapOf(last, origin, k).at + 1, lo, hi - 1) + 1};
    };
    auto const [x0, x1] = span(box.x0, box.x1 - 1, grid.x0, blocks.x0, blocks.x1);
    auto const [y0, y1] = span(box.y0, box.y1 - 1, grid.y0, blocks.y0, blocks.y1);
    return Box(x0, y0, x1, y1);
}

void blockRow(Image const& blocks, BlockGrid const& grid, int y, int x0, int n, float* out) {
    if (n <= 0) return;
    // A row's reader made on each call, its taps in the thread's memory of the last call's.
    thread_local BlockColumns columns;
    columns.reset(blocks, grid, x0, n);
    columns.row(y, x0, n, out);
}

void BlockColumns::reset(Image const& blocks, BlockGrid const& grid, int x0, int n) {
    blocks_ = &blocks, grid_ = grid, x0_ = x0;
    taps_.resize(std::size_t(std::max(n, 0)));
    int const k = grid.factor;
    // Pixel x + k reads the blocks one on from pixel x's with the same weight (its fraction's
    // numerator is 2k more), so the taps of the first k pixels serve every pixel: the divisions
    // are made k times, not once a pixel.
    for (int x = 0; x < std::min(n, k); ++x) taps_[std::size_t(x)] = tapOf(x0 + x, grid.x0, k);
    for (int x = k; x < n; ++x) {
        Tap const& before = taps_[std::size_t(x - k)];
        taps_[std::size_t(x)] = Tap{before.at + 1, before.t};
    }
}

void BlockColumns::row(int y, int x, int count, float* out) const {
    if (count <= 0) return;
    Image const& blocks = *blocks_;
    Box const& b = blocks.dod;
    Tap const ty = tapOf(y, grid_.y0, grid_.factor);
    float const* r0 = kit::pixels::at(blocks, 4, b.x0, std::clamp(ty.at, b.y0, b.y1 - 1));
    float const* r1 = kit::pixels::at(blocks, 4, b.x0, std::clamp(ty.at + 1, b.y0, b.y1 - 1));
    Tap const* const taps = taps_.data() + (x - x0_);
    // The two rows mixed over the blocks the pixels read, then across.
    int const i0 = std::clamp(taps[0].at, b.x0, b.x1 - 1);
    int const i1 = std::clamp(taps[count - 1].at + 1, b.x0, b.x1 - 1);
    thread_local std::vector<Quad> mixed;
    mixed.resize(std::size_t(i1 - i0 + 1));
    Quad const t = Quad{} + ty.t;
    for (int i = i0; i <= i1; ++i) {
        Quad const a = load(r0 + std::size_t(i - b.x0) * 4), c = load(r1 + std::size_t(i - b.x0) * 4);
        mixed[std::size_t(i - i0)] = a + t * (c - a);
    }
    Quad const* const m = mixed.data();
    int const last = i1 - i0;
    auto const one = [&](int p) {
        int const at = taps[p].at - i0;
        float* const o = out + std::size_t(p) * 4;
        if (at < 0) store(o, m[0]);
        else if (at >= last) store(o, m[last]);
        else {
            Quad const a = m[at];
            store(o, a + (Quad{} + taps[p].t) * (m[at + 1] - a));
        }
    };
    // The pixels before the first block's centre, those between two blocks (two a register where
    // the processor has AVX, the same operations lane by lane), then those after the last one's:
    // the taps run in order, so each stretch's end is found by halving.
    auto const from = [&](int block) {
        return int(std::lower_bound(taps, taps + count, block, [](Tap const& h, int v) { return h.at < v; }) - taps);
    };
    int const between = from(i0), after = std::max(between, from(i1));
    int p = 0;
    for (; p < between; ++p) one(p);
    static bool const wide = __builtin_cpu_supports("avx");
    if (wide) p += lerpPairs(m, i0, taps + p, after - p, out + std::size_t(p) * 4);
    for (; p < count; ++p) one(p);
}

}  // namespace fxx::imaging
