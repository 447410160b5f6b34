#pragma once
// How far two renders of a chart (values below 0 and above 1) lie apart: the largest difference
// over a box, relative where a value exceeds 1 in magnitude, for comparing engines.
#include <algorithm>
#include <cmath>

#include "ops/colour/tests/Chart.h"

namespace fxx::test {

// Over the box, for every channel of a; NaN counts as infinitely far.
inline double relativeDifference(Image const& a, Image const& b, Box const& box) {
    double worst = 0;
    int const channels = Image::channelCount(a.channelMask);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < channels; ++c) {
                double const u = at(a, x, y, c), v = at(b, x, y, c);
                double const d = std::fabs(u - v) / std::max(1.0, std::fabs(v));
                if (!(d <= worst)) worst = std::isnan(d) ? INFINITY : d;
            }
    return worst;
}

}  // namespace fxx::test
