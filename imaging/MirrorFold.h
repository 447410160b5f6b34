#pragma once
// A picture whose value depends on a pixel's distance to a point alone, through |v - p| on each
// axis: when 2 p is a whole number, pixel v and its mirror 2 p - v give the same |v - p| to the
// bit, so a span of pixels needs the value only on one side of the point. MirrorFold maps a
// coordinate of the span to that side and says which folded coordinates the span covers.
#include <algorithm>
#include <cmath>

namespace fxx {

struct MirrorFold {
    bool ok = false;               // false: 2 p is not a whole number (or is out of range), no fold
    int twice = 0, lo = 0, n = 0;  // 2 p, the first folded coordinate, how many
    // The folded coordinate of v, and its index from lo.
    int side(int v) const { return 2 * v >= twice ? v : twice - v; }
    int at(int v) const { return side(v) - lo; }

    // The fold of the span [v0, v1) about p.
    static MirrorFold of(float p, int v0, int v1) {
        MirrorFold a;
        float const twice = 2.0f * p;
        if (!(std::fabs(twice) < 4194304.0f) || twice != std::floor(twice) || v1 <= v0) return a;
        a.twice = int(twice);
        a.ok = true;
        // The fold falls towards the point and rises away from it: largest at an end of the span,
        // smallest at an end or, when the span holds the point, at its pixel (p rounded up).
        int lo = std::min(a.side(v0), a.side(v1 - 1));
        int const hi = std::max(a.side(v0), a.side(v1 - 1));
        if (2 * v0 <= a.twice && a.twice <= 2 * (v1 - 1)) lo = a.twice >= 0 ? (a.twice + 1) / 2 : -(-a.twice / 2);
        a.lo = lo, a.n = hi - lo + 1;
        return a;
    }
};

}  // namespace fxx
