// The texture DVE's on-screen control. Geometry: the defaults are the identity with the pins on the
// frame's corners; the fits scale by the ratios of frame and texture; with anchor (0, 0) texture
// points land where "textureDve" renders them; an anchor turns the texture about itself; the
// "transform" matrix and its inverse ("Stabilize"); the 3D model keeps frame-plane points, clips
// one corner into five outline points at the clip plane, and misses the plane behind the camera.
// Interaction: ring and axis scaling, slowed and snapped rotation, bounded shear, corner pin and
// position drags, presses on empty space, the anchor drag, release; through a scoped proxy.
#include "ops/geometry/TextureDveOverlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "framework/OperatorManager.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingDrawContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx::TextureDveOverlay_test {
namespace {

constexpr float W = 1920, H = 1080;

// A context whose "input" has a domain of the test's choosing.
class Values : public test::RecordingUiContext {
public:
    Box getDOD(ID const&, double) const override { return dod; }
    Box dod = Box(0, 0, 1920, 1080);
};

Point2D operator-(Point2D a, Point2D b) { return Point2D{a.x - b.x, a.y - b.y}; }
float length(Point2D p) { return std::hypot(p.x, p.y); }

struct Dve {
    Dve() {
        ctx.width = 1920;
        ctx.height = 1080;
        flip(true);
        auto& v = values.values;
        v[ID("cp1")] = Value(Point2D{-0.5f, -0.5f});
        v[ID("cp2")] = Value(Point2D{0.5f, -0.5f});
        v[ID("cp3")] = Value(Point2D{0.5f, 0.5f});
        v[ID("cp4")] = Value(Point2D{-0.5f, 0.5f});
        v[ID("position")] = Value(Point2D{0, 0});
        v[ID("scale")] = Value(Point2D{100, 100});
        v[ID("rotate")] = Value(0.0f);
        v[ID("shear")] = Value(Point2D{0, 0});
        v[ID("anchor")] = Value(Point2D{0, 0});
        v[ID("fit")] = Value(std::int32_t(2));
    }
    // The viewer as the host sets it up (image y up the screen), or image pixels as they are.
    void flip(bool on) {
        Matrix m;
        if (on) m.translate(Point4D{0, H, 0, 0}).scale(Point4D{1, -1, 1, 1});
        ctx.matrix = m;
    }
    Matrix X(bool undo = false) const { return overlay.getXformToImageMatrix(ctx, values, false, undo); }
    Matrix M(bool undo = false) const { return overlay.getXformToScreenMatrix(ctx, values, undo); }
    Point2D screen(Point2D texture) const { return overlay.transformPoint(M(), texture, {W, H}, ctx, values, false); }
    Value& operator[](char const* id) { return values.values[ID(id)]; }

    bool hover(Point2D p) { return overlay.mouseHover(ctx, values, Overlay::MouseEvent{p, 0}); }
    // Hover, press at `from`, drag to each point, release; the kind the hover found.
    int drag(Point2D from, std::vector<Point2D> const& to, std::uint32_t modifiers = 0) {
        overlay.mouseHover(ctx, values, Overlay::MouseEvent{from, 0});
        int const kind = overlay.activeKind;
        overlay.mouseDown(ctx, values, Overlay::MouseEvent{from, modifiers});
        for (Point2D p : to) overlay.mouseMove(ctx, values, Overlay::MouseEvent{p, modifiers});
        overlay.mouseRelease(ctx, values, Overlay::MouseEvent{to.back(), modifiers});
        return kind;
    }
    // The drawing-space point at `radius` from c in the direction the control measures as
    // `degrees` (its angles run against the image's y, which the viewer turns upward).
    static Point2D around(Point2D c, float radius, float degrees) {
        float const a = degrees * 3.14159265f / 180.0f;
        return Point2D{c.x + radius * std::cos(a), c.y - radius * std::sin(a)};
    }

    TextureDveOverlay overlay;
    Overlay::OverlayContext ctx;
    Values values;
};

// ---- geometry ----

TEST(TextureDveOverlay, DefaultsAreTheIdentityWithPinsOnTheFrameCorners) {
    for (int fit : {1, 2}) {
        Dve d;
        d["fit"] = Value(std::int32_t(fit));
        Matrix const x = d.X();
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(x[k], Matrix::kIdentity[k], 1e-6) << k;
        Point2D outline[6];
        ASSERT_EQ(d.overlay.transformCornerPin(outline, {W, H}, d.M(), d.overlay.getDOD(d.ctx, d.values), d.ctx, d.values), 4);
        Point2D const corners[4] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
        for (int i = 0; i < 4; ++i) {
            Point2D const want = d.ctx.matrix.transform(corners[i]);
            EXPECT_NEAR(outline[i].x, want.x, 1e-3) << i;
            EXPECT_NEAR(outline[i].y, want.y, 1e-3) << i;
        }
    }
}

// A 1000 x 500 texture in a 1920 x 1080 frame: "Fit Inside" scales by 1.92, "Fit Outside" by 2.16,
// "None" and "Stretch" (whose texture box is the frame) by 1.
TEST(TextureDveOverlay, FitsScaleByTheFrameToTextureRatios) {
    float const scales[4] = {1.0f, 1.0f, 1.92f, 2.16f};
    for (int fit = 0; fit < 4; ++fit) {
        Dve d;
        d.values.dod = Box(0, 0, 1000, 500);
        d["fit"] = Value(std::int32_t(fit));
        Matrix const x = d.X();
        float const got = length(x.transform(Point2D{100, 0}) - x.transform(Point2D{0, 0})) / 100.0f;
        EXPECT_NEAR(got, scales[fit], 1e-5) << fit;
        // The texture's centre stays at the frame's centre.
        Box const box = d.overlay.getDOD(d.ctx, d.values);
        Point2D const c = x.transform(Point2D{box.width() / 2.0f, box.height() / 2.0f});
        EXPECT_NEAR(c.x, W / 2, 1e-3);
        EXPECT_NEAR(c.y, H / 2, 1e-3);
    }
}

// With the anchor at (0, 0) and render scale 1 the control's transform is the renderer's: a
// texture holding its own coordinates (exact under the triangle filter) renders, at frame pixel
// p, the texture point that the control maps onto p.
TEST(TextureDveOverlay, TexturePointsLandWhereTheOperatorRendersThem) {
    Size const frame{192, 108};
    Box const texBox(0, 0, 100, 50);
    test::ImagePtr texture(new Image(Image::Descriptor{Size{100, 50}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                       Image::ALPHA_PREMULT, texBox}));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            float* p = reinterpret_cast<float*>(texture->pixel(x, y));
            p[0] = float(x) / 100.0f, p[1] = float(y) / 50.0f, p[2] = 0, p[3] = 1;
        }
    std::vector<std::pair<char const*, Value>> const params{
        {"fit", Value(std::int32_t(2))},       {"scale", Value(Point2D{150, 80})},
        {"rotate", Value(30.0f)},              {"shear", Value(Point2D{10, -5})},
        {"position", Value(Point2D{0.1f, -0.05f})}, {"filter", Value(std::int32_t(1))},
        {"edgeMode", Value(std::int32_t(1))}};
    test::Harness h("textureDve");
    h.input("input", texture);
    Dve d;
    d.ctx.width = frame.width, d.ctx.height = frame.height;
    d.flip(false);
    d.values.dod = texBox;
    for (auto const& [id, v] : params) {
        h.param(id, v);
        d.values.values[ID(id)] = v;
    }
    auto cpu = test::cpuEngine();
    test::Result const r = h.eval(test::Request::whole(frame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    Matrix const back = d.overlay.getXformToImageMatrix(d.ctx, d.values, false, false).invert();
    int checked = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Point2D const t = back.transform(Point2D{float(x), float(y)});
            if (t.x < 2 || t.y < 2 || t.x > 97 || t.y > 47) continue;
            float const* p = reinterpret_cast<float const*>(r.image->pixel(x, y));
            ASSERT_NEAR(p[0] * 100.0f, t.x, 2e-3) << x << "," << y;
            ASSERT_NEAR(p[1] * 50.0f, t.y, 2e-3) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 2000);
}

// Anchor (50, 0) puts the pivot at the middle of the texture's right edge: that point stays at the
// frame's centre however the texture turns, and a turn of 90 degrees turns the rest about it.
TEST(TextureDveOverlay, AnchorIsThePivot) {
    Dve d;
    d["fit"] = Value(std::int32_t(1));
    d["anchor"] = Value(Point2D{50, 0});
    for (float angle : {0.0f, 90.0f}) {
        d["rotate"] = Value(angle);
        Point2D const pivot = d.X().transform(Point2D{W, H / 2});
        EXPECT_NEAR(pivot.x, W / 2, 1e-2);
        EXPECT_NEAR(pivot.y, H / 2, 1e-2);
    }
    // The left edge's middle, W to the left of the pivot, turns to W below it.
    Point2D const p = d.X().transform(Point2D{0, H / 2});
    EXPECT_NEAR(p.x, W / 2, 1e-2);
    EXPECT_NEAR(p.y, H / 2 - W, 1e-2);
}

// The "transform" matrix acts on frame coordinates centred on the frame, in frame heights: a
// translation by 0.1 moves the texture 108 pixels right, and "Stabilize" (its inverse) left. The
// identity, or no matrix, changes nothing.
TEST(TextureDveOverlay, TransformMatrixAndItsInverse) {
    Dve d;
    Matrix shift;
    shift.translate(Point4D{0.1f, 0, 0, 0});
    struct Case {
        Value transform;
        Value mode;
        float dx;
    } const cases[] = {
        {Value(shift), Value(), 108},
        {Value(shift), Value(std::int32_t(0)), 108},
        {Value(shift), Value(String("Stabilize")), -108},
        {Value(Matrix()), Value(std::int32_t(1)), 0},
        {Value(), Value(std::int32_t(1)), 0},
    };
    for (Case const& c : cases) {
        d["transform"] = c.transform;
        d["mode"] = c.mode;
        Point2D const p = d.X().transform(Point2D{300, 200});
        EXPECT_NEAR(p.x, 300 + c.dx, 1e-2);
        EXPECT_NEAR(p.y, 200, 1e-2);
    }
}

// The 3D model: a camera at 200 % of the frame width. Points of the frame plane keep their frame
// position through the projection; a plane pushed away shrinks towards the camera's centre.
TEST(TextureDveOverlay, CameraKeepsTheFramePlane) {
    Dve d;
    d["fit"] = Value(std::int32_t(1));
    d["cameraZ"] = Value(200.0f);
    d["anchorZ"] = Value(0.0f);
    ASSERT_TRUE(d.overlay.is3D(d.values));
    for (Point2D p : {Point2D{W / 2, H / 2}, Point2D{100, 50}, Point2D{1800, 1000}, Point2D{-300, 700}}) {
        Point2D const f = d.overlay.transformPoint(d.M(), p, {W, H}, d.ctx, d.values, true);
        EXPECT_NEAR(f.x, p.x, 2e-2);
        EXPECT_NEAR(f.y, p.y, 2e-2);
        Point2D const s = d.screen(p), want = d.ctx.matrix.transform(p);
        EXPECT_NEAR(s.x, want.x, 2e-2);
        EXPECT_NEAR(s.y, want.y, 2e-2);
    }
    d["positionZ"] = Value(100.0f);  // one frame width further away: half the size
    Point2D const f = d.overlay.transformPoint(d.M(), Point2D{W / 2 + 400, H / 2}, {W, H}, d.ctx, d.values, true);
    EXPECT_NEAR(f.x, W / 2 + 400 * 2.0f / 3.0f, 0.5f);
    EXPECT_NEAR(f.y, H / 2, 1e-2);
}

// Spun and tumbled and scaled up, the texture's upper-right corner falls behind the camera's clip
// plane: the outline has five points, the two new ones where the corner's edges cross the plane.
TEST(TextureDveOverlay, OneClippedCornerGivesFiveOutlinePoints) {
    Dve d;
    d["fit"] = Value(std::int32_t(1));
    d["cameraZ"] = Value(200.0f);
    d["anchorZ"] = Value(0.0f);
    d["scale"] = Value(Point2D{500, 500});
    Point2D outline[6];
    Box const box = d.overlay.getDOD(d.ctx, d.values);
    EXPECT_EQ(d.overlay.transformCornerPin(outline, {W, H}, d.M(), box, d.ctx, d.values), 4);
    d["spin"] = Value(50.0f);
    d["tumble"] = Value(40.0f);
    EXPECT_EQ(d.overlay.transformCornerPin(outline, {W, H}, d.M(), box, d.ctx, d.values), 5);
    for (Point2D const& p : outline) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    // The clip point lies on the plane and on the edge, between its ends.
    Point4D const a{100, -40, -5000, 1}, b{-300, 260, -1000, 1};
    float const zClip = -3839;
    Point4D const c = TextureDveOverlay::clipPoint(a, b, zClip);
    EXPECT_EQ(c.z, zClip);
    float const t = (c.x - a.x) / (b.x - a.x);
    EXPECT_GT(t, 0.0f);
    EXPECT_LT(t, 1.0f);
    EXPECT_NEAR(c.y, a.y + t * (b.y - a.y), 1e-3);
    EXPECT_NEAR(t, (zClip - a.z) / (b.z - a.z), 1e-6);
}

// A pointer's ray meets the frame plane where the pointer is; a plane behind the camera gives
// (0, 0).
TEST(TextureDveOverlay, ScreenToImageOnAndOffThePlane) {
    Dve d;
    d["fit"] = Value(std::int32_t(1));
    d["cameraZ"] = Value(200.0f);
    d["anchorZ"] = Value(0.0f);
    Matrix shift;
    shift.translate(Point4D{-W / 2, -H / 2, 0, 0});
    auto back = [&](Point2D s) { return d.overlay.screenToImage(d.X() * shift, s, {W, H}, d.ctx, d.values); };
    for (Point2D p : {Point2D{700, 300}, Point2D{1500, 900}}) {
        Point2D const t = back(d.ctx.matrix.transform(p));
        EXPECT_NEAR(t.x, p.x, 0.05);
        EXPECT_NEAR(t.y, p.y, 0.05);
    }
    d["positionZ"] = Value(-300.0f);
    Point2D const behind = back(d.ctx.matrix.transform(Point2D{700, 300}));
    EXPECT_EQ(behind, (Point2D{0, 0}));
}

// ---- interaction ----

Point2D const kCentre{960, 540};  // the anchor on screen with the defaults (the viewer flips y)

TEST(TextureDveOverlay, RingScalesBothComponentsAndAxesOne) {
    Dve d;
    float const r = 0.125f * H;
    EXPECT_EQ(d.drag(Point2D{kCentre.x + r, kCentre.y}, {Point2D{kCentre.x + 2 * r, kCentre.y}}), 4);
    EXPECT_EQ(d["scale"].toPoint(), (Point2D{200, 200}));
    d["scale"] = Value(Point2D{100, 100});
    EXPECT_EQ(d.drag(Point2D{kCentre.x + 160, kCentre.y}, {Point2D{kCentre.x + 320, kCentre.y}}), 13);
    EXPECT_EQ(d["scale"].toPoint(), (Point2D{200, 100}));
    d["scale"] = Value(Point2D{100, 100});
    EXPECT_EQ(d.drag(Point2D{kCentre.x, kCentre.y + 160}, {Point2D{kCentre.x, kCentre.y + 80}}), 14);
    EXPECT_EQ(d["scale"].toPoint(), (Point2D{100, 50}));
    // With "scaleXY" the ring writes the scalar "scale" and the axes the pair.
    d["scaleXY"] = Value(Point2D{100, 100});
    d.drag(Point2D{kCentre.x + r, kCentre.y}, {Point2D{kCentre.x + 3 * r, kCentre.y}});
    EXPECT_EQ(d["scale"].type(), Value::kType_Float);
    EXPECT_FLOAT_EQ(d["scale"].toFloat(), 300);
}

TEST(TextureDveOverlay, RotationSlowedAndSnapped) {
    Dve d;
    Point2D const handle = d.overlay.transformPoint(d.M(true), d.overlay.getRotationHandleCenter(d.ctx, d.values), {W, H},
                                                    d.ctx, d.values, false);
    float const radius = handle.x - kCentre.x;
    ASSERT_GT(radius, 170.0f);
    // A quarter turn with 0x2: a tenth, 9 degrees.
    EXPECT_EQ(d.drag(handle, {Dve::around(kCentre, radius, 45), Dve::around(kCentre, radius, 90)}, 0x2), 3);
    EXPECT_NEAR(d["rotate"].toFloat(), 9.0f, 1e-3);
    // With 0x1 the angle snaps to 45 degrees.
    struct Snap {
        float turn, want;
    } const snaps[] = {{50, 45}, {70, 90}, {-50, -45}, {10, 0}, {100, 90}};
    for (Snap s : snaps) {
        d["rotate"] = Value(0.0f);
        Point2D const h = d.overlay.transformPoint(d.M(true), d.overlay.getRotationHandleCenter(d.ctx, d.values), {W, H},
                                                   d.ctx, d.values, false);
        d.drag(h, {Dve::around(kCentre, radius, s.turn)}, 0x1);
        EXPECT_NEAR(d["rotate"].toFloat(), s.want, 1e-3) << s.turn;
    }
}

TEST(TextureDveOverlay, ShearStaysWithinFifty) {
    float const L = 0.15625f * H;
    for (int kind : {15, 16}) {
        for (float turn = -175; turn <= 175; turn += 25) {
            Dve d;
            // The ends of the axes: the texture's top (the viewer's y runs up) and its left.
            float const start = kind == 15 ? -90.0f : 180.0f;
            ASSERT_EQ(d.drag(Dve::around(kCentre, L, start), {Dve::around(kCentre, L, start + turn)}), kind);
            Point2D const s = d["shear"].toPoint();
            EXPECT_LE(std::fabs(s.x), 50.0f) << turn;
            EXPECT_LE(std::fabs(s.y), 50.0f) << turn;
            EXPECT_EQ(kind == 15 ? s.y : s.x, 0.0f);
        }
    }
    // Without "shear" the handles are not drawn and a drag writes nothing.
    Dve d;
    d.values.values.erase(ID("shear"));
    d.drag(Dve::around(kCentre, L, -90), {Dve::around(kCentre, L, -45)});
    EXPECT_TRUE(d["shear"].empty());
}

TEST(TextureDveOverlay, CornerPinAndPositionDrags) {
    Dve d;
    d["cp1"] = Value(Point2D{-0.4f, -0.4f});
    Point2D const pin = d.ctx.matrix.transform(Point2D{0.1f * W, 0.1f * H});
    EXPECT_EQ(d.drag(pin, {Point2D{30, 900}, d.ctx.matrix.transform(Point2D{0, 0})}), 1);
    Point2D const cp1 = d["cp1"].toPoint();
    EXPECT_NEAR(cp1.x, -0.5f, 1e-6);
    EXPECT_NEAR(cp1.y, -0.5f, 1e-6);

    d["position"] = Value(Point2D{0.2f, 0.1f});
    Point2D const at = d.screen(Point2D{W / 2, H / 2});
    EXPECT_TRUE(d.hover(at));
    EXPECT_EQ(d.overlay.pointIndex, 4);
    d.drag(at, {kCentre});
    Point2D const p = d["position"].toPoint();
    EXPECT_NEAR(p.x, 0.0f, 1e-6);
    EXPECT_NEAR(p.y, 0.0f, 1e-6);
}

// A press away from every handle is not handled unless it holds 0x4, which starts an anchor drag:
// the texture follows the pointer.
TEST(TextureDveOverlay, PressesOnEmptySpaceAndTheAnchorDrag) {
    Dve d;
    d["scale"] = Value(Point2D{80, 120});
    d["rotate"] = Value(20.0f);
    Point2D const from{300, 250}, to{420, 190};
    EXPECT_FALSE(d.hover(from));
    EXPECT_FALSE(d.overlay.mouseDown(d.ctx, d.values, Overlay::MouseEvent{from, 0}));
    EXPECT_EQ(d.overlay.activeKind, 0);
    Point2D const grabbed = d.M().invert().transform(from);
    EXPECT_TRUE(d.overlay.mouseDown(d.ctx, d.values, Overlay::MouseEvent{from, 0x4}));
    EXPECT_EQ(d.overlay.activeKind, 2);
    EXPECT_TRUE(d.overlay.mouseMove(d.ctx, d.values, Overlay::MouseEvent{to, 0x4}));
    Point2D const now = d.screen(grabbed);
    EXPECT_NEAR(now.x, to.x, 1e-2);
    EXPECT_NEAR(now.y, to.y, 1e-2);
    EXPECT_FALSE(d.overlay.mouseRelease(d.ctx, d.values, Overlay::MouseEvent{to, 0}));
    EXPECT_EQ(d.overlay.activeKind, 0);
    EXPECT_EQ(d.overlay.pointIndex, -1);
}

// Hovering lights a handle and shows its readout; after a release nothing is lit until the next
// hover.
TEST(TextureDveOverlay, DrawLightsTheHoveredHandleOnly) {
    Dve d;
    test::RecordingDrawContext canvas;
    Pixel const lit{1, 1, 0, 1};
    auto litColours = [&] {
        int n = 0;
        for (test::DrawCall const& c : canvas.of(test::DrawCall::kColor)) n += c.color == lit ? 1 : 0;
        return n;
    };
    d.overlay.draw(d.ctx, canvas, d.values);
    EXPECT_EQ(litColours(), 0);
    EXPECT_TRUE(d.hover(Point2D{kCentre.x + 0.125f * H, kCentre.y}));
    canvas.clear();
    d.overlay.draw(d.ctx, canvas, d.values);
    EXPECT_EQ(litColours(), 2) << "the ring and the axes";
    auto texts = canvas.of(test::DrawCall::kText);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Label of scale: (100.00, 100.00)");
    d.overlay.mouseRelease(d.ctx, d.values, Overlay::MouseEvent{});
    canvas.clear();
    d.overlay.draw(d.ctx, canvas, d.values);
    EXPECT_EQ(litColours(), 0);
    EXPECT_TRUE(canvas.of(test::DrawCall::kText).empty());
}

// The texture DVE hands this control out; a parent showing it under "dve" has its identifiers
// prefixed.
TEST(TextureDveOverlay, ThroughTheOperatorAndAScopedProxy) {
    ScopedOverlayProxy proxy(ID("textureDve"), ID("dve"), false);
    ASSERT_TRUE(dynamic_cast<TextureDveOverlay*>(proxy.target()));
    Dve d;
    auto& v = d.values.values;
    ValueMap scoped;
    for (auto const& [id, value] : v) scoped[ID("dve." + id.str())] = value;
    v = scoped;
    float const r = 0.125f * H;
    proxy.mouseHover(d.ctx, d.values, Overlay::MouseEvent{Point2D{kCentre.x + r, kCentre.y}, 0});
    proxy.mouseDown(d.ctx, d.values, Overlay::MouseEvent{Point2D{kCentre.x + r, kCentre.y}, 0});
    proxy.mouseMove(d.ctx, d.values, Overlay::MouseEvent{Point2D{kCentre.x + 1.5f * r, kCentre.y}, 0});
    EXPECT_EQ(v[ID("dve.scale")].toPoint(), (Point2D{150, 150}));
}

}  // namespace
}  // namespace fxx::TextureDveOverlay_test
