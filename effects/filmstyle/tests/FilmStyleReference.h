#pragma once
// References the film style tests share: the luminance band weight from its smoothstep definition
// and a whole picture compared with a per-pixel definition on straight colour, in double precision.
#include <functional>

#include "core/Geometry.h"
#include "image/Image.h"

namespace fxx::filmstyletest {

// t^2 (3 - 2t), t = (x - a) / (b - a) clamped to [0, 1]; an edge of no width is a step that is
// still 0 at the edge.
double smoothstep(double a, double b, double x);
// The band weight w(p, r, L): smoothstep(p - 0.6666 r, p, L) below p, 1 - smoothstep(p, p + 0.6666 r, L)
// from p on, L clamped to [0, 1]; a band of no width weighs 1 exactly at p.
double bandWeight(double p, double r, double l);

// The largest colour difference between `output` and the definition `want` of each straight input
// pixel over the box (a premultiplied input straightened as the engines do: a pixel of no alpha all
// 0), and how many pixels' alpha changed.
struct Comparison {
    double worst = 0;
    int alphaChanged = 0;
};
Comparison compareStraight(Image const& input, Image const& output, Box const& box,
                           std::function<Pixel(Pixel const&)> const& want);

}  // namespace fxx::filmstyletest
