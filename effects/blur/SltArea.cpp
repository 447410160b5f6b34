#include "effects/blur/SltArea.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <immintrin.h>

#include "core/Parallel.h"
#include "imaging/Scratch.h"

namespace fxx::sltarea {
namespace {

// Four sums of a pixel. Written as loops over the four, which the compiler makes one vector
// operation (two without AVX2); each lane rounds on its own, so both forms give the same bits.
struct D4 {
    double v[4] = {0, 0, 0, 0};
};
inline D4 operator+(D4 a, D4 const& b) {
    for (int c = 0; c < 4; ++c) a.v[c] += b.v[c];
    return a;
}
inline D4 operator-(D4 a, D4 const& b) {
    for (int c = 0; c < 4; ++c) a.v[c] -= b.v[c];
    return a;
}
inline D4 operator*(D4 a, double k) {
    for (int c = 0; c < 4; ++c) a.v[c] *= k;
    return a;
}

// A value a sum takes: a bad sample (a NaN or an infinity) as 0.
inline double finite(float v) { return std::isfinite(v) ? double(v) : 0.0; }

// The rows of a band of the table's making: each band's rows are summed by one task.
constexpr int kBand = 64;

// The summed area table of the source over a box of nx x ny pixels: S(i, j) the sum of the pixels
// (0..i) x (0..j) of the box, S(-1, j) = S(i, -1) = 0, and beyond the box's last row or column (and
// before its first) the source continued by the edge mode. Stored with a row and a column of zeros
// before the box's (S(i, j) at [j + 1][i + 1]), in scratch memory that is not cleared first and is
// kept for the next frame's table (twice a float frame: its fresh pages cost more to fault in than
// the table to fill).
//
// Made in two reads of the source, bands of rows in parallel: first each band's column sums; from
// those, the sums of every column above each band; then each band's rows from the table's row
// above the band (the running sums of those column sums) down, each row the one above plus the
// row's own running sums. No band waits for another, and the table is written once.
class Table {
public:
    Table(Image const& source, Box const& box, bool repeat)
        : nx_(box.width()), ny_(box.height()), stride_(std::size_t(nx_) + 1), repeat_(repeat),
          memory_(stride_ * (std::size_t(ny_) + 1) * sizeof(D4)) {
        sums_ = reinterpret_cast<D4*>(memory_.floats());
        int const bands = (ny_ + kBand - 1) / kBand;
        auto sourceRow = [&](int j) { return reinterpret_cast<float const*>(source.pixel(box.x0, box.y0 + j)); };
        // above[b][i]: the sum of column i over the rows above band b.
        std::vector<D4> above(std::size_t(bands) * std::size_t(nx_));
        Parallel::forEachBandOf(kBand, 0, ny_, [&](int j0, int j1) {
            if (j1 >= ny_) return;  // the last band's sums are above no band
            D4* col = &above[std::size_t(j0 / kBand + 1) * std::size_t(nx_)];
            for (int j = j0; j < j1; ++j) {
                float const* p = sourceRow(j);
                for (int i = 0; i < nx_; ++i, p += 4)
                    for (int c = 0; c < 4; ++c) col[i].v[c] += finite(p[c]);
            }
        });
        for (int b = 2; b < bands; ++b) {
            D4* col = &above[std::size_t(b) * std::size_t(nx_)];
            D4 const* previous = col - nx_;
            for (int i = 0; i < nx_; ++i)
                for (int c = 0; c < 4; ++c) col[i].v[c] += previous[i].v[c];
        }
        std::fill_n(sums_, stride_, D4{});
        Parallel::forEachBandOf(kBand, 0, ny_, [&](int j0, int j1) {
            // The table's row above the band: the running sums of the columns above it.
            std::vector<D4> first(stride_);
            D4 const* col = &above[std::size_t(j0 / kBand) * std::size_t(nx_)];
            for (int i = 0; i < nx_; ++i)
                for (int c = 0; c < 4; ++c) first[std::size_t(i) + 1].v[c] = first[std::size_t(i)].v[c] + col[i].v[c];
            D4 const* previous = first.data();
            for (int j = j0; j < j1; ++j) {
                float const* p = sourceRow(j);
                D4* s = row(j + 1);
                s[0] = D4{};
                double acc[4] = {0, 0, 0, 0};
                for (int i = 0; i < nx_; ++i, p += 4)
                    for (int c = 0; c < 4; ++c) s[i + 1].v[c] = previous[i + 1].v[c] + (acc[c] += finite(p[c]));
                previous = s;
            }
        });
    }

    // The table's stored row of S(., j - 1): entry i + 1 is S(i, j - 1); j from 0 to ny.
    D4 const* row(int j) const { return sums_ + std::size_t(j) * stride_; }

    // S(i, j) for any i, j.
    D4 at(int i, int j) const {
        if (i >= -1 && i < nx_ && j >= -1 && j < ny_) return stored(i, j);
        int const ic = std::clamp(i, -1, nx_ - 1), jc = std::clamp(j, -1, ny_ - 1);
        D4 s = stored(ic, jc);
        if (!repeat_) return s;  // zeros beyond the box
        // "Repeat": every position beyond holds its nearest edge pixel, so the sum grows past the
        // box by the edge column's (row's) sums, and past a corner by the corner pixel.
        int const di = i - ic, dj = j - jc;
        int const ei = i < 0 ? 0 : nx_ - 1, ej = j < 0 ? 0 : ny_ - 1;
        if (di != 0) s = s + (stored(ei, jc) - stored(ei - 1, jc)) * double(di);
        if (dj != 0) s = s + (stored(ic, ej) - stored(ic, ej - 1)) * double(dj);
        if (di != 0 && dj != 0) {
            D4 const corner = stored(ei, ej) - stored(ei - 1, ej) - stored(ei, ej - 1) + stored(ei - 1, ej - 1);
            s = s + corner * (double(di) * double(dj));
        }
        return s;
    }

    int width() const { return nx_; }
    int height() const { return ny_; }

private:
    D4* row(int j) { return sums_ + std::size_t(j) * stride_; }
    // S(i, j) for i, j from -1 within the box.
    D4 stored(int i, int j) const { return row(j + 1)[i + 1]; }

    int nx_, ny_;
    std::size_t stride_;
    bool repeat_;
    imaging::Scratch memory_;
    D4* sums_ = nullptr;
};

// An axis of a window: the whole pixels K and the blend f of radius R (below 0.05 pixels the axis
// stays: one pixel, no blend), and the weights of the four sums along it that give the blend of
// the box means of widths 2K + 1 and 2K + 3: the sums at i + K + 1 and i - K - 2 by +-f / (2K + 3),
// at i + K and i - K - 1 by +-(1 - f) / (2K + 1).
struct Axis {
    int K = 0;
    double f = 0;
    double outer = 0, inner = 1;
};
inline Axis axisOf(float R, std::vector<double> const& inverse) {
    if (!(R >= 0.05f)) return {};
    int const K = int(std::floor(R));
    double const f = double(R - float(K));
    return {K, f, f * inverse[std::size_t(2 * K + 3)], (1 - f) * inverse[std::size_t(2 * K + 1)]};
}

// A pixel's window from the table, anywhere: the four box means of the axes' widths by the blend's
// weights, each from four values of the table (the edge mode beyond its box).
D4 windowAnywhere(Table const& t, int i, int j, Axis const& h, Axis const& v) {
    auto sum = [&](int a, int b) { return t.at(i + a, j + b) - t.at(i - a - 1, j + b) - t.at(i + a, j - b - 1) + t.at(i - a - 1, j - b - 1); };
    double const wx0 = h.inner, wx1 = h.outer, wy0 = v.inner, wy1 = v.outer;
    D4 out = sum(h.K, v.K) * (wx0 * wy0);
    if (h.f != 0) out = out + sum(h.K + 1, v.K) * (wx1 * wy0);
    if (v.f != 0) out = out + sum(h.K, v.K + 1) * (wx0 * wy1);
    if (h.f != 0 && v.f != 0) out = out + sum(h.K + 1, v.K + 1) * (wx1 * wy1);
    return out;
}

// The sixteen values of a window inside the table's box, from four of its rows (rows[r]: S along
// j - K - 2, j - K - 1, j + K, j + K + 1) at four columns (c: those of i - K - 2, i - K - 1, i + K,
// i + K + 1 as stored): along each row the weighted sum of its columns, then those of the rows,
// into four floats. Plain C++, and the same operations in the same order four lanes at once.
struct PlainLanes {
    static void window(D4 const* const* rows, std::size_t const* c, Axis const& h, double const* wy, float* o) {
        double out[4] = {0, 0, 0, 0};
        for (int r = 0; r < 4; ++r) {
            D4 const* t = rows[r];
            for (int k = 0; k < 4; ++k)
                out[k] += ((t[c[3]].v[k] - t[c[0]].v[k]) * h.outer + (t[c[2]].v[k] - t[c[1]].v[k]) * h.inner) * wy[r];
        }
        for (int k = 0; k < 4; ++k) o[k] = float(out[k]);
    }
};
struct Avx2Lanes {
    __attribute__((target("avx2"))) static void window(D4 const* const* rows, std::size_t const* c, Axis const& h,
                                                        double const* wy, float* o) {
        __m256d const outer = _mm256_set1_pd(h.outer), inner = _mm256_set1_pd(h.inner);
        __m256d out = _mm256_setzero_pd();
        for (int r = 0; r < 4; ++r) {
            D4 const* t = rows[r];
            __m256d const a = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(t[c[3]].v), _mm256_loadu_pd(t[c[0]].v)), outer);
            __m256d const b = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(t[c[2]].v), _mm256_loadu_pd(t[c[1]].v)), inner);
            out = _mm256_add_pd(out, _mm256_mul_pd(_mm256_add_pd(a, b), _mm256_set1_pd(wy[r])));
        }
        _mm_storeu_ps(o, _mm256_cvtpd_ps(out));
    }
};

// What a row of the region takes.
struct RowJob {
    Table const& table;
    Box const& box;
    std::vector<double> const& inverse;
    Image const& source;
    Image& target;
    Settings const& s;
};

// Pixels [x0, x1) of row y: at each pixel the radii (the matte over [mx0, mx1) of matteRow, 1 there
// without one, 0 elsewhere), then its window: read straight from the table where it lies within
// the table's box (most of the frame), through the edge mode elsewhere.
template <class Lanes>
[[gnu::always_inline]] inline void rowWith(RowJob const& job, int y, int x0, int x1, float const* matteRow, int mx0,
                                           int mx1) {
    Table const& table = job.table;
    float const* p = reinterpret_cast<float const*>(job.source.pixel(x0, y));
    float* o = reinterpret_cast<float*>(job.target.pixel(x0, y));
    int const nx = table.width(), ny = table.height(), j = y - job.box.y0;
    for (int x = x0; x < x1; ++x, p += 4, o += 4) {
        float m = 0.0f;
        if (x >= mx0 && x < mx1) m = matteRow ? std::clamp(matteRow[x - mx0], 0.0f, 1.0f) : 1.0f;
        Axis const h = axisOf(job.s.rx * m, job.inverse), v = axisOf(job.s.ry * m, job.inverse);
        if (h.K == 0 && h.f == 0 && v.K == 0 && v.f == 0) {
            std::copy(p, p + 4, o);
            continue;
        }
        int const i = x - job.box.x0;
        if (i - h.K - 2 >= -1 && i + h.K + 1 < nx && j - v.K - 2 >= -1 && j + v.K + 1 < ny) {
            std::size_t const c[4] = {std::size_t(i - h.K - 1), std::size_t(i - h.K), std::size_t(i + h.K + 1),
                                      std::size_t(i + h.K + 2)};
            D4 const* const rows[4] = {table.row(j - v.K - 1), table.row(j - v.K), table.row(j + v.K + 1),
                                       table.row(j + v.K + 2)};
            double const wy[4] = {-v.outer, -v.inner, v.inner, v.outer};
            Lanes::window(rows, c, h, wy, o);
        } else {
            D4 const out = windowAnywhere(table, i, j, h, v);
            for (int k = 0; k < 4; ++k) o[k] = float(out.v[k]);
        }
        if (!job.s.blurAlpha) o[3] = p[3];
    }
}

__attribute__((target("avx2"))) void rowAvx2(RowJob const& job, int y, int x0, int x1, float const* matteRow, int mx0,
                                             int mx1) {
    rowWith<Avx2Lanes>(job, y, x0, x1, matteRow, mx0, mx1);
}
void rowPlain(RowJob const& job, int y, int x0, int x1, float const* matteRow, int mx0, int mx1) {
    rowWith<PlainLanes>(job, y, x0, x1, matteRow, mx0, mx1);
}

}  // namespace

int reachOf(float r) { return r >= 0.05f && std::isfinite(r) ? int(std::floor(r)) + 1 : 0; }

void blur(Image const& source, Image const* matte, Box const& matteBox, Image& target, Box const& region,
          Settings const& s) {
    if (region.isEmpty()) return;
    int const ax = reachOf(s.rx), ay = reachOf(s.ry);
    Box const box = Box(region.x0 - ax, region.y0 - ay, region.x1 + ax, region.y1 + ay).intersect(source.dod);
    if (box.isEmpty()) return;
    Table const table(source, box, s.repeat);
    // 1 / n for the widths the windows take, n odd up to 2 K + 3.
    std::vector<double> inverse(std::size_t(2 * std::max(ax, ay) + 4), 0.0);
    for (std::size_t n = 1; n < inverse.size(); n += 2) inverse[n] = 1.0 / double(n);
    RowJob const job{table, box, inverse, source, target, s};
    auto const row = s.lanes && __builtin_cpu_supports("avx2") ? rowAvx2 : rowPlain;
    int const mx0 = std::max(matteBox.x0, region.x0), mx1 = std::min(matteBox.x1, region.x1);
    // Tiles of the region, each down its rows: a tile's windows read the table's rows over its
    // columns alone, which stay in the caches from the row that first reads them to the last;
    // wide and short tiles (256 x 64) read fewer of the table's lines over again than squares.
    constexpr int kTileWidth = 256, kTileHeight = 64;
    int const columns = (region.width() + kTileWidth - 1) / kTileWidth;
    int const rows = (region.height() + kTileHeight - 1) / kTileHeight;
    Parallel::forEachTask(columns * rows, [&](int t) {
        int const x0 = region.x0 + (t % columns) * kTileWidth, x1 = std::min(region.x1, x0 + kTileWidth);
        int const y0 = region.y0 + (t / columns) * kTileHeight, y1 = std::min(region.y1, y0 + kTileHeight);
        int const m0 = std::max(mx0, x0), m1 = std::min(mx1, x1);
        for (int y = y0; y < y1; ++y) {
            bool const inMatte = y >= matteBox.y0 && y < matteBox.y1 && m0 < m1;
            float const* matteRow = inMatte && matte ? reinterpret_cast<float const*>(matte->pixel(m0, y)) : nullptr;
            row(job, y, x0, x1, matteRow, inMatte ? m0 : 0, inMatte ? m1 : 0);
        }
    });
}

}  // namespace fxx::sltarea
