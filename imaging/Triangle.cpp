#include "imaging/Triangle.h"

#include "core/Exception.h"

namespace fxx {

namespace {

Triangle::Edge makeEdge(Triangle::Gradients const& g, Triangle::Vertex const& t, Triangle::Vertex const& b, int ti) {
    Triangle::Edge e;
    e.y = std::ceil(double(t.y));
    e.height = std::ceil(double(b.y)) - e.y;
    float const p = float(e.y - t.y);
    e.xStep = (b.x - t.x) / (b.y - t.y);
    e.x = p * e.xStep + t.x;
    for (int c = 0; c < 3; ++c) {
        e.q[c] = g.q[ti][c] + p * g.dy[c] + (e.x - t.x) * g.dx[c];
        e.qStep[c] = e.xStep * g.dx[c] + g.dy[c];
    }
    return e;
}

}  // namespace

Triangle::Triangle(Image& image, Box const& clip) : image_(image), clip_(clip.intersect(image.dod)) {
    if (image.type != Image::kType_Host || !image.data || image.format != Image::kFormat_UInt8 ||
        Image::channelCount(image.channelMask) != 1)
        throw Exception("Triangle: the target must be a one-channel 8-bit host image");
}

bool Triangle::setup(Vertex const (&v)[3], Setup& s) {
    for (Vertex const& p : v)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    float const area = (v[0].y - v[2].y) * (v[1].x - v[2].x) - (v[0].x - v[2].x) * (v[1].y - v[2].y);
    if (area == 0.0f || !std::isfinite(area)) return false;  // collinear: no plane to interpolate over

    float const d = 1.0f / area;
    Gradients& g = s.g;
    for (int i = 0; i < 3; ++i) {
        g.q[i][0] = 1.0f;
        g.q[i][1] = v[i].value;
        g.q[i][2] = v[i].value2;
    }
    for (int c = 0; c < 3; ++c) {
        float const q0 = g.q[0][c], q1 = g.q[1][c], q2 = g.q[2][c];
        g.dx[c] = d * ((q1 - q2) * (v[0].y - v[2].y) - (q0 - q2) * (v[1].y - v[2].y));
        g.dy[c] = -d * ((q1 - q2) * (v[0].x - v[2].x) - (q0 - q2) * (v[1].x - v[2].x));
        // A sliver thin enough to overflow the slopes would hand its pixels NaN or infinite values.
        if (!std::isfinite(g.dx[c]) || !std::isfinite(g.dy[c])) return false;
    }

    // Top, middle, bottom by y, and the codes that put the middle vertex on the left when the
    // middle code is at least the bottom code (the vertices' winding decides the sides).
    float const y0 = v[0].y, y1 = v[1].y, y2 = v[2].y;
    int top, middle, bottom, middleCode, bottomCode;
    if (y0 < y1) {
        if (y2 < y0) {
            top = 2, middle = 0, bottom = 1, middleCode = 0, bottomCode = 1;
        } else if (y1 < y2) {
            top = 0, middle = 1, bottom = 2, middleCode = 1, bottomCode = 2;
        } else {
            top = 0, middle = 2, bottom = 1, middleCode = 2, bottomCode = 1;
        }
    } else {
        if (y2 < y1) {
            top = 2, middle = 1, bottom = 0, middleCode = 1, bottomCode = 0;
        } else if (y0 < y2) {
            top = 1, middle = 0, bottom = 2, middleCode = 3, bottomCode = 2;
        } else {
            top = 1, middle = 2, bottom = 0, middleCode = 2, bottomCode = 3;
        }
    }
    s.middleLeft = middleCode >= bottomCode;
    s.longEdge = makeEdge(g, v[top], v[bottom], top);
    s.upper = makeEdge(g, v[top], v[middle], top);
    s.lower = makeEdge(g, v[middle], v[bottom], middle);
    return true;
}

}  // namespace fxx
