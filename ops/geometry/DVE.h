#pragma once
// The geometry of the 3-D layer transform ("dve" and "dveV2", ops/geometry/dve.cpp): the corner pin
// W, the placement T of the layer in a 3-D space whose z = 0 plane is the frame (x right, y down, z
// away from the viewer, pixels), the camera that looks at it, and the input region a transformed
// output region reads. Header-only: building blocks outside the warp effects (the keyer) ask a
// "dve" child's region through calcROI without linking the warp effects.
//
// Matrices act on column vectors (core/Matrix.h); every product below is read right to left, the
// rightmost matrix acting on a point first. The model is computed in double precision and handed
// out as float matrices where an interface asks for them.
//
// Parameters (read through TransformContext, prefixed by its prefix; a point read from a number
// repeats it, a number read from a point takes x, an absent value reads 0):
//   "cp1".."cp4"  corner pins, fractions of the input box about its centre (sample time)
//   "position"    layer offset, fractions of the frame (sample time); "positionZ" percent of W (current)
//   "scale"       percent: a pair (layout 1) or one number times the pair "scaleXY" (layout 2)
//   "shear"       degrees; "anchor" percent of the frame about its centre; "anchorZ" percent of W
//   "tumble", "spin", "rotate"  degrees about x, y and z (all sample time)
//   "transform.order"  0: turn about the anchor, then move; 1: move, then turn about the centre
//   "mode", "transform", "surface"  tracking, only for hosts with HostCap::Bit25
//   "cameraPos", "cameraZ"  the camera, at ((cx + 0.5) W, (cy + 0.5) H, -cz / 100 W) (current time)
//
// T, first step first: (order 1: + P), + A, - O, x * par, scale, shear, tumble, spin, rotate, x / par,
// + O, (order 0: + P), then the tracking matrix in pixel space. O is the frame centre, P the
// position in pixels, A minus the anchor in pixels, par the pixel aspect. A scale of exactly 0 is
// the float epsilon, so T stays invertible. An unbounded input box makes T and W the identity.
//
// Output pixel (x, y) reads the input where the camera ray through (x, y, 0) meets the layer plane
// (through T (W/2, H/2, 0), normal R (0, 0, 1)), mapped back through W^-1 T^-1. The ray is cast
// unnormalised: the hit point is the same, and a layer in the frame's plane is hit at (x, y, 0)
// exactly, so a whole-pixel move reads whole pixels. No hit (parallel, or behind the camera): no
// input position.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "core/Matrix.h"
#include "framework/Caps.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "imaging/EdgeMode.h"
#include "imaging/ResampleFilter.h"

namespace fxx::DVE {

// The reach of Catmull-Rom, the filter at rest, beyond a point between pixels (parents that place
// a picture by a plain move count with it).
inline constexpr int kFilterReach = 2;

// The tracking modes, in the "mode" menu's order.
inline StringList const& modeItems() {
    static StringList const items{String("Match Move"), String("Stabilize"), String("Insert")};
    return items;
}

// Where the transform reads its parameters: a render's input context or, without one, a UI update
// context; the frame and the input's box.
struct TransformContext {
    Operator::InputContext const* input = nullptr;
    UiDefinition::UpdateContext const* update = nullptr;
    float width = 0, height = 0;  // the frame
    float pixelAspect = 1;
    int orientation = 0;  // 1: rows counted from the bottom
    ID prefix;
    int scaleLayout = 1;
    // The input's domain; empty: asked of the context (getDOD of "input").
    Box inputBox;
};

inline TransformContext contextFor(Operator::InputContext const& in, Operator::OutputContext const& out, int layout,
                                   Box const& inputBox = Box()) {
    TransformContext c;
    c.input = &in;
    c.width = float(out.size.width);
    c.height = float(out.size.height);
    c.pixelAspect = out.pixelAspect;
    c.orientation = out.rowOrder;
    c.scaleLayout = layout;
    c.inputBox = inputBox;
    return c;
}

inline Value readParam(TransformContext const& c, char const* id, double time = kCurrentTime) {
    ID const full = c.prefix.empty() ? ID(id) : ID(String(c.prefix) + "." + id);
    if (c.input) return c.input->getParam(full, time);
    if (c.update) return c.update->getValue(full, time);
    return Value();
}

namespace detail {

inline double number(Value const& v) {
    switch (v.type()) {
    case Value::kType_Float: return double(v.toFloat());
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt: return v.toDouble();
    case Value::kType_Point: return double(v.toPoint().x);
    default: return 0.0;
    }
}

inline Point2D point(Value const& v) {
    if (v.type() == Value::kType_Point) return v.toPoint();
    float const n = float(number(v));
    return Point2D{n, n};
}

// A 4x4 matrix in double precision acting on column vectors: a[row][column].
struct M4 {
    double a[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    M4 operator*(M4 const& r) const {
        M4 o;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += a[i][k] * r.a[k][j];
                o.a[i][j] = s;
            }
        return o;
    }
    // This matrix followed by nothing else: step acts on points first.
    M4& then(M4 const& step) { return *this = *this * step; }

    static M4 translation(double x, double y, double z) {
        M4 m;
        m.a[0][3] = x, m.a[1][3] = y, m.a[2][3] = z;
        return m;
    }
    static M4 scaling(double x, double y, double z) {
        M4 m;
        m.a[0][0] = x, m.a[1][1] = y, m.a[2][2] = z;
        return m;
    }
    // About z, y (spin) and x (tumble), with the signs of core/Matrix.h.
    static M4 aboutZ(double t) {
        M4 m;
        m.a[0][0] = std::cos(t), m.a[0][1] = -std::sin(t), m.a[1][0] = std::sin(t), m.a[1][1] = std::cos(t);
        return m;
    }
    static M4 aboutY(double t) {
        M4 m;
        m.a[0][0] = std::cos(t), m.a[0][2] = std::sin(t), m.a[2][0] = -std::sin(t), m.a[2][2] = std::cos(t);
        return m;
    }
    static M4 aboutX(double t) {
        M4 m;
        m.a[1][1] = std::cos(t), m.a[1][2] = -std::sin(t), m.a[2][1] = std::sin(t), m.a[2][2] = std::cos(t);
        return m;
    }
    static M4 shearing(double tx, double ty) {
        M4 m;
        m.a[0][1] = tx, m.a[1][0] = ty;
        return m;
    }
    static M4 of(Matrix const& f) {
        M4 m;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) m.a[i][j] = double(f.at(i, j));
        return m;
    }
    Matrix toMatrix() const {
        Matrix f;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) f.m[4 * j + i] = float(a[i][j]);
        return f;
    }
    bool isIdentity() const {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (a[i][j] != (i == j ? 1.0 : 0.0)) return false;
        return true;
    }

    // The inverse (Gauss-Jordan, partial pivoting), the identity when singular.
    M4 inverse() const {
        double m[4][8];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) m[i][j] = a[i][j], m[i][j + 4] = i == j ? 1.0 : 0.0;
        for (int c = 0; c < 4; ++c) {
            int p = c;
            for (int r = c + 1; r < 4; ++r)
                if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
            if (m[p][c] == 0) return M4();
            if (p != c)
                for (int j = 0; j < 8; ++j) std::swap(m[p][j], m[c][j]);
            double const d = m[c][c];
            for (int j = 0; j < 8; ++j) m[c][j] /= d;
            for (int r = 0; r < 4; ++r) {
                if (r == c || m[r][c] == 0) continue;
                double const f = m[r][c];
                for (int j = 0; j < 8; ++j) m[r][j] -= f * m[c][j];
            }
        }
        M4 o;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) o.a[i][j] = m[i][j + 4];
        return o;
    }

    // The point (x, y, z, 1) mapped, before the division: out[0..3].
    void apply(double x, double y, double z, double out[4]) const {
        for (int i = 0; i < 4; ++i) out[i] = a[i][0] * x + a[i][1] * y + a[i][2] * z + a[i][3];
    }
};

// The projective map of the plane taking src[k] to dst[k] (k = 0..3), as a 4x4 matrix leaving z
// alone; the identity when the corners coincide or the system is singular.
inline M4 cornerPin(double const src[4][2], double const dst[4][2]) {
    bool same = true;
    for (int k = 0; k < 4; ++k) same = same && src[k][0] == dst[k][0] && src[k][1] == dst[k][1];
    if (same) return M4();
    // h = (a b c d e f g h), x' = (a x + b y + c) / (g x + h y + 1), y' = (d x + e y + f) / (...).
    double m[8][9];
    for (int k = 0; k < 4; ++k) {
        double const x = src[k][0], y = src[k][1], u = dst[k][0], v = dst[k][1];
        double const r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        double const r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(r0, r0 + 9, m[2 * k]);
        std::copy(r1, r1 + 9, m[2 * k + 1]);
    }
    for (int c = 0; c < 8; ++c) {
        int p = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
        if (std::fabs(m[p][c]) < 1e-12) return M4();
        if (p != c)
            for (int j = 0; j < 9; ++j) std::swap(m[p][j], m[c][j]);
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            double const f = m[r][c] / m[c][c];
            for (int j = c; j < 9; ++j) m[r][j] -= f * m[c][j];
        }
    }
    double h[8];
    for (int k = 0; k < 8; ++k) h[k] = m[k][8] / m[k][k];
    M4 w;
    w.a[0][0] = h[0], w.a[0][1] = h[1], w.a[0][3] = h[2];
    w.a[1][0] = h[3], w.a[1][1] = h[4], w.a[1][3] = h[5];
    w.a[3][0] = h[6], w.a[3][1] = h[7], w.a[3][3] = 1;
    return w;
}

}  // namespace detail

// The transform of one time: T, W, their inverses, the layer normal R (0, 0, 1) and the map from
// the output back into the input, W^-1 T^-1.
struct Transform {
    detail::M4 T, W, R, back;
    double normal[3] = {0, 0, 1};
    bool unbounded = false;  // the input box was unbounded: T = W = identity
};

// The input's domain as the context knows it: getDOD of "input", or the frame.
inline Box domainOf(TransformContext const& c) {
    if (!c.inputBox.isEmpty()) return c.inputBox;
    Box b;
    if (c.input) b = c.input->getDOD(kit::kInputId);
    else if (c.update) b = c.update->getDOD(kit::kInputId);
    if (b.isEmpty()) b = Box(0, 0, std::int32_t(c.width), std::int32_t(c.height));
    return b;
}

// Builds the transform at `time` (the sample time; "positionZ" and "transform.order" are read at
// the current time). Without a host, or for a host without HostCap::Bit25, there is no tracking.
inline Transform build(TransformContext const& c, Host const* host, double time = kCurrentTime) {
    using detail::M4;
    Transform t;
    double const W = c.width, H = c.height;
    double const a = H != 0 ? W / H : 1.0;
    Point2D cp[4];
    for (int k = 0; k < 4; ++k) {
        char const id[4] = {'c', 'p', char('1' + k), 0};
        cp[k] = detail::point(readParam(c, id, time));
    }
    M4 track;
    if (hostHas(host, HostCap::Bit25)) {
        std::int32_t mode = 0;
        if (c.input) {
            mode = c.input->getEnum(c.prefix.empty() ? ID("mode") : ID(String(c.prefix) + ".mode"), modeItems());
        } else if (c.update) {
            mode = ParamHelper::getEnum(readParam(c, "mode"), modeItems());
        }
        if (mode == 2) {
            // No value type carries a tracked surface here: the unit square's corners stand in.
            Point2D const unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k = 0; k < 4; ++k) cp[k] = Point2D{float(unit[k].x / (a * c.pixelAspect)), unit[k].y};
        } else {
            Value const m = readParam(c, "transform", time);
            M4 const given = m.type() == Value::kType_Matrix ? M4::of(m.toMatrix()) : M4();
            track = mode == 1 ? given.inverse() : given;
        }
    }
    Point2D const pos = detail::point(readParam(c, "position", time));
    double const pz = detail::number(readParam(c, "positionZ"));
    double sx = 0, sy = 0;
    if (c.scaleLayout == 1) {
        Point2D const s = detail::point(readParam(c, "scale", time));
        sx = s.x / 100.0, sy = s.y / 100.0;
    } else if (c.scaleLayout == 2) {
        double const s = detail::number(readParam(c, "scale", time));
        Point2D const xy = detail::point(readParam(c, "scaleXY", time));
        sx = s / 100.0 * xy.x / 100.0, sy = s / 100.0 * xy.y / 100.0;
    }
    Point2D const shear = detail::point(readParam(c, "shear", time));
    Point2D const anchor = detail::point(readParam(c, "anchor", time));
    double const az = detail::number(readParam(c, "anchorZ", time));
    double const tumble = detail::number(readParam(c, "tumble", time));
    double const spin = detail::number(readParam(c, "spin", time));
    double const rotate = detail::number(readParam(c, "rotate", time));

    Box const box = domainOf(c);
    if (box.isInfinite()) {
        t.unbounded = true;
        return t;
    }
    double const x0 = box.x0, y0 = box.y0, w = double(box.x1) - box.x0, h = double(box.y1) - box.y0;
    double const src[4][2] = {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
    double dst[4][2];
    for (int k = 0; k < 4; ++k) dst[k][0] = (cp[k].x + 0.5) * w + x0, dst[k][1] = (cp[k].y + 0.5) * h + y0;
    t.W = detail::cornerPin(src, dst);

    double const pi = double(3.1415927f);
    double const par = c.pixelAspect;
    // Offsets in float, as a float matrix would hold them: a move that is whole in float stays whole.
    float const fw = c.width, fh = c.height;
    double const Ax = -anchor.x / 100.0f * fw, Az = -float(az) / 100.0f * fw;
    double Ay = -anchor.y / 100.0f * fh;
    float constexpr kEpsilon = 1.1920929e-7f;
    if (sx == 0) sx = kEpsilon;
    if (sy == 0) sy = kEpsilon;
    if (c.orientation == 1) Ay = -Ay, sy = -sy;
    double const Px = pos.x * fw, Py = pos.y * fh, Pz = float(pz) * 0.01f * fw;
    std::int32_t const order = readParam(c, "transform.order").toInt();

    M4 T;
    if (!track.isIdentity()) {
        // The tracking matrix works on frame fractions with x scaled by the aspect.
        T.then(M4::translation(W / 2, H / 2, 0)).then(M4::scaling(W / a, H, 1)).then(track);
        T.then(M4::scaling(a / W, 1 / H, 1)).then(M4::translation(-W / 2, -H / 2, 0));
    }
    if (order == 0) T.then(M4::translation(Px, Py, Pz));
    M4 const R = M4::aboutZ(rotate * pi / 180) * M4::aboutY(spin * pi / 180) * M4::aboutX(tumble * pi / 180);
    T.then(M4::translation(W / 2, H / 2, 0)).then(M4::scaling(1 / par, 1, 1)).then(R);
    T.then(M4::shearing(std::tan(shear.x * pi / -180), std::tan(shear.y * pi / -180)));
    T.then(M4::scaling(sx, sy, 1)).then(M4::scaling(par, 1, 1)).then(M4::translation(-W / 2, -H / 2, 0));
    T.then(M4::translation(Ax, Ay, Az));
    if (order == 1) T.then(M4::translation(Px, Py, Pz));
    t.T = T;
    t.R = R;
    double n[4];
    R.apply(0, 0, 1, n);
    t.normal[0] = n[0], t.normal[1] = n[1], t.normal[2] = n[2];
    t.back = t.W.inverse() * T.inverse();
    return t;
}

// The interface of the transform in float matrices: T^-1 returned, T into `forward`, W into
// `warp` when given, the normal turned with the layer. An unbounded input box leaves all three as
// the caller set them and returns the identity.
inline Matrix buildTransform(TransformContext const& c, Host const* host, Point4D& normal, Matrix& forward,
                             Matrix* warp, double time) {
    Transform const t = build(c, host, time);
    if (t.unbounded) return Matrix();
    forward = t.T.toMatrix();
    if (warp) *warp = t.W.toMatrix();
    double n[4];
    t.R.apply(normal.x, normal.y, normal.z, n);
    normal = Point4D{float(n[0]), float(n[1]), float(n[2]), normal.w};
    return t.T.inverse().toMatrix();
}

// The camera and the layer plane of a render, and the map from output pixels into the input.
struct View {
    detail::M4 back;           // W^-1 T^-1
    double eye[3] = {0, 0, 0}; // camera
    double normal[3] = {0, 0, 1};
    double plane[3] = {0, 0, 0};  // p0 = T (W/2, H/2, 0)
    double c = 0;                 // (p0 - eye) . normal
    bool flat = false;            // the layer in the frame's plane: (x, y, 0) is its own hit

    // The input position of output pixel (x, y); false when the ray misses the layer.
    bool map(double x, double y, double& px, double& py) const {
        double X = x, Y = y, Z = 0;
        if (!flat) {
            double const ux = x - eye[0], uy = y - eye[1], uz = -eye[2];
            double const d = ux * normal[0] + uy * normal[1] + uz * normal[2];
            if (d == 0) return false;
            double const s = c / d;
            if (!(s > 0)) return false;
            X = eye[0] + ux * s, Y = eye[1] + uy * s, Z = eye[2] + uz * s;
        }
        double q[4];
        back.apply(X, Y, Z, q);
        if (q[3] != 1) {
            if (q[3] == 0) return false;
            q[0] /= q[3], q[1] /= q[3];
        }
        px = q[0], py = q[1];
        return std::isfinite(px) && std::isfinite(py);
    }
};

// The view of a transform with the camera at the current time.
inline View viewOf(TransformContext const& c, Transform const& t) {
    View v;
    v.back = t.back;
    Point2D const cam = detail::point(readParam(c, "cameraPos"));
    double const cz = detail::number(readParam(c, "cameraZ"));
    v.eye[0] = (cam.x + 0.5) * c.width, v.eye[1] = (cam.y + 0.5) * c.height, v.eye[2] = -cz / 100.0 * c.width;
    for (int k = 0; k < 3; ++k) v.normal[k] = t.normal[k];
    double p[4];
    t.T.apply(c.width / 2.0, c.height / 2.0, 0, p);
    for (int k = 0; k < 3; ++k) v.plane[k] = p[k] / p[3];
    v.c = (v.plane[0] - v.eye[0]) * v.normal[0] + (v.plane[1] - v.eye[1]) * v.normal[1] + (v.plane[2] - v.eye[2]) * v.normal[2];
    // A camera in front of a layer lying in the frame's plane sees (x, y, 0) itself.
    v.flat = v.normal[0] == 0 && v.normal[1] == 0 && v.normal[2] != 0 && v.plane[2] == 0 && v.eye[2] < 0;
    return v;
}

// The bounding box of a box under a matrix of points in the z = 0 plane (floor of the minima,
// ceiling of the maxima); infinite when a corner falls on or behind the projection plane.
inline Box boxUnder(detail::M4 const& m, Box const& box) {
    if (box.isEmpty()) return Box();
    if (box.isInfinite()) return box;
    double const xs[4] = {double(box.x0), double(box.x1), double(box.x1), double(box.x0)};
    double const ys[4] = {double(box.y0), double(box.y0), double(box.y1), double(box.y1)};
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    for (int k = 0; k < 4; ++k) {
        double q[4];
        m.apply(xs[k], ys[k], 0, q);
        if (!(q[3] > 0)) return Box::infiniteBox();
        double const px = q[0] / q[3], py = q[1] / q[3];
        if (!std::isfinite(px) || !std::isfinite(py)) return Box::infiniteBox();
        if (k == 0 || px < lo[0]) lo[0] = px;
        if (k == 0 || py < lo[1]) lo[1] = py;
        if (k == 0 || px > hi[0]) hi[0] = px;
        if (k == 0 || py > hi[1]) hi[1] = py;
    }
    auto clamp = [](double v) {
        return std::int32_t(std::clamp(v, double(Box::kInfiniteMin), double(Box::kInfiniteMax)));
    };
    return Box(clamp(std::floor(lo[0])), clamp(std::floor(lo[1])), clamp(std::ceil(hi[0])), clamp(std::ceil(hi[1])));
}

// ---- resampling: what the renderer's filter window reads ----

// The resampling filters in the "filter" menu's order, their names in the filter table.
inline char const* const kFilterNames[] = {"box", "triangle", "quadratic", "cubic", "catrom", "gaussian", "mitchell", "sinc"};
inline constexpr int kFilterCount = 8;
inline constexpr int kCatmullRom = 4;
inline constexpr int kMaxTaps = 20;

// A "filter" value as a menu position: anything off the menu is Catmull-Rom.
inline int filterIndex(Value const& v) {
    if (v.empty()) return kCatmullRom;
    std::int64_t const i = v.type() == Value::kType_Float || v.type() == Value::kType_Double ? std::int64_t(std::floor(v.toDouble()))
                                                                                               : std::int64_t(v.toInt());
    return i >= 0 && i < kFilterCount ? int(i) : kCatmullRom;
}

// An "edgeMode" value as a mode: above Wrap is Wrap, below Transparent Transparent.
inline EdgeMode edgeModeOf(Value const& v) {
    std::int32_t const i = v.empty() ? 0 : v.toInt();
    return EdgeMode(std::clamp(i, 0, 3));
}

// The filter of a render: its menu position, the divisor of the tap distances and the taps per
// axis. The window of a point p is the taps floor(p) - taps / 2 + 1 .. floor(p) + taps / 2, which
// holds every tap closer than the filter's support times its scale (taps = 2 ceil(support x
// scale), at most 20): centred on p whatever its sign or fraction, so no weight is left out on one
// side only.
struct Sampling {
    int filter = kCatmullRom;
    double scale[2] = {1, 1};
    int taps[2] = {4, 4};
};

// The divisor of the tap distance for a minification ratio r (input size over output size): the
// square root of r when the layer shrinks; 1 when it keeps its size or grows (widening the filter
// then would only blur the enlargement).
inline double filterScale(double r) { return r > 1 && std::isfinite(r) ? std::sqrt(r) : 1.0; }

inline Sampling samplingOf(int filter, Box const& inputBox, Box const& outputBox) {
    Sampling s;
    s.filter = filter >= 0 && filter < kFilterCount ? filter : kCatmullRom;
    // "Bilinear" reads bilinearly: the triangle one pixel wide, on both engines (a box of one pixel
    // would be a nearest read, one of two pixels would move a whole-pixel read by half).
    if (s.filter == 0) s.filter = 1;
    double const support = filt_find(kFilterNames[s.filter])->support;
    bool const sized = !inputBox.isEmpty() && !inputBox.isInfinite() && !outputBox.isEmpty() && !outputBox.isInfinite();
    for (int k = 0; k < 2; ++k) {
        double r = 1;
        if (sized) r = k == 0 ? double(inputBox.width()) / outputBox.width() : double(inputBox.height()) / outputBox.height();
        s.scale[k] = filterScale(r);
        s.taps[k] = 2 * std::clamp(int(std::ceil(support * s.scale[k])), 1, kMaxTaps / 2);
    }
    return s;
}

// How far from the sample point a filter's weight can be non-zero (in units of the scaled
// distance), and whether it is zero at that distance itself; 0 for filters that reach the window's
// ends. Both engines' shapes are counted ("Bilinear" is two pixels wide in the kernel).
struct Reach {
    double extent;
    bool zeroAtExtent;
};
inline Reach reachOf(int filter) {
    switch (filter) {
    case 0: return {1.0, false};
    case 1: return {1.0, true};
    case 2: return {1.5, true};
    case 3: return {2.0, true};
    case 4: return {1.0, true};  // clamped to [0, 1]: its outer lobes are zero
    case 5: return {1.25, true};  // cut at the support
    case 6: return {2.0, true};
    default: return {4.0, true};  // the sinc, cut at the support
    }
}

// The columns (or rows) [lo, hi] that points between p0 and p1 read with non-zero weight.
inline void tapRange(double p0, double p1, int taps, double scale, Reach reach, double& lo, double& hi) {
    lo = std::floor(p0) - taps / 2 + 1;
    hi = std::floor(p1) + taps / 2;
    if (reach.extent > 0) {
        double const e = reach.extent * scale;
        lo = std::max(lo, reach.zeroAtExtent ? std::floor(p0 - e) + 1 : std::ceil(p0 - e));
        hi = std::min(hi, reach.zeroAtExtent ? std::ceil(p1 + e) - 1 : std::floor(p1 + e));
    }
}

// The crop box: the input box less "left", "top", "right", "bottom" percent; empty when nothing is
// left.
inline Box cropBox(Box const& input, double left, double top, double right, double bottom) {
    if (input.isEmpty() || input.isInfinite()) return input;
    double const w = input.width(), h = input.height();
    auto at = [](double v) { return std::int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0)); };
    Box const b(input.x0 + at(left / 100 * w), input.y0 + at(top / 100 * h), input.x0 + at((1 - right / 100) * w),
                input.y0 + at((1 - bottom / 100) * h));
    return b.intersect(input);
}

// What output region `roi` reads of the input under the view, with the sampling, the edge box
// (the crop box) and the edge mode: the mapped region, within the filter window's non-zero taps;
// for edge modes other than Transparent, where those taps resolve inside the edge box.
inline Box readsOf(View const& v, Box const& roi, Sampling const& s, Box const& edgeBox, EdgeMode mode) {
    if (roi.isEmpty()) return Box();
    if (roi.isInfinite() || edgeBox.isEmpty()) return roi.isInfinite() ? edgeBox : Box();
    double const xs[4] = {double(roi.x0), double(roi.x1 - 1), double(roi.x1 - 1), double(roi.x0)};
    double const ys[4] = {double(roi.y0), double(roi.y0), double(roi.y1 - 1), double(roi.y1 - 1)};
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    bool bounded = true;
    for (int k = 0; k < 4 && bounded; ++k) {
        double p[2];
        // Every corner must see the layer with the map's denominator positive, so the whole
        // region does (both are linear over it).
        double q[4];
        if (!v.flat) {
            double const ux = xs[k] - v.eye[0], uy = ys[k] - v.eye[1], uz = -v.eye[2];
            double const d = ux * v.normal[0] + uy * v.normal[1] + uz * v.normal[2];
            if (d == 0 || !(v.c / d > 0)) bounded = false;
            if (!bounded) break;
            double const sc = v.c / d;
            v.back.apply(v.eye[0] + ux * sc, v.eye[1] + uy * sc, v.eye[2] + uz * sc, q);
        } else {
            v.back.apply(xs[k], ys[k], 0, q);
        }
        if (!(q[3] > 0)) bounded = false;
        if (!bounded || !v.map(xs[k], ys[k], p[0], p[1])) {
            bounded = false;
            break;
        }
        for (int a = 0; a < 2; ++a) {
            if (k == 0 || p[a] < lo[a]) lo[a] = p[a];
            if (k == 0 || p[a] > hi[a]) hi[a] = p[a];
        }
    }
    if (!bounded) return edgeBox;
    // Whole-pixel maps are exact on both engines and read exactly their taps. Others may differ by
    // rounding, and are asked kFilterReach further: a child computing the input over a region
    // (a recursive blur) may settle only a few pixels inside it.
    double const slack = v.back.a[3][0] == 0 && v.back.a[3][1] == 0 && v.back.a[0][1] == 0 && v.back.a[1][0] == 0 &&
                                 v.back.a[0][0] == 1 && v.back.a[1][1] == 1 && v.flat &&
                                 v.back.a[0][3] == std::floor(v.back.a[0][3]) && v.back.a[1][3] == std::floor(v.back.a[1][3])
                             ? 0.0
                             : 1e-2;
    Reach const reach = reachOf(s.filter);
    double range[2][2];
    for (int a = 0; a < 2; ++a) {
        tapRange(lo[a] - slack, hi[a] + slack, s.taps[a], s.scale[a], reach, range[a][0], range[a][1]);
        if (slack != 0) range[a][0] -= kFilterReach, range[a][1] += kFilterReach;
    }
    double const box[2][2] = {{double(edgeBox.x0), double(edgeBox.x1) - 1}, {double(edgeBox.y0), double(edgeBox.y1) - 1}};
    for (int a = 0; a < 2; ++a) {
        if (edgeBox.isInfinite()) break;
        double& l = range[a][0];
        double& h = range[a][1];
        if (mode == EdgeMode::Transparent) {
            l = std::max(l, box[a][0]), h = std::min(h, box[a][1]);
        } else if (mode == EdgeMode::Repeat) {
            l = std::clamp(l, box[a][0], box[a][1]), h = std::clamp(h, box[a][0], box[a][1]);
        } else if (l < box[a][0] || h > box[a][1]) {
            l = box[a][0], h = box[a][1];
        }
        if (h < l) return Box();
    }
    auto clamp = [](double v) { return std::int32_t(std::clamp(v, double(Box::kInfiniteMin), double(Box::kInfiniteMax))); };
    return Box(clamp(range[0][0]), clamp(range[1][0]), clamp(range[0][1] + 1), clamp(range[1][1] + 1));
}

// The times of the motion-blur samples ("motionBlur.*", read at the current time) of a render at
// `time`: `time` alone when motion blur is off; none for a sample count that is not a positive
// whole number; else evenly spaced from time + phase / 360 over angle / 360 frames.
inline std::vector<double> sampleTimes(TransformContext const& c, double time) {
    if (!readParam(c, "motionBlur.enable").toBool()) return {time};
    Value const n = readParam(c, "motionBlur.samples");
    std::int32_t const count = n.type() == Value::kType_Int || n.type() == Value::kType_UInt ? n.toInt() : 0;
    double const phase = detail::number(readParam(c, "motionBlur.shutterPhase"));
    double const angle = detail::number(readParam(c, "motionBlur.shutterAngle"));
    std::vector<double> times;
    for (std::int32_t i = 0; i < std::min(count, 256); ++i)
        times.push_back(count < 2 ? time : time + phase / 360 + double(i) / double(count - 1) * angle / 360);
    return times;
}

// The input region that the output context's region needs (layout: how the scale parameters are
// laid out, 1 for "dve", 2 for "dveV2"), for the render-time transform: what every tap of the
// filter window with weight reads, through the camera, within the crop box by the edge mode.
// The input's box is asked of the context (getDOD of "input", else the output's domain as the
// input prepares it, else the frame).
inline Box calcROI(Operator::InputContext const& in, Operator::OutputContext const& out, int layout, double time,
                   Box inputBox) {
    if (out.roi.isEmpty()) return Box();
    TransformContext const c = contextFor(in, out, layout, inputBox);
    Transform const t = build(c, out.host, time);
    if (t.unbounded) return out.roi;
    Box const domain = domainOf(c);
    Box const crop = cropBox(domain, detail::number(readParam(c, "left")), detail::number(readParam(c, "top")),
                             detail::number(readParam(c, "right")), detail::number(readParam(c, "bottom")));
    Sampling const s = samplingOf(filterIndex(readParam(c, "filter")), domain, boxUnder(t.T * t.W, domain));
    EdgeMode const mode = edgeModeOf(readParam(c, "edgeMode"));
    Box reads;
    for (double const at : sampleTimes(c, time))
        reads = reads.unite(readsOf(viewOf(c, at == time ? t : build(c, out.host, at)), out.roi, s, crop, mode));
    return reads;
}

// The input's box as a render knows it before evaluating the input: getDOD of "input", or the
// output's domain as the input prepares it, or the frame.
inline Box inputBoxOf(Operator::InputContext const& in, Operator::OutputContext const& out) {
    Operator::OutputContext copy = out;
    in.prepare(kit::kInputId, copy);
    Box b = copy.dod;
    if (b.isEmpty() || b.isInfinite()) b = in.getDOD(kit::kInputId);
    if (b.isEmpty() || b.isInfinite()) b = Box(0, 0, out.size.width, out.size.height);
    return b;
}

inline Box calcROI(Operator::InputContext const& in, Operator::OutputContext const& out, int scaleLayout) {
    return calcROI(in, out, scaleLayout, out.time, inputBoxOf(in, out));
}

}  // namespace fxx::DVE
