#include "imaging/BlockMeans.h"

#include <algorithm>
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

void blockRow(Image const& blocks, BlockGrid const& grid, int y, int x0, int n, float* out) {
    if (n <= 0) return;
    int const k = grid.factor;
    Box const& b = blocks.dod;
    // Pixel x's centre at u = (x + 0.5 - origin) / k - 0.5 blocks: its lower block and the next
    // one's weight, from the exact fraction (2 (x - origin) + 1 - k) / 2k.
    struct Tap {
        int at;
        float t;
    };
    auto const tap = [k](int x, int origin) {
        int const num = 2 * (x - origin) + 1 - k;
        int const at = floorDiv(num, 2 * k);
        return Tap{at, float(double(num - 2 * k * at) / double(2 * k))};
    };
    Tap const ty = tap(y, grid.y0);
    float const* r0 = kit::pixels::at(blocks, 4, b.x0, std::clamp(ty.at, b.y0, b.y1 - 1));
    float const* r1 = kit::pixels::at(blocks, 4, b.x0, std::clamp(ty.at + 1, b.y0, b.y1 - 1));
    // The two rows mixed over the blocks the pixels read, then across.
    int const i0 = std::clamp(tap(x0, grid.x0).at, b.x0, b.x1 - 1);
    int const i1 = std::clamp(tap(x0 + n - 1, grid.x0).at + 1, b.x0, b.x1 - 1);
    thread_local std::vector<Quad> mixed;
    mixed.resize(std::size_t(i1 - i0 + 1));
    Quad const t = Quad{} + ty.t;
    for (int i = i0; i <= i1; ++i) {
        Quad const a = load(r0 + std::size_t(i - b.x0) * 4), c = load(r1 + std::size_t(i - b.x0) * 4);
        mixed[std::size_t(i - i0)] = a + t * (c - a);
    }
    // Pixel x + k reads the blocks one on from pixel x's with the same weight (its fraction's
    // numerator is 2k more), so the taps of the row's first k pixels serve every pixel: the
    // divisions are made k times a row, not once a pixel.
    thread_local std::vector<Tap> phases;
    phases.resize(std::size_t(std::min(n, k)));
    for (int r = 0; r < int(phases.size()); ++r) phases[std::size_t(r)] = tap(x0 + r, grid.x0);
    Quad const* const m = mixed.data() - i0;
    for (int x = 0, r = 0, q = 0; x < n; ++x, out += 4) {
        Tap const& h = phases[std::size_t(r)];
        int const at = h.at + q;
        if (++r == k) r = 0, ++q;
        if (at < i0) store(out, m[i0]);
        else if (at >= i1) store(out, m[i1]);
        else {
            Quad const a = m[at];
            store(out, a + (Quad{} + h.t) * (m[at + 1] - a));
        }
    }
}

}  // namespace fxx::imaging
