/*
 * Gives the film style tests their expected values: a band weight made of two smoothstep ramps,
 * and a scan of a rendered picture against a caller's per-pixel rule, which only reports and
 * leaves the limits to the caller.
 */
#include "effects/filmstyle/tests/FilmStyleReference.h"

#include <algorithm>
#include <cmath>

namespace fxx::filmstyletest {

double smoothstep(double a, double b, double x) {
    if (a == b) return x > a ? 1.0 : 0.0;
    double const t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double bandWeight(double p, double r, double l) {
    l = std::clamp(l, 0.0, 1.0);
    // With p 0.5 and r 0.3 this ramp starts near 0.3, so l 0.4 weighs about 0.5.
    if (l < p) return smoothstep(p - 0.6666 * r, p, l);
    return 1 - smoothstep(p, p + 0.6666 * r, l);
}

Comparison compareStraight(Image const& input, Image const& output, Box const& box,
                           std::function<Pixel(Pixel const&)> const& want) {
    Comparison c;
    bool const premultiplied = input.alphaType == Image::ALPHA_PREMULT;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Pixel s = *reinterpret_cast<Pixel const*>(input.pixel(x, y));
            // An alpha under 0.0001 becomes 0, and the exact alpha comparison below then expects 0
            // from the output too.
            if (premultiplied) s = s.a >= 0.0001f ? Pixel{s.r / s.a, s.g / s.a, s.b / s.a, s.a} : Pixel{0, 0, 0, 0};
            Pixel const w = want(s), got = *reinterpret_cast<Pixel const*>(output.pixel(x, y));
            c.worst = std::max({c.worst, std::fabs(double(got.r) - w.r), std::fabs(double(got.g) - w.g),
                                std::fabs(double(got.b) - w.b)});
            if (got.a != s.a) ++c.alphaChanged;
        }
    return c;
}

}  // namespace fxx::filmstyletest
