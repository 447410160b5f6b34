// Color Link's statistics (ColorLinkSampling.h): one entry per region row, computed in row bands,
// then combined over the rows on the calling thread.
#include "effects/color/ColorLinkSampling.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Parallel.h"
#include "framework/PixelRows.h"
#include "image/Image.h"

namespace fxx::colorlink {

namespace {

using Method = ops::ColorLink::Method;

Pixel const kBlack{0, 0, 0, 1};

bool counts(Pixel const& p) { return p.a != 0.0f; }  // NaN counts
float luma(Pixel const& p) { return 0.114f * p.b + (0.299f * p.r + 0.587f * p.g); }

// Three lists of channel values and their medians.
struct ChannelSamples {
    std::vector<float> r, g, b;
    void add(Pixel const& p) {
        r.push_back(p.r);
        g.push_back(p.g);
        b.push_back(p.b);
    }
    static float median(std::vector<float>& v) {
        if (v.empty()) return 0.0f;
        std::sort(v.begin(), v.end());
        std::size_t const n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5f;
    }
    Pixel median() { return Pixel{median(r), median(g), median(b), 1.0f}; }
};

// The smallest and largest entries of a row (or of the rows), by the method's rule.
struct Extremes {
    Pixel lo{0, 0, 0, 0}, hi{0, 0, 0, 0};
    void add(Pixel const& p, Method m) {
        if (lo.a == 0.0f) {
            lo = hi = p;
        } else {
            if (m == Method::Darkest) {
                if (luma(lo) > luma(p)) lo = p;
            } else {
                lo = Pixel{std::min(lo.r, p.r), std::min(lo.g, p.g), std::min(lo.b, p.b), lo.a};
            }
            if (m == Method::Brightest) {
                if (luma(p) > luma(hi)) hi = p;
            } else {
                hi = Pixel{std::max(hi.r, p.r), std::max(hi.g, p.g), std::max(hi.b, p.b), hi.a};
            }
        }
        lo.a = hi.a = 1.0f;
    }
};

Pixel const* rowOf(Image const& buffer, Box const& region, int y) {
    return reinterpret_cast<Pixel const*>(kit::pixels::at(buffer, 4, region.x0, y));
}

}  // namespace

Box pointRegion(Box const& data, Point2D center, float radius, float pixelAspect) {
    if (data.isEmpty()) return Box();
    // In double precision: w = g W / (W / H / A) is g H A exactly for whole-pixel answers, which
    // single precision would round to one pixel less.
    double const W = data.width(), H = data.height(), A = pixelAspect;
    double const g = radius * 0.01;
    double const w = g * W / (W / H / A), h = g * H;
    // Casts of values past the int range are undefined: such a box is wider than any frame.
    if (!(w >= 1.0 && h >= 1.0) || !(w < 1e9 && h < 1e9)) return Box();
    double const fx = (center.x + 0.5) * W - 0.5 * w, fy = (center.y + 0.5) * H - 0.5 * h;
    if (!(std::fabs(fx) < 1e9 && std::fabs(fy) < 1e9)) return Box();
    std::int32_t const x0 = std::int32_t(fx), y0 = std::int32_t(fy);
    return Box(x0, y0, x0 + std::int32_t(w), y0 + std::int32_t(h)).intersect(data);
}

int medianFactor(Size size) {
    float const n = float(std::int64_t(size.width) * std::int64_t(size.height));
    if (!(n >= 129600.0f)) return 1;
    return 2 * int(std::trunc(std::sqrt(n / 129600.0f)));
}

Pixel statistic(Image const& buffer, Box const& area, Method method) {
    Box const region = area.intersect(buffer.dod);
    if (region.isEmpty() || method == Method::DiffuseColor) return kBlack;
    int const rows = region.height(), width = region.width();

    if (method == Method::Average) {
        std::vector<Pixel> entry(std::size_t(rows), Pixel{0, 0, 0, 0});
        Parallel::forEachRow(region.y0, region.y1, [&](int y) {
            Pixel const* p = rowOf(buffer, region, y);
            double r = 0, g = 0, b = 0;
            int n = 0;
            for (int i = 0; i < width; ++i)
                if (counts(p[i])) r += p[i].r, g += p[i].g, b += p[i].b, ++n;
            if (n > 0) entry[std::size_t(y - region.y0)] = Pixel{float(r / n), float(g / n), float(b / n), 1.0f};
        });
        double r = 0, g = 0, b = 0;
        int n = 0;
        for (Pixel const& e : entry)
            if (e.a != 0.0f) r += e.r, g += e.g, b += e.b, ++n;
        return n ? Pixel{float(r / n), float(g / n), float(b / n), 1.0f} : kBlack;
    }

    if (method == Method::Median) {
        std::vector<Pixel> entry(std::size_t(rows), kBlack);
        Parallel::forEachRow(region.y0, region.y1, [&](int y) {
            Pixel const* p = rowOf(buffer, region, y);
            ChannelSamples s;
            for (int i = 0; i < width; ++i)
                if (counts(p[i])) s.add(p[i]);
            entry[std::size_t(y - region.y0)] = s.median();
        });
        ChannelSamples all;
        for (Pixel const& e : entry) all.add(e);
        return all.median();
    }

    std::vector<Extremes> entry{std::size_t(rows)};
    Parallel::forEachRow(region.y0, region.y1, [&](int y) {
        Pixel const* p = rowOf(buffer, region, y);
        Extremes& e = entry[std::size_t(y - region.y0)];
        for (int i = 0; i < width; ++i)
            if (counts(p[i])) e.add(p[i], method);
    });
    Extremes all;
    for (Extremes const& e : entry) {
        if (e.lo.a == 0.0f || e.hi.a == 0.0f) continue;
        if (all.lo.a == 0.0f) {
            all = e;
            continue;
        }
        // The rows' minima and maxima compete by the same rules as pixels do.
        Extremes lo = all, hi = all;
        lo.add(e.lo, method);
        hi.add(e.hi, method);
        all.lo = lo.lo;
        all.hi = hi.hi;
    }
    if (all.lo.a == 0.0f) return kBlack;
    bool const wantsMax = method == Method::Brightest || method == Method::MaxRgb;
    Pixel const c = wantsMax ? all.hi : all.lo;
    return Pixel{c.r, c.g, c.b, 1.0f};
}

}  // namespace fxx::colorlink
