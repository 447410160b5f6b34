#pragma once
// The grid of "mosaic" (mosaic.cpp, whose opening comment states the rules): the cells of each axis
// laid out, shifted and sampled, and the scramble's cell moves. Included by mosaic.cpp alone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/Geometry.h"
#include "framework/Operator.h"
#include "ops/filter/mosaic.h"

namespace fxx::op_mosaic {
namespace {

using Params = ops::Mosaic::Params;

// One axis of the grid: frame units (t, o0, o1), cells n, render units (tp, p0, p1), skip k.
struct Axis {
    float t = 0, tp = 0;
    int o0 = 0, o1 = 0, n = 0, p0 = 0, p1 = 0, k = 1;
    // Per cell: the first sample (render pixels from the grid's origin) and the number of samples.
    std::vector<std::int32_t> cells;
};

int roundAway(double v) { return int(std::lround(v)); }

// The grid rule for an extent a and a tile t: an even number of whole tiles, the rest split into
// partial cells at both ends.
void layOut(Axis& ax, float a) {
    float const t = ax.t;
    int g = roundAway(a / t);
    int const h = int(std::trunc(a - float(g) * t));
    ax.o0 = ax.o1 = 0;
    bool split = false;
    if (h > 0) {
        if (g % 2 == 0) {
            ax.o0 = h / 2;
            ax.o1 = ax.o0 + (h % 2);
        } else {
            g -= 1;
            split = true;
        }
    } else if (h == 0) {
        if (g > 0 && g % 2 != 0) {
            g -= 1;
            split = true;
        }
    } else {
        g -= g % 2 != 0 ? 1 : 2;
        split = true;
    }
    if (split) {
        int const r = int(std::trunc(a - std::trunc(float(g) * t + 0.5f)));
        ax.o0 = r / 2;
        ax.o1 = ax.o0 + (r % 2 != 0 ? 1 : 0);
    }
    ax.n = std::max(g, 0) + (ax.o0 > 0) + (ax.o1 > 0);
}

// Moves the grid by `shift` frame pixels: the partial cells take up the part of a tile it moves.
void shiftBy(Axis& ax, int shift, float a) {
    if (shift == 0) return;
    int const m = int(std::trunc(std::fmod(float(shift), ax.t)));
    if (m == 0) return;
    float lead = float(ax.o0 + m), trail = float(ax.o1 - m);
    if (lead < 0) lead += std::trunc(ax.t);
    if (trail < 0) trail += std::trunc(ax.t);
    ax.o0 = int(std::trunc(std::fmod(lead, ax.t)));
    ax.o1 = int(std::trunc(std::fmod(trail, ax.t)));
    ax.n = roundAway((a - float(ax.o0 + ax.o1)) / ax.t) + (ax.o0 > 0) + (ax.o1 > 0);
}

// The samples of each cell along an axis of `extent` render pixels: the leading partial cell from
// the first pixel, the whole tiles each from its start, the trailing partial cell to the end.
void sampleCells(Axis& ax, int extent) {
    int const lead = ax.o0 > 0, trail = ax.o1 > 0;
    ax.cells.assign(std::size_t(2 * std::max(ax.n, 0)), 0);
    for (int c = 0; c < ax.n; ++c) {
        int first = 0, count = 0;
        if (lead && c == 0) {
            count = (ax.o0 + ax.k - 1) / ax.k;
        } else if (trail && c == ax.n - 1) {
            first = roundAway((float(c - lead) * ax.t + float(ax.o0)) / float(ax.k));
            count = extent - first;
        } else {
            float const u = float(c - lead) * ax.t, f = std::ceil(u) - u;
            first = roundAway((u + float(ax.o0)) / float(ax.k));
            count = int(std::ceil((ax.t - f) / float(ax.k)));
        }
        first = std::clamp(first, 0, std::max(extent - 1, 0));
        count = std::clamp(count, 0, extent - first);
        ax.cells[std::size_t(2 * c)] = first;
        ax.cells[std::size_t(2 * c + 1)] = count;
    }
}

// The cell of a render position v (from the grid's origin, extent e): the partial cells at the
// ends, else the grid centre plus whole tiles from the centre, held in the grid.
inline int cellOf(int v, int e, int p0, int p1, int centre, int gridCentre, float tp, int n) {
    if (v < p0) return 0;
    if (v >= e - p1) return n - 1;
    float const q = float(gridCentre) + float(v - centre) / tp;
    return std::clamp(int(std::min(q, float(n - 1))), 0, n - 1);
}

// Placement centres: the middle of the grid between its partial cells.
void centreOf(Axis const& a, int& centre, int& gridCentre) {
    int const lead = a.p0 > 0 ? 1 : 0, trail = a.p1 > 0 ? 1 : 0;
    int const whole = a.n - lead - trail;
    gridCentre = lead + whole / 2;
    centre = int(std::trunc(float(whole / 2) * a.tp)) + a.p0;
}

// The grid laid on a picture's box G for a render: its axes in frame and render units, laid out
// (layOut) but neither shifted nor sampled yet.
struct Grid {
    Axis x, y;
    float sx = 1, sy = 1;   // render scale
    float W = 0, H = 0;     // the box in frame units
    float sizeFactor = 0;
};

// The grid of the parameters over G; false when there is no tile (a skip of 0) or no picture.
bool gridOf(Params const& p, Operator::OutputContext const& o, Box const& G, Grid& grid) {
    Axis& x = grid.x;
    Axis& y = grid.y;
    float const sx = grid.sx = std::max(o.downsample.x, 1e-6f), sy = grid.sy = std::max(o.downsample.y, 1e-6f);
    float const sizeFactor = grid.sizeFactor = (p.size > 0 ? p.size + 3 : p.size) / 1000.0f * 0.54f;
    float const fx = std::max(sizeFactor * p.sizeXY.x / 100.0f, 1e-4f), fy = std::max(sizeFactor * p.sizeXY.y / 100.0f, 1e-4f);
    float const W = grid.W = float(G.width()) / sx, H = grid.H = float(G.height()) / sy;
    x.t = fx * W / std::max(o.pixelAspect, 1e-6f);
    y.t = fy * H;
    x.tp = x.t * sx;
    y.tp = y.t * sy;
    x.k = roundAway(1.0 / sx);
    y.k = roundAway(1.0 / sy);
    if (y.tp < 1) y.tp = 1, y.t = float(y.k);
    if (x.tp < 1) x.tp = 1, x.t = float(x.k);
    if (x.t <= 0 || y.t <= 0 || x.k <= 0 || y.k <= 0 || G.isEmpty()) return false;
    layOut(x, W);
    layOut(y, H);
    return true;
}

// The grid's cells in render pixels: one cell a pixel for tiles of one pixel, partial cells of at
// least a pixel where they exist.
void settle(Axis& a, float s, int extent) {
    if (a.tp == 1.0f) a.n = extent;
    a.n = std::max(a.n, 1);
    a.p0 = int(std::trunc(float(a.o0) * s));
    a.p1 = int(std::trunc(float(a.o1) * s));
    if (a.o0 > 0 && a.p0 == 0) a.p0 = 1;
    if (a.o1 > 0 && a.p1 == 0) a.p1 = 1;
    if (a.tp == 1.0f) a.o0 = a.o1 = a.p0 = a.p1 = 0;
}

// The grid moved by "shiftXY" (pixels of a 1920 x 1080 frame), settled and sampled.
void shiftAndSample(Grid& grid, Params const& p, Operator::OutputContext const& o, Box const& G) {
    int const shx = int(std::trunc(p.shiftXY.x * float(o.size.width) / (grid.sx * 1920.0f)));
    int const shy = int(std::trunc(p.shiftXY.y * float(o.size.height) / (grid.sy * 1080.0f)));
    shiftBy(grid.x, shx, grid.W);
    shiftBy(grid.y, shy, grid.H);
    settle(grid.x, grid.sx, G.width());
    settle(grid.y, grid.sy, G.height());
    sampleCells(grid.x, G.width());
    sampleCells(grid.y, G.height());
}

// The input rows (or columns) cell r of an axis samples, from the grid's origin `at`: its first
// and at least one on from it.
inline std::pair<int, int> sampled(Axis const& a, int r, int at) {
    int const first = at + a.cells[std::size_t(2 * r)];
    return {first, first + std::max(a.cells[std::size_t(2 * r + 1)], 1)};
}

// Reflects a position into [e0, e1): mirrored at each edge, then held inside.
inline int reflectInto(int v, int e0, int e1) {
    if (v < e0) v = 2 * e0 - v;
    if (v >= e1) v = 2 * (e1 - 1) - v;
    return std::clamp(v, e0, e1 - 1);
}

// The cells a cell moves across and down for the noise value v: o = range^2 v / 2 split into
// whole steps of range (down) and what is left (across, in tiles of the other axis). The
// quotient is taken from the exact remainder and rounded, so both engines get the same steps.
inline std::pair<int, int> cellMove(float v, float range, float across) {
    float const off = range * range * v * 0.5f;
    float const rest = std::fmod(off, range);
    float const down = std::round((off - rest) / range);
    return {int(std::lround(rest * across)), int(down)};
}

// The noise pixel of cell q of an axis of `cells` over a map of `extent` pixels, measured from the
// map's origin: the cells laid on the map's centre, one pixel a cell, or the cell scaled by `ms`
// to the map (`scaled`, more cells than pixels); held inside the map.
inline int noisePixel(int q, float ms, bool scaled, int extent, int cells) {
    int const np = (scaled ? int(std::trunc(float(q) * ms)) : q) + extent / 2 - cells / 2;
    return reflectInto(np, 0, extent);
}

// The noise pixels [first, last) an axis' cells read, from `origin`, widened to whole lanes of
// `lane` pixels from it (the noise rows' lanes, so each pixel is made as in the whole map).
inline std::pair<int, int> noiseSpan(int origin, int extent, float ms, bool scaled, int cells, int lane) {
    int lo = extent, hi = 0;
    for (int q = 0; q < cells; ++q) {
        int const v = noisePixel(q, ms, scaled, extent, cells);
        lo = std::min(lo, v), hi = std::max(hi, v + 1);
    }
    lo = lo / lane * lane, hi = std::min((hi + lane - 1) / lane * lane, extent);
    return {origin + lo, origin + hi};
}

// The part of the picture's box G the means of the cells showing over `out` read (the grid shifted
// and sampled): each such cell's first row and column and those it counts on from it, held in G as
// the means hold them. Within this box the means read the same pixels as within G: it reaches an
// edge of G wherever a read was held at that edge.
Box cellReads(Grid const& grid, Box const& G, Box const& out) {
    Box const shows = out.intersect(G);
    if (shows.isEmpty()) return G;
    auto span = [](Axis const& a, int origin, int extent, int from, int to) {
        int centre = 0, gridCentre = 0;
        centreOf(a, centre, gridCentre);
        std::vector<char> shown(std::size_t(std::max(a.n, 0)), 0);
        for (int v = from; v < to; ++v)
            shown[std::size_t(cellOf(v - origin, extent, a.p0, a.p1, centre, gridCentre, a.tp, a.n))] = 1;
        int const end = origin + extent;
        int lo = end, hi = origin;
        for (int c = 0; c < a.n; ++c) {
            if (!shown[std::size_t(c)]) continue;
            int const first = origin + a.cells[std::size_t(2 * c)], count = std::max(a.cells[std::size_t(2 * c + 1)], 1);
            int const at = std::clamp(first, origin, end - 1);
            lo = std::min(lo, at);
            hi = std::max({hi, std::min(at + count, end), std::clamp(first + count - 1, origin, end - 1) + 1});
        }
        return lo < hi ? std::pair{lo, hi} : std::pair{origin, end};
    };
    auto const [x0, x1] = span(grid.x, G.x0, G.width(), shows.x0, shows.x1);
    auto const [y0, y1] = span(grid.y, G.y0, G.height(), shows.y0, shows.y1);
    return Box(x0, y0, x1, y1);
}

}  // namespace
}  // namespace fxx::op_mosaic
