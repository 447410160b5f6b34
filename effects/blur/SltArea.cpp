#include "effects/blur/SltArea.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/Parallel.h"

namespace fxx::sltarea {
namespace {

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

// The summed area table of the source over a box of nx x ny pixels: S(i, j) the sum of the pixels
// (0..i) x (0..j) of the box, S(-1, j) = S(i, -1) = 0, and beyond the box's last row or column (and
// before its first) the source continued by the edge mode.
class Table {
public:
    Table(Image const& source, Box const& box, bool repeat) : nx_(box.width()), ny_(box.height()), repeat_(repeat) {
        sums_.assign(std::size_t(nx_) * std::size_t(ny_) * 4, 0.0);
        // Each row's running sums, then down the columns, a band of columns a thread.
        Parallel::forEachRow(0, ny_, [&](int j) {
            float const* p = reinterpret_cast<float const*>(source.pixel(box.x0, box.y0 + j));
            double* s = &sums_[std::size_t(j) * std::size_t(nx_) * 4];
            double acc[4] = {0, 0, 0, 0};
            for (int i = 0; i < nx_; ++i, p += 4, s += 4)
                for (int c = 0; c < 4; ++c) s[c] = acc[c] += finite(p[c]);
        });
        Parallel::forEachBand(0, nx_, [&](int i0, int i1) {
            for (int j = 1; j < ny_; ++j) {
                double const* above = &sums_[(std::size_t(j - 1) * std::size_t(nx_) + std::size_t(i0)) * 4];
                double* s = &sums_[(std::size_t(j) * std::size_t(nx_) + std::size_t(i0)) * 4];
                for (std::size_t k = 0; k < std::size_t(i1 - i0) * 4; ++k) s[k] += above[k];
            }
        });
    }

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

    // The mean of the box of (2 a + 1) x (2 b + 1) pixels about (i, j).
    D4 mean(int i, int j, int a, int b) const {
        D4 const sum = at(i + a, j + b) - at(i - a - 1, j + b) - at(i + a, j - b - 1) + at(i - a - 1, j - b - 1);
        return sum * (1.0 / (double(2 * a + 1) * double(2 * b + 1)));
    }

private:
    D4 stored(int i, int j) const {
        D4 d;
        if (i < 0 || j < 0) return d;
        double const* s = &sums_[(std::size_t(j) * std::size_t(nx_) + std::size_t(i)) * 4];
        for (int c = 0; c < 4; ++c) d.v[c] = s[c];
        return d;
    }

    int nx_, ny_;
    bool repeat_;
    std::vector<double> sums_;
};

// The whole pixels and the blend of an axis of radius R: below 0.05 pixels the axis stays (one
// pixel, no blend).
struct Axis {
    int K = 0;
    double f = 0;
};
inline Axis axisOf(float R) {
    if (!(R >= 0.05f)) return {};
    int const K = int(std::floor(R));
    return {K, double(R - float(K))};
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
    Parallel::forEachRow(region.y0, region.y1, [&](int y) {
        float const* p = reinterpret_cast<float const*>(source.pixel(region.x0, y));
        float* o = reinterpret_cast<float*>(target.pixel(region.x0, y));
        for (int x = region.x0; x < region.x1; ++x, p += 4, o += 4) {
            float m = 0.0f;
            if (matteBox.contains(x, y)) m = matte ? std::clamp(*reinterpret_cast<float const*>(matte->pixel(x, y)), 0.0f, 1.0f) : 1.0f;
            Axis const h = axisOf(s.rx * m), v = axisOf(s.ry * m);
            if (h.K == 0 && h.f == 0 && v.K == 0 && v.f == 0) {
                std::copy(p, p + 4, o);
                continue;
            }
            int const i = x - box.x0, j = y - box.y0;
            D4 out = table.mean(i, j, h.K, v.K) * ((1 - h.f) * (1 - v.f));
            if (h.f != 0) out = out + table.mean(i, j, h.K + 1, v.K) * (h.f * (1 - v.f));
            if (v.f != 0) out = out + table.mean(i, j, h.K, v.K + 1) * ((1 - h.f) * v.f);
            if (h.f != 0 && v.f != 0) out = out + table.mean(i, j, h.K + 1, v.K + 1) * (h.f * v.f);
            for (int c = 0; c < 4; ++c) o[c] = float(out.v[c]);
            if (!s.blurAlpha) o[3] = p[3];
        }
    });
}

}  // namespace fxx::sltarea
