#pragma once
// A floating-point scanline rasteriser of triangles and quadrilaterals into a one-channel 8-bit
// host image, with a value interpolated linearly (through a divisor channel, fixed at 1 here)
// across the shape. Edges are sub-pixel exact: pixel centres lie on integer coordinates, and a
// pixel is covered when ceil(left x) <= x < ceil(right x) and ceil(top y) <= y < ceil(bottom y),
// so triangles that share an edge cover each pixel once. Scanlines of each half of a triangle run
// in parallel bands; each half (and each triangle of a quad) finishes before the next starts.
//
// The pixel operation receives the pixel's byte and the interpolated value; the default combines
// them as a screen with a maximum (Triangle::screen). Degenerate triangles (collinear vertices,
// coordinates that are not finite, slopes that overflow) draw nothing. Not for use from two threads
// at once.
//
// fxx::renderTriangle is the same scan conversion into any image with a pixel operation of the
// caller's, op(x, y, value, value2), called once for each covered pixel inside the clip (and the
// image's data box); a triangle's pixels are all done when it returns. fxx::renderTriangleSpans
// hands the same pixels on a row at a time, and fxx::renderTriangleRuns the same with each pixel's
// value. Only corners in clockwise
// order on the screen (y down) cover pixels: the other winding gives every span empty.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Geometry.h"
#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/Threads.h"

namespace fxx {

class Triangle {
public:
    struct Vertex {
        float x, y;    // pixel coordinates
        float value;   // the interpolated quantity
        float value2;  // interpolated along with it, read by no pixel operation here
    };

    // Refuses (Exception) a target that is not a one-channel 8-bit host image. The clip is cut to
    // the image's data box.
    Triangle(Image& image, Box const& clip);

    void render(Vertex const (&v)[3]) { render(v, screen); }
    // Triangles (0, 1, 2) then (2, 3, 0).
    void quad(Vertex const (&v)[4]) { quad(v, screen); }

    template <class Op>
    void render(Vertex const (&v)[3], Op op);
    template <class Op>
    void quad(Vertex const (&v)[4], Op op) {
        render({v[0], v[1], v[2]}, op);
        render({v[2], v[3], v[0]}, op);
    }

    // r = max(max(a, d), a + d - a d) with d = byte / 255, then 0 below 0, 255 above 1, else
    // truncation of r 255 + 0.5. A NaN value leaves the byte as it is.
    static void screen(std::uint8_t& byte, float a) {
        float const d = byte / 255.0f;
        float const r = std::max(std::max(a, d), a + d - a * d);
        if (r < 0.0f)
            byte = 0;
        else if (r > 1.0f)
            byte = 255;
        else if (r == r)
            byte = std::uint8_t(r * 255.0f + 0.5f);
    }

    // Per-vertex channels (divisor 1, value x divisor, value2 x divisor) and their slopes over the
    // triangle's plane.
    struct Gradients {
        float q[3][3];  // q[vertex][channel]
        float dx[3], dy[3];
    };
    // One edge from a top to a bottom vertex, as its first scanline's state; a scanline's state is
    // recomputed from these start values.
    struct Edge {
        float x, xStep;
        double y;       // ceil(top.y): the first scanline
        double height;  // ceil(bottom.y) - y
        float q[3], qStep[3];
    };
    // Edges top->bottom (long), top->middle and middle->bottom, and on which side the middle
    // vertex lies; false when the triangle draws nothing.
    struct Setup {
        Gradients g;
        Edge longEdge, upper, lower;
        bool middleLeft;
    };
    static bool setup(Vertex const (&v)[3], Setup& s);

private:
    Image& image_;
    Box clip_;
};

namespace detail {

// Where scanline i of an edge pair starts inside the clip: the channels at its first pixel x0 (stepped
// there one pixel at a time, as an unclipped scanline would) and its end x1; false where it visits
// no pixel.
inline bool scanStart(Box const& clip, Triangle::Gradients const& g, Triangle::Edge const& l, Triangle::Edge const& r,
                      double i, float (&q)[3], int& x0, int& x1) {
    float const fi = float(i);
    float const lx = l.x + fi * l.xStep, rx = r.x + fi * r.xStep;
    float const xs = std::ceil(lx), xe = std::ceil(rx);
    if (!(xs < float(clip.x1)) || !(xe >= float(clip.x0))) return false;
    for (int c = 0; c < 3; ++c) q[c] = l.q[c] + fi * l.qStep[c] + (xs - lx) * g.dx[c];
    double skip = double(clip.x0) - xs;
    if (skip > 0) {
        long long n = (long long)std::min(skip, 16777216.0);
        for (; n >= 8; n -= 8)
            for (int k = 0; k < 8; ++k)
                for (int c = 0; c < 3; ++c) q[c] += g.dx[c];
        for (; n > 0; --n)
            for (int c = 0; c < 3; ++c) q[c] += g.dx[c];
    }
    x0 = skip > 0 ? clip.x0 : int(xs);
    x1 = xe < float(clip.x1) ? int(xe) : clip.x1;
    return true;
}

template <class Op>
void scanline(Box const& clip, int y, Triangle::Gradients const& g, Triangle::Edge const& l, Triangle::Edge const& r,
              double i, Op& op) {
    float q[3];
    int x0 = 0, x1 = 0;
    if (!scanStart(clip, g, l, r, i, q, x0, x1)) return;
    for (int x = x0; x < x1; ++x) {
        op(x, y, q[1] / q[0], q[2] / q[0]);
        for (int c = 0; c < 3; ++c) q[c] += g.dx[c];
    }
}

// Scanline i's first value at every pixel it visits, made as scanline makes it, handed on as one
// run: op(y, x0, x1, value) with value[x - x0] the value of pixel x.
template <class RunOp>
void scanRun(Box const& clip, int y, Triangle::Gradients const& g, Triangle::Edge const& l, Triangle::Edge const& r,
             double i, RunOp& op) {
    float q[3];
    int x0 = 0, x1 = 0;
    if (!scanStart(clip, g, l, r, i, q, x0, x1) || !(x0 < x1)) return;
    thread_local std::vector<float> divisors, values;
    std::size_t const n = std::size_t(x1 - x0);
    divisors.resize(n), values.resize(n);
    float* const d = divisors.data();
    float* const v = values.data();
    // The channels' sums in order, one pixel after another; the quotients apart, which the
    // compiler may take several at once (each the same correctly rounded division).
    for (std::size_t k = 0; k < n; ++k) {
        d[k] = q[0], v[k] = q[1];
        for (int c = 0; c < 3; ++c) q[c] += g.dx[c];
    }
    for (std::size_t k = 0; k < n; ++k) v[k] = v[k] / d[k];
    op(y, x0, x1, static_cast<float const*>(v));
}

// Scanlines i = 0 ... counted.height - 1 at row counted.y + i; only rows inside the clip are
// visited (the others draw nothing), split into parallel bands.
// The scanlines of an edge pair inside the clip: i = first ... first + rows - 1 at rows y0 ...;
// false where there are none.
inline bool halfRows(Box const& clip, Triangle::Edge const& counted, double& first, int& rows, int& y0) {
    first = std::max(0.0, double(clip.y0) - counted.y);
    double const end = std::min(counted.height, double(clip.y1) - counted.y);
    if (!(first < end)) return false;
    rows = int(end - first);
    y0 = int(counted.y + first);
    return true;
}

template <class Op>
void half(Box const& clip, Triangle::Gradients const& g, Triangle::Edge const& left, Triangle::Edge const& right,
          Triangle::Edge const& counted, Op& op) {
    double first = 0;
    int rows = 0, y0 = 0;
    if (!halfRows(clip, counted, first, rows, y0)) return;
    Parallel::forEachRow(
        0, rows, [&](int k) { scanline(clip, y0 + k, g, left, right, first + k, op); }, imaging::parallelWorkers());
}

// The covered pixels x0 <= x < x1 of scanline i of an edge pair inside the clip, as scanline visits
// them; false where it visits none.
inline bool spanOf(Box const& clip, Triangle::Edge const& l, Triangle::Edge const& r, double i, int& x0, int& x1) {
    float const fi = float(i);
    float const lx = l.x + fi * l.xStep, rx = r.x + fi * r.xStep;
    float const xs = std::ceil(lx), xe = std::ceil(rx);
    if (!(xs < float(clip.x1)) || !(xe >= float(clip.x0))) return false;
    x0 = double(clip.x0) - xs > 0 ? clip.x0 : int(xs);
    x1 = xe < float(clip.x1) ? int(xe) : clip.x1;
    return true;
}

// The rows of one half as half visits them, each as its span: op(y, x0, x1).
template <class SpanOp>
void halfSpans(Box const& clip, Triangle::Edge const& left, Triangle::Edge const& right, Triangle::Edge const& counted,
               SpanOp& op) {
    double first = 0;
    int rows = 0, y0 = 0;
    if (!halfRows(clip, counted, first, rows, y0)) return;
    Parallel::forEachRow(
        0, rows,
        [&](int k) {
            int x0 = 0, x1 = 0;
            if (spanOf(clip, left, right, first + k, x0, x1) && x0 < x1) op(y0 + k, x0, x1);
        },
        imaging::parallelWorkers());
}

// The rows of one half as half visits them, each as one run of its values: op(y, x0, x1, value).
template <class RunOp>
void halfRuns(Box const& clip, Triangle::Gradients const& g, Triangle::Edge const& left, Triangle::Edge const& right,
              Triangle::Edge const& counted, RunOp& op) {
    double first = 0;
    int rows = 0, y0 = 0;
    if (!halfRows(clip, counted, first, rows, y0)) return;
    Parallel::forEachRow(
        0, rows, [&](int k) { scanRun(clip, y0 + k, g, left, right, first + k, op); }, imaging::parallelWorkers());
}

// The two halves of a set-up triangle in turn, half(left, right, counted): the upper one, then the
// lower, along which the long edge continues below the middle vertex.
template <class Half>
void eachHalf(Triangle::Setup& s, Half const& half) {
    if (s.middleLeft)
        half(s.upper, s.longEdge, s.upper);
    else
        half(s.longEdge, s.upper, s.upper);
    Triangle::Edge& e = s.longEdge;
    float const h = float(s.upper.height);
    e.x += h * e.xStep;
    e.y += s.upper.height;
    for (int c = 0; c < 3; ++c) e.q[c] += h * e.qStep[c];
    if (s.middleLeft)
        half(s.lower, e, s.lower);
    else
        half(e, s.lower, s.lower);
}

}  // namespace detail

// The scan conversion with the pixel operation op(x, y, value, value2); see the top of the file.
template <class Op>
void renderTriangle(Box const& clip, Triangle::Vertex const (&v)[3], Op op) {
    Triangle::Setup s;
    if (clip.isEmpty() || !Triangle::setup(v, s)) return;
    detail::eachHalf(s, [&](Triangle::Edge const& left, Triangle::Edge const& right, Triangle::Edge const& counted) {
        detail::half(clip, s.g, left, right, counted, op);
    });
}

// The same scan conversion a span at a time, for pixel operations that take no interpolated value:
// op(y, x0, x1) for the covered pixels x0 <= x < x1 of row y, the pixels renderTriangle visits,
// rows in parallel bands as there.
template <class SpanOp>
void renderTriangleSpans(Box const& clip, Triangle::Vertex const (&v)[3], SpanOp op) {
    Triangle::Setup s;
    if (clip.isEmpty() || !Triangle::setup(v, s)) return;
    detail::eachHalf(s, [&](Triangle::Edge const& left, Triangle::Edge const& right, Triangle::Edge const& counted) {
        detail::halfSpans(clip, left, right, counted, op);
    });
}

// The same scan conversion a row at a time with the first value: op(y, x0, x1, value) for the
// covered pixels x0 <= x < x1 of row y, value[x - x0] the value renderTriangle hands pixel x (the
// same bits), rows in parallel bands as there.
template <class RunOp>
void renderTriangleRuns(Box const& clip, Triangle::Vertex const (&v)[3], RunOp op) {
    Triangle::Setup s;
    if (clip.isEmpty() || !Triangle::setup(v, s)) return;
    detail::eachHalf(s, [&](Triangle::Edge const& left, Triangle::Edge const& right, Triangle::Edge const& counted) {
        detail::halfRuns(clip, s.g, left, right, counted, op);
    });
}

// Into a target image: only pixels inside both the clip and the image's data box are visited.
template <class Op>
void renderTriangle(Image const& target, Box const& clip, Triangle::Vertex const (&v)[3], Op op) {
    renderTriangle(clip.intersect(target.dod), v, op);
}

template <class RunOp>
void renderTriangleRuns(Image const& target, Box const& clip, Triangle::Vertex const (&v)[3], RunOp op) {
    renderTriangleRuns(clip.intersect(target.dod), v, op);
}

template <class SpanOp>
void renderTriangleSpans(Image const& target, Box const& clip, Triangle::Vertex const (&v)[3], SpanOp op) {
    renderTriangleSpans(clip.intersect(target.dod), v, op);
}

template <class Op>
void Triangle::render(Vertex const (&v)[3], Op op) {
    Image& image = image_;
    renderTriangle(clip_, v, [&image, &op](int x, int y, float value, float) { op(*image.pixel(x, y), value); });
}

}  // namespace fxx
