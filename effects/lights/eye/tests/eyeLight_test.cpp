// "eyeLight": its declarations (the glow's three parameters with the effect's defaults, the
// transform's seven under "dve."); the gel preset; the patch against a supersampled fill of the
// eight Bezier segments under the documented placement (the size correction at full and half
// scale and at pixel aspect 2, a pinned, turned and moved patch); the render against its children
// run by hand; the shadow; the on-screen control writing "dve.*"; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

#include "imaging/Gels.h"
#include "framework/UiDefinition.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/Overlay.h"

namespace fxx::eyeLight_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// The value of a one-channel picture at (x, y): bytes over 255, floats as they are; 0 outside.
float matteAt(Image const& image, int x, int y) {
    if (!image.dod.contains(x, y)) return 0.0f;
    if (image.format == Image::kFormat_UInt8) return float(*static_cast<std::uint8_t const*>(image.pixel(x, y))) / 255.0f;
    return *reinterpret_cast<float const*>(image.pixel(x, y));
}

TEST(EyeLight, Declarations) {
    test::RecordingInitContext ctx;
    boost::intrusive_ptr<Operator> op(Operator::create("eyeLight"));
    ASSERT_TRUE(op && op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"blendMode", "brightness", "blur", "preset", "color", "shadow.brightness", "dve.cp1",
                                             "dve.cp2", "dve.cp3", "dve.cp4", "dve.position", "dve.scale", "dve.rotate"}));
    EXPECT_EQ(ctx.parameter(ID("blendMode"))->definition.defaultValue.toInt(), 0);
    EXPECT_EQ(ctx.parameter(ID("brightness"))->definition.defaultValue.toDouble(), 30.0);
    EXPECT_EQ(ctx.parameter(ID("blur"))->definition.defaultValue.toPoint(), (Point2D{30, 30}));
    EXPECT_EQ(ctx.parameter(ID("dve.cp3"))->definition.defaultValue.toPoint(), (Point2D{0.5f, 0.5f}));
    EXPECT_EQ(ctx.parameter(ID("dve.cp4"))->definition.label, String("Lower-Left"));
    EXPECT_EQ(ctx.parameter(ID("dve.scale"))->definition.defaultValue.toPoint(), (Point2D{100, 100}));
    EXPECT_EQ(ctx.parameter(ID("preset"))->definition.items.size(), kLightGels.gels.size() + 1);
    EXPECT_EQ(ctx.parameter(ID("blur"))->groups, std::vector<ID>{ID("light")});
    EXPECT_EQ(ctx.parameter(ID("dve.rotate"))->groups, std::vector<ID>{ID("dve")});
    EXPECT_EQ(ctx.groups.size(), 3u);
    EXPECT_EQ(ctx.openGroups(), 0u);
    ASSERT_EQ(ctx.outputs.size(), 2u);
    EXPECT_EQ(ctx.outputs[1].id.str(), "light");
}

// "Custom" leaves the colour, item k sets gel k - 1; items naming no gel leave the colour.
TEST(EyeLight, ThePresetSetsTheGelsColour) {
    boost::intrusive_ptr<Operator> op(Operator::create("eyeLight"));
    ASSERT_TRUE(op && op->uiDef());
    Pixel const mine{0.3f, 0.2f, 0.1f, 0.5f};
    auto chosen = [&](Value const& preset) {
        test::RecordingUiContext ctx;
        ctx.values[ID("preset")] = preset;
        ctx.values[ID("color")] = Value(mine);
        op->uiDef()->changed(ID("preset"), ctx);
        return ctx.values[ID("color")].toPixel();
    };
    EXPECT_EQ(chosen(Value(std::int32_t(0))), mine);
    EXPECT_EQ(chosen(Value(String("Custom"))), mine);
    for (std::int32_t k : {1, 12, 193}) EXPECT_EQ(chosen(Value(k)), kLightGels.gels[std::size_t(k - 1)].color) << k;
    EXPECT_EQ(chosen(Value(kLightGels.gels[7].name)), kLightGels.gels[7].color);
    EXPECT_EQ(chosen(Value(std::int32_t(194))), mine);
    EXPECT_EQ(chosen(Value(String("no such gel"))), mine);
}

// ---- the patch against a supersampled fill ----

// The eye's anchors with their incoming and outgoing control points, in shape space.
float const kEye[8][3][2] = {
    {{-0.0264212f, -0.299962f}, {-0.445301f, -0.299962f}, {0.392459f, -0.299962f}},
    {{1.06888f, -0.445017f}, {0.812819f, -0.47758f}, {1.32495f, -0.412453f}},
    {{1.41782f, 0.0396058f}, {1.41672f, -0.16971f}, {1.41892f, 0.248921f}},
    {{1.07328f, 0.451451f}, {1.32934f, 0.424808f}, {0.817213f, 0.478093f}},
    {{-0.0256744f, 0.353076f}, {0.394656f, 0.355492f}, {-0.446005f, 0.350661f}},
    {{-1.10981f, 0.44179f}, {-0.864107f, 0.468433f}, {-1.35552f, 0.415147f}},
    {{-1.42847f, 0.0371907f}, {-1.42882f, 0.244091f}, {-1.42812f, -0.16971f}},
    {{-1.10841f, -0.445017f}, {-1.35411f, -0.412453f}, {-0.862701f, -0.47758f}},
};

// Where a shape-space point lands: scaled by k, turned by `degrees` (x toward growing rows), one
// unit the frame height (horizontally in square pixels, corrected by the render scales), centred
// at (position + 0.5) x frame, then the frame pinned bilinearly onto the four corners.
struct Place {
    Size frame;
    float k;
    float degrees = 0;
    Point2D position{0, 0};
    float pixelAspect = 1;
    Point2D corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};

    Point2D operator()(float x, float y) const {
        double const a = degrees * std::numbers::pi / 180, W = frame.width, H = frame.height;
        double const u = k * x, v = k * y;
        double const rx = u * std::cos(a) - v * std::sin(a), ry = u * std::sin(a) + v * std::cos(a);
        double const px = (position.x + 0.5) * W + rx * H / pixelAspect, py = (position.y + 0.5) * H + ry * H;
        double const s = px / W, t = py / H;
        double const w[4] = {(1 - s) * (1 - t), s * (1 - t), s * t, (1 - s) * t};
        double qx = 0, qy = 0;
        for (int c = 0; c < 4; ++c) {
            qx += w[c] * (corners[c].x + 0.5) * W;
            qy += w[c] * (corners[c].y + 0.5) * H;
        }
        return Point2D{float(qx), float(qy)};
    }
};

// The closed outline: each segment from anchor k (its outgoing control) to anchor k + 1 (its
// incoming control), in pixels, flattened finely.
std::vector<Point2D> outline(Place const& place) {
    std::vector<Point2D> points;
    for (int k = 0; k < 8; ++k) {
        auto const& a = kEye[k];
        auto const& b = kEye[(k + 1) % 8];
        Point2D const p0 = place(a[0][0], a[0][1]), p1 = place(a[2][0], a[2][1]), p2 = place(b[1][0], b[1][1]),
                      p3 = place(b[0][0], b[0][1]);
        for (int i = 0; i < 256; ++i) {
            double const t = i / 256.0, s = 1 - t;
            double const w0 = s * s * s, w1 = 3 * s * s * t, w2 = 3 * s * t * t, w3 = t * t * t;
            points.push_back(Point2D{float(w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x),
                                     float(w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y)});
        }
    }
    return points;
}

// The share of n x n samples of each pixel of the box inside the outline (even-odd rule).
std::vector<float> supersampled(std::vector<Point2D> const& poly, Box const& box, int n = 8) {
    std::vector<float> cover(std::size_t(box.width()) * std::size_t(box.height()), 0.0f);
    std::vector<double> xs;
    for (int y = box.y0; y < box.y1; ++y)
        for (int j = 0; j < n; ++j) {
            double const sy = y + (j + 0.5) / n;
            xs.clear();
            for (std::size_t e = 0; e < poly.size(); ++e) {
                Point2D const a = poly[e], b = poly[(e + 1) % poly.size()];
                if ((a.y <= sy) != (b.y <= sy)) xs.push_back(a.x + (sy - a.y) / (b.y - a.y) * (b.x - a.x));
            }
            std::sort(xs.begin(), xs.end());
            for (int x = box.x0; x < box.x1; ++x)
                for (int i = 0; i < n; ++i) {
                    double const sx = x + (i + 0.5) / n;
                    auto const crossed = std::lower_bound(xs.begin(), xs.end(), sx) - xs.begin();
                    if (crossed % 2 == 1) cover[std::size_t(y - box.y0) * std::size_t(box.width()) + std::size_t(x - box.x0)] += 1.0f / float(n * n);
                }
        }
    return cover;
}

struct PatchCase {
    char const* name;
    Size frame;
    Point2D renderScale;
    float pixelAspect;
    float k;  // the generator's scale: "dve.scale" / 300 x d
    Box box;  // a region holding the patch
    std::vector<std::pair<char const*, Value>> params;
    Place place;
};

// d = 0.5625 on 1920 x 1080, so 100 % is a scale of 0.1875 (also at half scale, where the frame
// is 960 x 540); pixel aspect 2 gives d = 540 / 1920 = 0.28125, a scale of 0.09375. The patch, drawn unblurred, is
// the fill of its outline within the renderer's 8-bit coverage: 0.1 % off on average over the
// region, no pixel more than 0.15 off (where an edge crosses a pixel, the renderer's coverage and
// the 8 x 8 samples' differ by up to an eighth).
TEST(EyeLight, ThePatchIsTheFillOfItsOutline) {
    std::vector<PatchCase> cases;
    cases.push_back({"hd", {1920, 1080}, {1, 1}, 1, 0.1875f, Box(600, 420, 1320, 660), {}, {}});
    cases.push_back({"hdHalf", {960, 540}, {0.5f, 0.5f}, 1, 0.1875f, Box(300, 210, 660, 330), {}, {}});
    cases.push_back({"pixelAspect2", {1920, 1080}, {1, 1}, 2, 0.28125f / 3, Box(840, 470, 1080, 610), {}, {}});
    // 96 x 64: d = 2/3; 150 % gives 1/3; turned by 30 degrees, moved, and the upper-right pin bent.
    PatchCase bent{"bent", {96, 64}, {1, 1}, 1, 1.0f / 3.0f, Box(0, 0, 96, 64), {}, {}};
    bent.params = {{"dve.scale", Value(Point2D{150, 150})},
                   {"dve.rotate", Value(30.0)},
                   {"dve.position", Value(Point2D{0.05f, -0.1f})},
                   {"dve.cp2", Value(Point2D{0.3f, -0.6f})}};
    bent.place.degrees = 30;
    bent.place.position = Point2D{0.05f, -0.1f};
    bent.place.corners[1] = Point2D{0.3f, -0.6f};
    cases.push_back(bent);
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture({1920, 1080}, 3);
    for (PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.place.frame = c.frame;
        c.place.k = c.k;
        c.place.pixelAspect = c.pixelAspect;
        Harness eye("eyeLight");
        eye.input("input", source).param("blur", Value(Point2D{0, 0}));
        for (auto const& [id, v] : c.params) eye.param(id, v);
        Request r = Request::tile(c.frame, c.box);
        r.renderScale = c.renderScale;
        r.pixelAspect = c.pixelAspect;
        test::Result const patch = eye.eval(r, *cpu, "light");
        ASSERT_TRUE(patch.ok && patch.image);
        std::vector<float> const want = supersampled(outline(c.place), c.box);
        double worst = 0, total = 0, area = 0;
        for (int y = c.box.y0; y < c.box.y1; ++y)
            for (int x = c.box.x0; x < c.box.x1; ++x) {
                float const w = want[std::size_t(y - c.box.y0) * std::size_t(c.box.width()) + std::size_t(x - c.box.x0)];
                double const diff = std::fabs(matteAt(*patch.image, x, y) - w);
                worst = std::max(worst, diff);
                total += diff;
                area += w;
            }
        EXPECT_GT(area, 100.0);  // the patch is there
        EXPECT_LT(worst, 0.15);
        EXPECT_LT(total / double(c.box.width() * c.box.height()), 1e-3);
        // Nothing is drawn outside its outline's reach.
        EXPECT_EQ(matteAt(*patch.image, c.box.x0, c.box.y0), 0.0f);
    }
}

// ---- the render against its children ----

Size const kFrame{96, 64};
Box const kAll(0, 0, 96, 64);

// The glow through the matte, then (shadow != 0) black through its inverse, run by hand.
ImagePtr byHand(ImagePtr const& source, ImagePtr const& matte, std::int32_t mode, double brightness, Point2D blur, Pixel color,
                double shadow) {
    auto const cpu = test::cpuEngine();
    Harness glow("glow");
    glow.input("input", source).input("matte", matte);
    glow.param("blendMode", Value(mode)).param("brightness", Value(brightness)).param("blur", Value(blur));
    glow.param("color", Value(color)).param("channelMask", Value(std::int32_t(15)));
    ImagePtr const lit = glow.eval(Request::whole(kFrame), *cpu).image;
    if (shadow == 0 || !lit) return lit;
    Harness shade("compositeColor");
    shade.input("input", lit).input("matte", matte).param("color", Value(Pixel{0, 0, 0, 1}));
    shade.param("opacity", Value(shadow)).param("invert", Value(true));
    return shade.eval(Request::whole(kFrame), *cpu).image;
}

TEST(EyeLight, RendersAsItsChildrenByHand) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 21);
    struct Case {
        char const* name;
        std::int32_t mode;
        double brightness;
        Point2D blur;
        Pixel color;
        double shadow;
    };
    for (Case const& c : {Case{"defaults", 0, 30, {30, 30}, {1, 1, 1, 1}, 0},
                          Case{"screenTintedShadow", 1, 140, {12, 40}, {1, 0.5f, 0.2f, 1}, 60}}) {
        SCOPED_TRACE(c.name);
        Harness eye("eyeLight");
        eye.input("input", source).param("dve.scale", Value(Point2D{180, 180})).param("dve.position", Value(Point2D{0.1f, 0.05f}));
        eye.param("blendMode", Value(c.mode)).param("brightness", Value(c.brightness)).param("blur", Value(c.blur));
        eye.param("color", Value(c.color)).param("shadow.brightness", Value(c.shadow));
        // The patch as the effect draws it, over more than the glow reads.
        test::Result const patch = eye.eval(Request::tile(kFrame, Box(-32, -32, 128, 96)), *cpu, "light");
        ASSERT_TRUE(patch.ok && patch.image);
        ImagePtr const expected = byHand(source, cpu->ready(patch.image), c.mode, c.brightness, c.blur, c.color, c.shadow);
        test::Result const r = eye.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image && expected);
        EXPECT_LT(test::maxDifference(*r.image, *expected, kAll), 1e-6);
        EXPECT_GT(test::maxDifference(*r.image, *source, kAll), 0.05);
    }
    Harness none("eyeLight");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).ok);
}

// Shadow 100 turns everything outside the patch opaque black; inside it the glow stays.
TEST(EyeLight, AFullShadowBlackensTheOutside) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 22);
    Harness eye("eyeLight");
    eye.input("input", source).param("dve.scale", Value(Point2D{200, 200})).param("blur", Value(Point2D{0, 0}));
    test::Result const patch = eye.eval(Request::whole(kFrame), *cpu, "light");
    test::Result const lit = eye.eval(Request::whole(kFrame), *cpu);
    eye.param("shadow.brightness", Value(100.0));
    test::Result const shaded = eye.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(patch.image && lit.image && shaded.image);
    int outside = 0, inside = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const m = matteAt(*patch.image, x, y);
            float const* got = reinterpret_cast<float const*>(shaded.image->pixel(x, y));
            float const* glow = reinterpret_cast<float const*>(lit.image->pixel(x, y));
            if (m == 0.0f) {
                ++outside;
                ASSERT_EQ((Pixel{got[0], got[1], got[2], got[3]}), (Pixel{0, 0, 0, 1})) << x << "," << y;
            } else if (m == 1.0f) {
                ++inside;
                for (int k = 0; k < 4; ++k) ASSERT_FLOAT_EQ(got[k], glow[k]) << x << "," << y;
            }
        }
    EXPECT_GT(outside, 1000);
    EXPECT_GT(inside, 100);
}

// ---- the on-screen control ----

class UiValues : public test::RecordingUiContext {
public:
    Box getDOD(ID const&, double) const override { return Box(0, 0, 1920, 1080); }
};

// The transform's control edits this effect's "dve." parameters: dragging the upper-left pin
// writes "dve.cp1", dragging the position "dve.position".
TEST(EyeLight, TheOnScreenControlWritesTheTransform) {
    boost::intrusive_ptr<Operator> op(Operator::create("eyeLight"));
    ASSERT_TRUE(op && op->uiDef());
    test::RecordingInitContext declared;
    ASSERT_TRUE(op->init(declared));
    Overlay::OverlayContext ctx;
    ctx.width = 1920;
    ctx.height = 1080;
    Matrix flip;  // the viewer as the host sets it up: image y up the screen
    flip.translate(Point4D{0, 1080, 0, 0}).scale(Point4D{1, -1, 1, 1});
    ctx.matrix = flip;
    for (auto [param, from, to, moved] : {std::tuple{"dve.cp1", Point2D{0, 0}, Point2D{192, 216}, Point2D{-0.4f, -0.3f}},
                                          std::tuple{"dve.position", Point2D{960, 540}, Point2D{1152, 432}, Point2D{0.1f, -0.1f}}}) {
        SCOPED_TRACE(param);
        std::unique_ptr<Overlay> overlay(op->uiDef()->overlay());
        ASSERT_TRUE(overlay);
        UiValues values;
        for (auto const& p : declared.parameters) values.values[p.id] = p.definition.defaultValue;
        Point2D const a = flip.transform(from), b = flip.transform(to);
        EXPECT_TRUE(overlay->mouseHover(ctx, values, Overlay::MouseEvent{a, 0}));
        overlay->mouseDown(ctx, values, Overlay::MouseEvent{a, 0});
        overlay->mouseMove(ctx, values, Overlay::MouseEvent{b, 0});
        overlay->mouseRelease(ctx, values, Overlay::MouseEvent{b, 0});
        Point2D const got = values.values[ID(param)].toPoint();
        EXPECT_NEAR(got.x, moved.x, 1e-5);
        EXPECT_NEAR(got.y, moved.y, 1e-5);
        EXPECT_TRUE(values.values.find(ID(param).lastSuffix()) == values.values.end());
    }
}

// OpenCL against the CPU: the patch is drawn on the host for both; the glow and the shadow agree
// within 1e-4.
int const conformance = test::addConformance(
    {"eyeLight",
     {{"defaults", {}},
      {"screenShadowBent", {{"blendMode", Value(std::int32_t(1))}, {"brightness", Value(120.0)}, {"shadow.brightness", Value(70.0)},
                            {"dve.scale", Value(Point2D{160, 120})}, {"dve.rotate", Value(-20.0)},
                            {"dve.cp4", Value(Point2D{-0.6f, 0.4f})}, {"color", Value(Pixel{0.4f, 0.7f, 1, 1})}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::eyeLight_test
