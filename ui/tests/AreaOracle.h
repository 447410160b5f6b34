#pragma once
// Independent references for the vector renderer's tests: exact horizontal coverage of polygons
// along many sample lines per pixel row, under either fill rule; curves flattened finely by direct
// evaluation of their polynomials; and the winding number of a point.
#include <algorithm>
#include <cmath>
#include <vector>

namespace fxx::test {

struct Pt {
    double x, y;
};
using Contour = std::vector<Pt>;  // closed implicitly
using Shape = std::vector<Contour>;

// Per-pixel coverage in [0, 1] of the shape over a width x height grid, with `lines` sample lines
// per row (exact along each line). nonZero false is the even-odd rule.
inline std::vector<double> coverage(Shape const& shape, int width, int height, bool nonZero, int lines = 64) {
    std::vector<double> cov(std::size_t(width) * height, 0.0);
    struct Crossing {
        double x;
        int dir;
    };
    std::vector<Crossing> xs;
    for (int row = 0; row < height; ++row) {
        for (int j = 0; j < lines; ++j) {
            double const y = row + (j + 0.5) / lines;
            xs.clear();
            for (Contour const& c : shape) {
                for (std::size_t k = 0; k < c.size(); ++k) {
                    Pt const a = c[k], b = c[(k + 1) % c.size()];
                    if (a.y == b.y) continue;
                    double const lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
                    if (y < lo || y >= hi) continue;
                    xs.push_back({a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), b.y > a.y ? 1 : -1});
                }
            }
            std::sort(xs.begin(), xs.end(), [](Crossing const& p, Crossing const& q) { return p.x < q.x; });
            int w = 0;
            for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
                w += xs[k].dir;
                bool const inside = nonZero ? w != 0 : (w % 2) != 0;
                if (!inside) continue;
                double const x0 = std::max(xs[k].x, 0.0), x1 = std::min(xs[k + 1].x, double(width));
                for (int col = std::max(0, int(std::floor(x0))); col < width && col < x1; ++col) {
                    double const overlap = std::min(x1, col + 1.0) - std::max(x0, double(col));
                    if (overlap > 0) cov[std::size_t(row) * width + col] += overlap / lines;
                }
            }
        }
    }
    return cov;
}

// How many edges of the shape pass through pixel (col, row) (grown by a hair).
inline int edgesThrough(Shape const& shape, int col, int row) {
    double const x0 = col - 1e-6, x1 = col + 1 + 1e-6, y0 = row - 1e-6, y1 = row + 1 + 1e-6;
    int count = 0;
    for (Contour const& c : shape) {
        for (std::size_t k = 0; k < c.size(); ++k) {
            Pt a = c[k], b = c[(k + 1) % c.size()];
            // Liang-Barsky clip of the segment against the pixel square.
            double t0 = 0, t1 = 1;
            double const dx = b.x - a.x, dy = b.y - a.y;
            double const p[4] = {-dx, dx, -dy, dy}, q[4] = {a.x - x0, x1 - a.x, a.y - y0, y1 - a.y};
            bool hit = true;
            for (int i = 0; i < 4 && hit; ++i) {
                if (p[i] == 0) {
                    if (q[i] < 0) hit = false;
                } else {
                    double const r = q[i] / p[i];
                    if (p[i] < 0) t0 = std::max(t0, r);
                    else t1 = std::min(t1, r);
                    if (t0 > t1) hit = false;
                }
            }
            if (hit) ++count;
        }
    }
    return count;
}

// The points where two edges of the shape cross (edges that share an end excluded).
inline std::vector<Pt> crossingPoints(Shape const& shape) {
    struct Edge {
        Pt a, b;
    };
    std::vector<Edge> edges;
    for (Contour const& c : shape) {
        for (std::size_t k = 0; k < c.size(); ++k) edges.push_back({c[k], c[(k + 1) % c.size()]});
    }
    std::vector<Pt> points;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        for (std::size_t j = i + 1; j < edges.size(); ++j) {
            Edge const &e = edges[i], &f = edges[j];
            double const rx = e.b.x - e.a.x, ry = e.b.y - e.a.y, sx = f.b.x - f.a.x, sy = f.b.y - f.a.y;
            double const d = rx * sy - ry * sx;
            if (d == 0) continue;
            double const t = ((f.a.x - e.a.x) * sy - (f.a.y - e.a.y) * sx) / d;
            double const u = ((f.a.x - e.a.x) * ry - (f.a.y - e.a.y) * rx) / d;
            if (t > 1e-9 && t < 1 - 1e-9 && u > 1e-9 && u < 1 - 1e-9) points.push_back({e.a.x + t * rx, e.a.y + t * ry});
        }
    }
    return points;
}

// Winding number of the shape around p.
inline int winding(Shape const& shape, Pt p) {
    int w = 0;
    for (Contour const& c : shape) {
        for (std::size_t k = 0; k < c.size(); ++k) {
            Pt const a = c[k], b = c[(k + 1) % c.size()];
            if ((a.y <= p.y) != (b.y <= p.y)) {
                double const x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (x > p.x) w += b.y > a.y ? 1 : -1;
            }
        }
    }
    return w;
}

// A cubic Bezier from p0 by direct evaluation, `steps` segments, p0 excluded.
inline void appendCubic(Contour& c, Pt p0, Pt c1, Pt c2, Pt p1, int steps = 400) {
    for (int i = 1; i <= steps; ++i) {
        double const t = double(i) / steps, u = 1 - t;
        c.push_back({u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p1.x,
                     u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p1.y});
    }
}

// A star polygon of `points` outer points (2 x points edges) around (cx, cy).
inline Contour star(double cx, double cy, double outer, double inner, int points, double phase = 0.1) {
    Contour c;
    for (int i = 0; i < 2 * points; ++i) {
        double const a = phase + M_PI * i / points, r = i % 2 ? inner : outer;
        c.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return c;
}

}  // namespace fxx::test
