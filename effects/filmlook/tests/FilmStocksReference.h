#pragma once
// The Film Stocks pixel pass written again from its definition in double precision, for the tests
// of the pass, the operator and the service: a natural cubic spline solved directly, the tone and
// response curves, the three tables, and every stage per pixel with either engine's rule where
// the engines differ.
#include <array>
#include <vector>

#include "core/Geometry.h"
#include "effects/filmlook/filmStocks.h"

namespace fxx::test::filmstocks {

struct Point {
    double x, y;
};

// The natural cubic spline through the points (second derivative 0 at both ends), the end values
// beyond them; straight lines for fewer than three points; the identity for none.
double spline(std::vector<Point> const& points, double x);

// The three tables (red, green, blue, 64 entries each) of the film response for these controls.
std::array<std::array<double, 64>, 3> tables(ops::FilmStocks::Params const& p);

// Whether the film response stage runs for these controls.
bool responseOn(ops::FilmStocks::Params const& p);

// Hue (0..1), lightness and saturation, and back. `divide` false takes the saturation as 0 where
// its divisor 2 - max - min is 0 (the CPU's rule) instead of dividing (the kernel's).
void hls(double r, double g, double b, double& h, double& l, double& s, bool divide = true);
void rgb(double h, double l, double s, double& r, double& g, double& b);

// The pixel pass of "output" on one straight pixel; `kernel` takes the OpenCL rule where the
// engines differ.
Pixel pass(ops::FilmStocks::Params const& p, Pixel const& in, bool kernel);

}  // namespace fxx::test::filmstocks
