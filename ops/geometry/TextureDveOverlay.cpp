/*
 * Turns a texture-placement operator's parameters into matrices, and draws and drags the on-screen
 * handles that edit them. getXformToImageMatrix builds the placement, getXformToScreenMatrix
 * carries it on towards the screen, and transformPoint and screenToImage map single points forward
 * and back. The presence of "cameraZ" switches these from a flat affine path to a perspective one.
 * mouseHover picks a handle into activeKind and pointIndex, mouseDown records the state at the
 * press, mouseMove computes new values from that state, and mouseRelease clears the choice. draw
 * and mouseHover must agree on the handle geometry.
 */
#include "ops/geometry/TextureDveOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/ParamDef.h"

namespace fxx {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTinyScale = 1.1920929e-07f;  // the smallest scale a component keeps
constexpr float kKappa = 0.552285f;           // cubic control distance of a quarter circle

// Modifier bits of a pointer event.
constexpr std::uint32_t kSnap = 0x1;
// Scales rotation and shear drags to a tenth of the pointer's movement; scale, point and anchor
// drags ignore it.
constexpr std::uint32_t kSlow = 0x2;
// Lets a press that misses the handles start an anchor drag; without it such a press is refused.
constexpr std::uint32_t kAnchorDrag = 0x4;

// Handle kinds.
enum Kind : int {
    kNone = 0,
    // Covers five points, so it means something only together with pointIndex.
    kPoint = 1,
    kAnchor = 2,
    kRotate = 3,
    kScale = 4,
    kScaleX = 13,
    kScaleY = 14,
    kShearX = 15,
    kShearY = 16,
};
// Follows the corner indices 0 to 3 in pointIndex, so one index tells corners and position apart.
constexpr int kPositionPoint = 4;

// Ids, labels and pointIndex share this order. It runs round the outline, so (i + 1) % 4 and (i +
// 3) % 4 are the neighbours that transformCornerPin clips against.
char const* const kCornerIds[4] = {"cp1", "cp2", "cp3", "cp4"};
char const* const kCornerLabels[4] = {"Upper-Left", "Upper-Right", "Lower-Right", "Lower-Left"};

// An empty value means the operator lacks the parameter; optional features such as depth, shear
// and "scaleXY" are switched on this test.
bool exists(Value const& v) { return !v.empty(); }

// A pair: a point's components, a number twice, (0, 0) for anything else.
Point2D pairOf(Value const& v) {
    switch (v.type()) {
    case Value::kType_Point: return v.toPoint();
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt: {
        // A scale may be stored as one plain number, as mouseMove writes it when "scaleXY" exists;
        // doubling it gives a uniform pair.
        float const f = v.toFloat();
        return Point2D{f, f};
    }
    default: return Point2D{0, 0};
    }
}

// A number: a point's first component, a number as a float, 0 for anything else.
float numberOf(Value const& v) {
    switch (v.type()) {
    case Value::kType_Point: return v.toPoint().x;
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Bool: return v.toFloat();
    default: return 0.0f;
    }
}

// (x, y, z, w) times the matrix, without the division.
Point4D apply(Matrix const& m, Point4D const& p) {
    // The elements are stored by column: m[12] to m[14] hold the translation and m[3], m[7],
    // m[11], m[15] produce w. Callers that use a perspective matrix must divide by w themselves.
    return Point4D{m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12] * p.w, m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13] * p.w,
                   m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14] * p.w, m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15] * p.w};
}

Matrix translation(float x, float y, float z = 0) {
    Matrix t;
    t.translate(Point4D{x, y, z, 0});
    return t;
}

float distance(Point2D a, Point2D b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

TextureDveOverlay::TextureDveOverlay(ID const& prefix) : prefix_(prefix) {}

// The order is the numbering getFit returns: 1 makes getDOD answer with the frame, and 2 and 3
// select the smaller or larger ratio in getXformToImageMatrix.
StringList const& TextureDveOverlay::fitItems() {
    static StringList const items{String("None"), String("Stretch"), String("Fit Inside"), String("Fit Outside")};
    return items;
}

Value TextureDveOverlay::read(Values const& values, char const* name) const { return values.getParam(id(name)); }

bool TextureDveOverlay::is3D(Values const& values) const { return exists(read(values, "cameraZ")); }

int TextureDveOverlay::getFit(Values const& values) const {
    Value const v = read(values, "fit");
    // An operator without "fit" counts as Stretch, so its texture box is the frame itself.
    return exists(v) ? ParamHelper::getEnum(v, fitItems()) : 1;
}

Box TextureDveOverlay::getDOD(OverlayContext const& ctx, Values const& values) const {
    Box const frame(0, 0, ctx.width, ctx.height);
    if (getFit(values) == 1) return frame;
    Box const dod = values.getDOD(ID("input"));
    // Without a texture there is nothing to fit: the frame stands in for it.
    return dod.isEmpty() || dod.isInfinite() ? frame : dod;
}

Point2D TextureDveOverlay::getScale(OverlayContext const&, Values const& values) const {
    Point2D const s = pairOf(read(values, "scale"));
    // A zero scale would make the placement matrix singular, and the pointer code inverts it. The
    // sign is kept, so a mirrored texture stays mirrored while it is tiny.
    auto raise = [](float c) { return std::fabs(c) < kTinyScale ? std::copysign(kTinyScale, c) : c; };
    return Point2D{raise(s.x * 0.01f), raise(s.y * 0.01f)};
}

// The parameter is in degrees and the matrix calls take radians; a missing parameter gives 0,
// which is no rotation.
float TextureDveOverlay::getRotation(OverlayContext const&, Values const& values) const {
    return numberOf(read(values, "rotate")) * kPi / 180.0f;
}
float TextureDveOverlay::getSpin(OverlayContext const&, Values const& values) const {
    return numberOf(read(values, "spin")) * kPi / 180.0f;
}
float TextureDveOverlay::getTumble(OverlayContext const&, Values const& values) const {
    return numberOf(read(values, "tumble")) * kPi / 180.0f;
}

// Maps texture pixels to frame pixels. The calls are written in reverse: a point meets the anchor
// offset first, then fit, scale, shear, tumble, spin, rotation and position, and last the optional
// "transform" matrix. Reordering them changes the point about which the texture turns and scales.
Matrix TextureDveOverlay::getXformToImageMatrix(OverlayContext const& ctx, Values const& values, bool unitScale,
                                                bool undoSpinTumble) const {
    float const W = float(ctx.width), H = float(ctx.height);
    int const fit = getFit(values);
    Point2D const anchor = pairOf(read(values, "anchor"));
    Point2D const a{anchor.x / 100.0f, anchor.y / 100.0f};
    Point2D const shear = pairOf(read(values, "shear"));
    Point2D const d{shear.x * -kPi / 180.0f, shear.y * -kPi / 180.0f};
    float const theta = getRotation(ctx, values);
    Point2D const s = unitScale ? Point2D{1, 1} : getScale(ctx, values);
    Point2D const p = pairOf(read(values, "position"));
    Value const positionZ = read(values, "positionZ");
    // Depth is a percentage of the frame width: 50 on a 1920 wide frame is 960 pixels.
    float const pz = exists(positionZ) ? 0.01f * numberOf(positionZ) * W : 0.0f;
    Box const box = getDOD(ctx, values);
    float const tw = float(box.width()), th = float(box.height());
    Value const anchorZ = read(values, "anchorZ");
    // Decides the coordinates the caller must pass: without "anchorZ" they start at the texture's
    // corner, with it they are already centred. Callers choose by "cameraZ", so the two parameters
    // have to be present together.
    bool const depth = exists(anchorZ);
    float const az = depth ? -0.01f * numberOf(anchorZ) * tw : 0.0f;
    float const sigma = depth ? getSpin(ctx, values) : 0.0f;
    float const tau = depth ? getTumble(ctx, values) : 0.0f;

    Matrix m;
    Value const transform = read(values, "transform");
    if (transform.type() == Value::kType_Matrix && !(transform.toMatrix() == Matrix::kIdentity)) {
        static StringList const modes{String("Match Move"), String("Stabilize")};
        Matrix t = transform.toMatrix();
        // Match Move applies the tracked matrix as it is; Stabilize applies its inverse, which
        // cancels the tracked motion.
        if (ParamHelper::getEnum(read(values, "mode"), modes) == 1) t = t.invert();
        // The matrix acts on frame coordinates centred on the frame, in heights.
        m.translate(Point4D{W / 2, H / 2, 0, 0});
        // Together with the next scale this leaves a factor of H on both axes, so one matrix unit
        // is the frame height each way. At 1920 × 1080 a point 1080 pixels right of the centre
        // enters the matrix as x = 1.
        m.scale(Point4D{W, H, 1, 1});
        m.scale(Point4D{H / W, 1, 1, 1});
        m = m * t;
        m.scale(Point4D{W / H, 1, 1, 1});
        m.scale(Point4D{1 / W, 1 / H, 1, 1});
        m.translate(Point4D{-W / 2, -H / 2, 0, 0});
    }
    // Each call acts on the point before the ones above it.
    m.translate(Point4D{p.x * W, p.y * H, pz, 0});
    // Everything below works about the origin; this puts that origin at the frame centre before
    // the position moves it.
    m.translate(Point4D{W / 2, H / 2, 0, 0});
    m.rotate(theta);
    m.spin(sigma);
    m.tumble(tau);
    m.shear(d);
    m.scale(Point4D{s.x, s.y, 1, 1});
    // A 960 × 1080 texture in a 1920 × 1080 frame has the ratios 2 and 1: Fit Inside takes 1,
    // leaving the sides empty, and Fit Outside takes 2, overflowing top and bottom. Other modes
    // add no scale here.
    if (fit == 2) m.scale(std::fmin(W / tw, H / th));
    if (fit == 3) m.scale(std::fmax(W / tw, H / th));
    if (!depth) m.translate(Point4D{-tw / 2, -th / 2, 0, 0});
    if (undoSpinTumble) {
        // The inverse rotations, in reverse order, act on the point before scale and shear. The
        // ring and axes use this so that they don't tilt away with the texture.
        m.tumble(-tau);
        m.spin(-sigma);
    }
    // Brings the anchor to the origin, so rotation and scale leave it in place. In a stretched
    // 1920 wide frame an anchor of 25 subtracts 480: x = 1440 becomes 960, then 0 after centring,
    // and ends at the frame centre plus the position.
    m.translate(Point4D{-a.x * tw, -a.y * th, az, 0});
    return m;
}

// Projects from a camera at z = D, and w becomes D − z. With "cameraZ" 100 and W = 1920, D is
// −1920: a point at z = 0 gets w = −1920 and keeps its frame position, while at z = 1920 w is
// −3840 and its offset from the view centre halves. The division and the return to pixels are left
// to the callers, which also add the camera offset back.
Matrix TextureDveOverlay::getPerspectveProjectionMatrix(OverlayContext const& ctx, Values const& values) const {
    float const W = float(ctx.width), H = float(ctx.height);
    float const cz = numberOf(read(values, "cameraZ"));
    Point2D const o = pairOf(read(values, "cameraPos"));
    float const D = (cz * -0.01f) * W;
    float const f = W + W;
    // The depth row of the usual perspective matrix, with the near plane at 1 and the far plane at
    // twice the frame width.
    float const A = -(1.0f + f) / (f - 1.0f), B = (f * -2.0f) / (f - 1.0f);
    float const e[16] = {D / W, 0, 0, 0, 0, D / H, 0, 0, 0, 0, A, -1, 0, 0, B, 0};
    return Matrix(e) * translation(-0.5f * W - o.x * W, -0.5f * H - o.y * H, -D);
}

// The flat result already contains ctx.matrix and ignores undoSpinTumble. The 3D result stops
// before the division by w and has no ctx.matrix, so its points must go through transformPoint,
// which finishes both.
Matrix TextureDveOverlay::getXformToScreenMatrix(OverlayContext const& ctx, Values const& values,
                                                 bool undoSpinTumble) const {
    if (!is3D(values)) return ctx.matrix * getXformToImageMatrix(ctx, values, false, false);
    return getPerspectveProjectionMatrix(ctx, values) * getXformToImageMatrix(ctx, values, false, undoSpinTumble);
}

// Takes p in pixels from the frame's corner in both modes; the 3D branch subtracts half the size
// because its matrix expects centred points. frameOnly stops at frame pixels in 3D but has no
// effect in the flat case, where the result is on screen.
Point2D TextureDveOverlay::transformPoint(Matrix const& m, Point2D p, Point2D size, OverlayContext const& ctx,
                                          Values const& values, bool frameOnly) const {
    if (!is3D(values)) return m.transform(p);
    float const camZ = numberOf(read(values, "cameraZ")) * -0.01f * size.x;
    Point2D const o = pairOf(read(values, "cameraPos"));
    Point4D const v = apply(m, Point4D{p.x - size.x / 2, p.y - size.y / 2, 0, 1});
    Point2D const f{size.x * (v.x / v.w + 0.5f) + size.x * o.x, size.y * (v.y / v.w + 0.5f) + size.y * o.y};
    if (frameOnly) return f;
    // The w of this product is not divided out, so ctx.matrix is treated as affine.
    Point4D const s = apply(ctx.matrix, Point4D{f.x, f.y, camZ + v.z, 1});
    return Point2D{s.x, s.y};
}

// The meaning of m depends on the mode. Flat, it is already the inverse and is simply applied. In
// 3D it is the forward placement, and the pointer is cast as a ray from the camera onto the
// texture's plane. inFrame returns the hit in frame axes instead of taking it back into the
// texture.
Point2D TextureDveOverlay::screenToImage(Matrix const& m, Point2D s, Point2D size, OverlayContext const& ctx,
                                         Values const& values, bool inFrame) const {
    if (!is3D(values)) return m.transform(s);
    float const camZ = numberOf(read(values, "cameraZ")) * -0.01f * size.x;
    Point2D const o = pairOf(read(values, "cameraPos"));
    Point4D const eye{size.x * (o.x + 0.5f), size.y * (o.y + 0.5f), camZ, 1};
    Matrix r;
    r.rotate(numberOf(read(values, "rotate")) * kPi / 180.0f);
    r.spin(numberOf(read(values, "spin")) * kPi / 180.0f);
    r.tumble(numberOf(read(values, "tumble")) * kPi / 180.0f);
    // The texture's normal comes from the rotations alone: scale and shear work within the
    // texture's plane and don't tilt it.
    Point4D const nw = apply(r, Point4D{0, 0, 1, 1});
    Point4D const n{nw.x / nw.w, nw.y / nw.w, nw.z / nw.w, 0};
    // The pointer is first placed on the frame plane z = 0, which the projection leaves unchanged,
    // so the ray from the eye through it meets what is seen under the pointer.
    Point2D const g = ctx.matrix.invert().transform(s);
    Point4D dir{g.x - eye.x, g.y - eye.y, 0.0f - camZ, 0};
    float const length = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    if (length != 0.0f) dir = Point4D{dir.x / length, dir.y / length, dir.z / length, 0};
    float const k = dir.x * n.x + dir.y * n.y + dir.z * n.z;
    // A ray parallel to the plane has no intersection, and dividing by k would fail; (0, 0) is the
    // answer then.
    if (k == 0.0f) return Point2D{0, 0};
    Point4D const pw = apply(m, Point4D{size.x / 2, size.y / 2, 0, 1});
    Point4D const p0{pw.x / pw.w, pw.y / pw.w, pw.z / pw.w, 1};
    float const t = ((p0.x - eye.x) * n.x + (p0.y - eye.y) * n.y + (p0.z - eye.z) * n.z) / k;
    // Rejects a plane behind or at the eye, and a NaN too, because the comparison is negated.
    if (!(t > 0.0f)) return Point2D{0, 0};
    Point4D const hit{eye.x + t * dir.x, eye.y + t * dir.y, eye.z + t * dir.z, 1};
    if (inFrame) return Point2D{hit.x, hit.y};
    Point4D const q = apply(m.invert(), hit);
    return Point2D{q.x / q.w, q.y / q.w};
}

// The two ends must lie on different sides of zClip, or the division can be by zero;
// transformCornerPin calls it with one hidden and one visible corner. With a.z = −10, b.z = 30 and
// zClip = 0, t is 0.25.
Point4D TextureDveOverlay::clipPoint(Point4D const& a, Point4D const& b, float zClip) {
    // Along the edge by the share of its z extent that lies before the plane.
    float const t = (zClip - a.z) / (b.z - a.z);
    return Point4D{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, zClip, 1};
}

Point2D TextureDveOverlay::project(Point4D const& v, Matrix const& perspective, Point2D size, Point2D cam,
                                   OverlayContext const& ctx) const {
    Point4D const c = apply(perspective, Point4D{v.x, v.y, v.z, 1});
    Point2D const f{size.x * (c.x / c.w + 0.5f) + cam.x, size.y * (c.y / c.w + 0.5f) + cam.y};
    return ctx.matrix.transform(f);
}

// Returns how many points of out were filled, 0 when all corners are hidden. The flat case gives
// four. In 3D one hidden corner gives five, and two opposite hidden ones give six, the most out
// can hold. Clipping needs coordinates from before the projection, so the 3D branch builds its own
// matrices and leaves m unused.
int TextureDveOverlay::transformCornerPin(Point2D (&out)[6], Point2D size, Matrix const& m, Box const& box,
                                          OverlayContext const& ctx, Values const& values) const {
    float const bw = float(box.width()), bh = float(box.height());
    Point2D cp[4];
    for (int i = 0; i < 4; ++i) cp[i] = pairOf(read(values, kCornerIds[i]));
    if (!is3D(values)) {
        for (int i = 0; i < 4; ++i)
            out[i] = m.transform(Point2D{bw * (cp[i].x + 0.5f) + float(box.x0), bh * (cp[i].y + 0.5f) + float(box.y0)});
        return 4;
    }
    Matrix const x = getXformToImageMatrix(ctx, values, false, false);
    Matrix const perspective = getPerspectveProjectionMatrix(ctx, values);
    float const camZ = numberOf(read(values, "cameraZ")) * -0.01f * size.x;
    Point2D const o = pairOf(read(values, "cameraPos"));
    Point2D const cam{size.x * o.x, size.y * o.y};
    // One pixel beyond the camera. Corners kept by this limit have w of −1 or less, so the
    // division in project never meets zero.
    float const zClip = camZ + 1.0f;
    Point4D v[4];
    bool visible[4];
    bool clipped = false;
    for (int i = 0; i < 4; ++i) {
        v[i] = apply(x, Point4D{bw * cp[i].x + float(box.x0), bh * cp[i].y + float(box.y0), 0, 1});
        visible[i] = v[i].z >= zClip;
        clipped = clipped || !visible[i];
    }
    int n = 0;
    for (int j = 0; j < 4; ++j) {
        if (visible[j]) {
            out[n++] = project(v[j], perspective, size, cam, ctx);
            continue;
        }
        if (!clipped) continue;
        // The previous neighbour goes first so the points stay in outline order: with only corner
        // 1 hidden the result is corner 0, the cut towards 0, the cut towards 2, corner 2, corner
        // 3.
        for (int neighbour : {(j + 3) % 4, (j + 1) % 4})
            if (visible[neighbour]) out[n++] = project(clipPoint(v[j], v[neighbour], zClip), perspective, size, cam, ctx);
    }
    return n;
}

// Returns the index of the first corner near the pointer, or −1. Where corners overlap, the lowest
// index wins.
int TextureDveOverlay::findHitPos(Point2D pointer, Point2D size, Matrix const& m, Box const& box,
                                  OverlayContext const& ctx, Values const& values) const {
    float const bw = float(box.width()), bh = float(box.height());
    bool const depth = is3D(values);
    float const camZ = numberOf(read(values, "cameraZ")) * -0.01f * size.x;
    Point2D const o = pairOf(read(values, "cameraPos"));
    for (int i = 0; i < 4; ++i) {
        Point2D const cp = pairOf(read(values, kCornerIds[i]));
        Point2D screen;
        if (!depth) {
            screen = m.transform(Point2D{bw * (cp.x + 0.5f) + float(box.x0), bh * (cp.y + 0.5f) + float(box.y0)});
        } else {
            Point4D const v = apply(m, Point4D{bw * cp.x + float(box.x0), bh * cp.y + float(box.y0), 0, 1});
            Point2D const f{size.x * (v.x / v.w + 0.5f) + size.x * o.x, size.y * (v.y / v.w + 0.5f) + size.y * o.y};
            Point4D const s = apply(ctx.matrix, Point4D{f.x, f.y, camZ, 1});
            screen = Point2D{s.x, s.y};
        }
        if (hit(ctx, pointer, screen, SmallPointControl)) return i;
    }
    return -1;
}

// Places the handle just past the end of the horizontal axis: 0.15625 H is the axis length L used
// in draw and mouseHover, and d is four screen pixels expressed in texture units. When the texture
// appears at twice its size d is 2, so the gap on screen stays the same.
Point2D TextureDveOverlay::getRotationHandleCenter(OverlayContext const& ctx, Values const& values) const {
    float const W = float(ctx.width), H = float(ctx.height);
    Point2D const anchor = pairOf(read(values, "anchor"));
    Matrix const back = (ctx.matrix * getXformToImageMatrix(ctx, values, false, false)).invert();
    float const ax = W * (anchor.x / 100.0f + 0.5f), ay = H * (anchor.y / 100.0f + 0.5f);
    float const d = distance(back.transform(Point2D{ax, ay}), back.transform(Point2D{ax + 4, ay}));
    return Point2D{ax + 0.15625f * H + d, ay};
}

// The anchor is a percentage from the centre: (0, 0) gives the middle of the frame and 50 its
// right edge.
Point2D TextureDveOverlay::anchorPoint(OverlayContext const& ctx, Values const& values) const {
    Point2D const a = pairOf(values.getValue(id("anchor")));
    return Point2D{(a.x / 100.0f + 0.5f) * float(ctx.width), (a.y / 100.0f + 0.5f) * float(ctx.height)};
}

void TextureDveOverlay::readout(DrawContext const& canvas, char const* text) const {
    canvas.setColor(canvas.getColor(DrawContext::White, false));
    canvas.drawText(Point2D{textPos_.x + 15, textPos_.y + 5}, text, 0, 1.5f);
}

// ---- drawing ----

void TextureDveOverlay::draw(OverlayContext const& ctx, DrawContext const& canvas, Values const& values) const {
    float const W = float(ctx.width), H = float(ctx.height);
    Point2D const size{W, H};
    Matrix const m = getXformToScreenMatrix(ctx, values, false);
    // The same placement with spin and tumble undone, for the ring, axes and handles. In the flat
    // case it equals m.
    Matrix const m1 = getXformToScreenMatrix(ctx, values, true);
    auto onScreen = [&](Matrix const& through, Point2D p) { return transformPoint(through, p, size, ctx, values, false); };
    Box const box = getDOD(ctx, values);
    bool const flipped = imageOrigin(ctx);
    char text[256];

    // The corner pins: the outline, then its points.
    Point2D outline[6];
    int const n = transformCornerPin(outline, size, m, box, ctx, values);
    if (n > 0) {
        canvas.setColor(canvas.getColor(DrawContext::Gold, false));
        canvas.drawPrimitive(DrawContext::Polygon, outline, n, DrawContext::Outline, nullptr);
    }
    for (int i = 0; i < n; ++i) {
        bool const lit = activeKind == kPoint && pointIndex == i;
        canvas.setColor(canvas.getColor(DrawContext::Red, lit));
        drawControl(ctx, canvas, PointControl, outline[i], Inside);
        // Clipping can give up to six outline points, but there are only four corner ids and
        // labels.
        if (lit && i < 4) {
            Point2D v = pairOf(read(values, kCornerIds[i]));
            if (flipped) v.y = -v.y;
            std::snprintf(text, sizeof text, "%s %s: (%0.1f, %0.1f)", "", kCornerLabels[i], double(W * (v.x + 0.5f)),
                          double(H * (v.y + 0.5f)));
            canvas.setColor(canvas.getColor(DrawContext::White, false));
            canvas.drawText(Point2D{outline[i].x + 15, outline[i].y + 5}, text, 0, 1.5f);
        }
    }

    // The scale ring and axes about the anchor.
    Point2D const A = anchorPoint(ctx, values);
    // mouseHover repeats these two lengths for its tests, so change both together. At H = 1080 the
    // ring's radius is 135 and each axis reaches 168.75 from the anchor.
    float const r = 0.125f * H, L = 1.25f * r;
    canvas.setColor(canvas.getColor(DrawContext::RedFrame, activeKind == kScale));
    // Four cubic curves on the unit circle, each starting where the one before ends. They are
    // transformed point by point, so the ring follows scale and shear as an ellipse.
    Point2D const quarter[4][4] = {{{0, 1}, {kKappa, 1}, {1, kKappa}, {1, 0}},
                                   {{1, 0}, {1, -kKappa}, {kKappa, -1}, {0, -1}},
                                   {{0, -1}, {-kKappa, -1}, {-1, -kKappa}, {-1, 0}},
                                   {{-1, 0}, {-1, kKappa}, {-kKappa, 1}, {0, 1}}};
    for (auto const& segment : quarter) {
        Point2D points[4];
        for (int k = 0; k < 4; ++k) points[k] = onScreen(m1, Point2D{A.x + r * segment[k].x, A.y + r * segment[k].y});
        canvas.drawPrimitive(DrawContext::Cubic, points, 4, DrawContext::Outline, nullptr);
    }
    canvas.setColor(canvas.getColor(DrawContext::Blue, activeKind == kScale || activeKind == kScaleX || activeKind == kScaleY));
    canvas.drawLine(onScreen(m1, Point2D{A.x - L, A.y}), onScreen(m1, Point2D{A.x + L, A.y}), nullptr);
    canvas.drawLine(onScreen(m1, Point2D{A.x, A.y - L}), onScreen(m1, Point2D{A.x, A.y + L}), nullptr);
    Point2D const top = onScreen(m1, Point2D{A.x, A.y - L});
    Point2D const left = onScreen(m1, Point2D{A.x - L, A.y});

    // The shear handles: short ticks across the axes' ends, turned with the texture.
    float const theta = getRotation(ctx, values);
    float const h = controlSize(ctx, PointControl) / 3.0f;
    // Turns the tick about its own centre after projection, so its length stays constant on screen
    // whatever the texture's scale.
    auto turned = [&](Point2D about, Point2D a, Point2D b) {
        Matrix t = translation(about.x, about.y);
        t.rotate(theta);
        t.translate(Point4D{-about.x, -about.y, 0, 0});
        canvas.drawLine(t.transform(a), t.transform(b), nullptr);
    };
    if (exists(read(values, "shear"))) {
        canvas.setColor(canvas.getColor(DrawContext::Red, activeKind == kShearX));
        turned(top, Point2D{top.x - h, top.y}, Point2D{top.x + h, top.y});
    }
    if (exists(read(values, "shear"))) {
        canvas.setColor(canvas.getColor(DrawContext::Red, activeKind == kShearY));
        turned(left, Point2D{left.x, left.y - h}, Point2D{left.x, left.y + h});
    }

    // The rotation handle.
    canvas.setColor(canvas.getColor(DrawContext::Green, activeKind == kRotate));
    drawControl(ctx, canvas, SmallPointControl, onScreen(m1, getRotationHandleCenter(ctx, values)), NoHandle);

    // The position point.
    Point2D const p = pairOf(read(values, "position"));
    Point2D const at = is3D(values) ? onScreen(m, Point2D{W / 2, H / 2})
                                    : ctx.matrix.transform(Point2D{float(box.width()) * (p.x + 0.5f) + float(box.x0),
                                                                   float(box.height()) * (p.y + 0.5f) + float(box.y0)});
    bool const lit = activeKind == kPoint && pointIndex == kPositionPoint;
    canvas.setColor(canvas.getColor(DrawContext::Red, lit));
    drawControl(ctx, canvas, PointControl, at, Inside);
    if (lit) {
        std::snprintf(text, sizeof text, "%s: (%0.1f, %0.1f)", values.getLabelAsString(id("position")).c_str(),
                      double((p.x + 0.5f) * W), double((p.y + 0.5f) * H));
        canvas.setColor(canvas.getColor(DrawContext::White, false));
        canvas.drawText(Point2D{at.x + 15, at.y + 5}, text, 0, 1.5f);
    }

    // The readout of the handle being used.
    auto label = [&](char const* name) { return values.getLabelAsString(id(name)).str(); };
    switch (activeKind) {
    case kRotate:
        std::snprintf(text, sizeof text, "%s: %0.2f", label("rotate").c_str(), double(numberOf(read(values, "rotate"))));
        break;
    case kScale: {
        Point2D const s = pairOf(read(values, "scale"));
        std::snprintf(text, sizeof text, "%s: (%0.2f, %0.2f)", label("scale").c_str(), double(s.x), double(s.y));
        break;
    }
    case kScaleX:
    case kScaleY: {
        Point2D const s = pairOf(read(values, "scale"));
        std::snprintf(text, sizeof text, "%s: %0.2f", (label("scale") + (activeKind == kScaleX ? " X" : " Y")).c_str(),
                      double(activeKind == kScaleX ? s.x : s.y));
        break;
    }
    case kShearX:
    case kShearY: {
        Point2D const s = pairOf(read(values, "shear"));
        std::snprintf(text, sizeof text, "%s: %0.2f", (label("shear") + (activeKind == kShearX ? " X" : " Y")).c_str(),
                      double(activeKind == kShearX ? s.x : s.y));
        break;
    }
    // Points have already drawn their text beside the control. Returning also keeps a text no case
    // has written from reaching readout.
    default: return;
    }
    readout(canvas, text);
}

// ---- the pointer ----

bool TextureDveOverlay::mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                   MouseEvent const& event) {
    Point2D const P = event.position;
    textPos_ = P;
    float const W = float(ctx.width), H = float(ctx.height);
    Point2D const size{W, H};
    Matrix const m = getXformToScreenMatrix(ctx, values, false);
    Matrix const m1 = getXformToScreenMatrix(ctx, values, true);
    Box const box = getDOD(ctx, values);
    Point2D const A = anchorPoint(ctx, values);
    float const r = 0.125f * H, L = 1.25f * r;
    bool const depth = is3D(values);

    // The order of the tests is the priority: corners first, then the position point, and only
    // then the ring, handles and axes.
    int kind = kNone, index = findHitPos(P, size, m, box, ctx, values);
    if (index >= 0) {
        kind = kPoint;
    } else if (hit(ctx, transformPoint(m, A, size, ctx, values, false), P, SmallPointControl)) {
        kind = kPoint;
        index = kPositionPoint;
    } else {
        Point2D const l =
            depth ? screenToImage(getXformToImageMatrix(ctx, values, false, true) * translation(-W / 2, -H / 2), P, size,
                                  ctx, values)
                  : m.invert().transform(P);
        // Screen-based reach for the small handles; the ring and the axes use a fixed 3 units in
        // the texture's coordinates instead.
        float const reach = 4.0f * ctx.pixelScale.x;
        Point2D const handle = transformPoint(m1, getRotationHandleCenter(ctx, values), size, ctx, values, false);
        // The shear tests below ask transformPoint for frame pixels, which it gives only in 3D, so
        // the pointer is brought to the same space there.
        Point2D const frameP = depth ? ctx.matrix.invert().transform(P) : P;
        float const fromAnchor = distance(A, l);
        // Tested before the axes, so a pointer where an axis crosses the ring scales both
        // components. At H = 1080 the band runs from 132 to 138 about the anchor. The shear
        // handles also come before the axes, whose ends they sit on and which would otherwise
        // claim them.
        if (fromAnchor >= r - 3 && fromAnchor <= r + 3)
            kind = kScale;
        else if (distance(handle, P) <= reach)
            kind = kRotate;
        else if (distance(transformPoint(m1, Point2D{A.x, A.y - L}, size, ctx, values, true), frameP) <= reach)
            kind = kShearX;
        else if (distance(transformPoint(m1, Point2D{A.x - L, A.y}, size, ctx, values, true), frameP) <= reach)
            kind = kShearY;
        else if (l.x >= A.x - L && l.x <= A.x + L && std::fabs(l.y - A.y) <= 3)
            kind = kScaleX;
        else if (std::fabs(l.x - A.x) <= 3 && l.y >= A.y - L && l.y <= A.y + L)
            kind = kScaleY;
    }
    // The choice stays in the object: draw highlights it and the next mouseDown acts on it without
    // testing again.
    activeKind = kind;
    pointIndex = kind == kPoint ? index : -1;
    return activeKind != kNone;
}

// Relies on activeKind from the preceding hover. The values stored here are what mouseMove
// measures from, so a drag depends on the press and the present pointer, and rounding doesn't
// build up over the moves.
bool TextureDveOverlay::mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                  MouseEvent const& event) {
    Point2D const P = event.position;
    pressPosition_ = P;
    textPos_ = P;
    if (activeKind != kNone) {
        Point2D const size{float(ctx.width), float(ctx.height)};
        Point2D const Q =
            transformPoint(getXformToScreenMatrix(ctx, values, false), anchorPoint(ctx, values), size, ctx, values, false);
        pressAnchorScreen_ = Q;
        // The vertical difference is flipped with the image origin so that angles run the same way
        // in both cases; mouseMove must use the same rule or the angle differences are wrong.
        float const dx = P.x - Q.x, dy = imageOrigin(ctx) ? Q.y - P.y : P.y - Q.y;
        pressRotate_ = numberOf(read(values, "rotate"));
        Point2D const scale = pairOf(read(values, "scale"));
        pressScale_ = Point2D{scale.x / 100.0f, scale.y / 100.0f};
        pressShear_ = pairOf(read(values, "shear"));
        pressAngle_ = std::atan2(dy, dx) * 180.0f / kPi;
        pressDistance_ = distance(P, Q);
        return true;
    }
    if (event.modifiers & kAnchorDrag) {
        Point2D const anchor = pairOf(read(values, "anchor"));
        // Stored as a fraction, while the parameter is a percentage; mouseMove multiplies by 100
        // again.
        pressAnchor_ = Point2D{anchor.x / 100.0f, anchor.y / 100.0f};
        activeKind = kAnchor;
        return true;
    }
    return false;
}

bool TextureDveOverlay::mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                                  MouseEvent const& event) {
    Point2D const P = event.position;
    textPos_ = P;
    float const W = float(ctx.width), H = float(ctx.height);
    Point2D const size{W, H};
    bool const depth = is3D(values);
    Matrix S, T;
    if (depth) {
        Matrix const x = getXformToImageMatrix(ctx, values, false, false);
        S = getPerspectveProjectionMatrix(ctx, values) * x;
        // Left as the forward matrix because screenToImage inverts it itself in 3D. The
        // translation lets points be counted from the frame's corner, as they are in the flat
        // case.
        T = x * translation(-W / 2, -H / 2);
    } else {
        S = getXformToScreenMatrix(ctx, values, false);
        T = S.invert();
    }
    bool const positionDrag = activeKind == kPoint && pointIndex == kPositionPoint;
    // Dragging the position in 3D needs the hit in frame axes; the other drags need it within the
    // texture.
    Point2D const mp = screenToImage(T, P, size, ctx, values, depth && positionDrag);
    Point2D const Q = transformPoint(S, anchorPoint(ctx, values), size, ctx, values, false);
    float const dx = P.x - Q.x, dy = imageOrigin(ctx) ? Q.y - P.y : P.y - Q.y;
    float const k = (event.modifiers & kSlow) ? 0.1f : 1.0f;
    float const angle = std::atan2(dy, dx) * 180.0f / kPi;

    switch (activeKind) {
    case kPoint: {
        if (pointIndex >= 0 && pointIndex < 4) {
            Box const box = getDOD(ctx, values);
            // The reverse of the mapping in transformCornerPin: the left edge of the box is stored
            // as −0.5 and the right edge as 0.5.
            values.setValue(id(kCornerIds[pointIndex]),
                            Value(Point2D{(mp.x - float(box.x0)) / float(box.width()) - 0.5f,
                                          (mp.y - float(box.y0)) / float(box.height()) - 0.5f}));
        } else if (positionDrag) {
            Point2D const g = depth ? mp : ctx.matrix.invert().transform(P);
            // Stored as a fraction from the centre: x = 1440 on a 1920 wide frame gives 0.25.
            values.setValue(id("position"), Value(Point2D{g.x / W - 0.5f, g.y / H - 0.5f}));
        }
        return true;
    }
    case kAnchor: {
        if (!exists(read(values, "anchor"))) return true;
        // The texture follows the pointer: its displacement in texture pixels, through the
        // current transform, taken off the anchor it had at the press.
        Box const box = getDOD(ctx, values);
        // Both ends go through the same current matrix, so in the flat case the anchor's own
        // translation cancels in the difference. At scale 100 on a 1920 wide box, moving 192
        // pixels right lowers the anchor by 10 per cent.
        Point2D const from = screenToImage(T, pressPosition_, size, ctx, values);
        float const ax = pressAnchor_.x + (from.x - mp.x) / float(box.width());
        float const ay = pressAnchor_.y + (from.y - mp.y) / float(box.height());
        values.setValue(id("anchor"), Value(Point2D{100.0f * ax, 100.0f * ay}));
        return true;
    }
    case kRotate: {
        float value = (angle - pressAngle_) * k + pressRotate_;
        if (event.modifiers & kSnap) {
            // Snaps to the nearest 45 degrees. The constant adds a full turn, keeping rho positive
            // down to −382.5 degrees, and half a step, which makes the fmod round instead of cut.
            // For 70 degrees: 70 + 382.5 = 452.5, less the remainder 2.5 is 450, less 360 is 90.
            float const rho = value * kPi / 180.0f + 6.6758847f;
            value = (rho - std::fmod(rho, 0.78539819f) - 6.2831855f) * 180.0f / kPi;
        }
        values.setValue(id("rotate"), Value(value));
        return true;
    }
    case kScale:
    case kScaleX:
    case kScaleY: {
        // A press on the anchor itself gives no distance to scale by.
        if (!(pressDistance_ > 0.0f)) return true;
        // The ratio of the distances to the anchor: pressed at 135 pixels and now at 270, a scale
        // of 50 becomes 100. The axis handles put back the pressed value of the other component.
        float const f = distance(P, Q) / pressDistance_;
        Point2D t{f * pressScale_.x, f * pressScale_.y};
        if (activeKind == kScaleX) t.y = pressScale_.y;
        if (activeKind == kScaleY) t.x = pressScale_.x;
        // With "scaleXY" present, the ring writes one number to "scale" and the axis handles write
        // the pair to "scaleXY"; without it every scale drag writes a pair to "scale".
        if (!exists(read(values, "scaleXY")))
            values.setValue(id("scale"), Value(Point2D{100.0f * t.x, 100.0f * t.y}));
        else if (activeKind == kScale)
            values.setValue(id("scale"), Value(100.0f * t.x));
        else
            values.setValue(id("scaleXY"), Value(Point2D{100.0f * t.x, 100.0f * t.y}));
        return true;
    }
    case kShearX:
    case kShearY: {
        // Wraps the turn into −180 to 179 whole degrees so that crossing the atan2 seam doesn't
        // jump. From 170 to −170 the difference is −340, a is −160, w becomes 200 and delta 20.
        float const a = angle - pressAngle_ + 180.0f;
        int w = int(std::trunc(a)) % 360;
        if (w < 0) w += 360;
        float const delta = float(w - 180) * k;
        Point2D shear = pressShear_;
        if (activeKind == kShearX)
            shear.x = std::clamp(pressShear_.x + delta, -50.0f, 50.0f);
        else
            shear.y = std::clamp(pressShear_.y - delta, -50.0f, 50.0f);
        // mouseHover offers the shear handles without looking for the parameter, so its presence
        // is checked before writing.
        if (exists(read(values, "shear"))) values.setValue(id("shear"), Value(shear));
        return true;
    }
    default: return false;
    }
}

// Ends the drag. The next press on a handle needs a new hover to choose it, and the readout is no
// longer drawn.
bool TextureDveOverlay::mouseRelease(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) {
    activeKind = kNone;
    pointIndex = -1;
    return false;
}

}  // namespace fxx
