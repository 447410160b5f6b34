// "linearWipe" against an independent half-plane: the edge for completion h passes through the
// point h of the way along the line from the corner (or side) it enters by to the opposite one,
// at the rotation's angle, and the incoming clip shows on the entry side. Checked on pixels clear
// of the edge, at many rotations (with their equivalents and inversion), frame shapes and
// completions; the ends; softness; the row origin; the borders (fade, clip, offset); the
// conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "framework/OpAdapter.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::linearWipe_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Pixel const kRed{1, 0, 0, 1}, kBlue{0, 0, 1, 1}, kBlack{0, 0, 0, 1};

// The wipe in Manual mode at `percent` with straight ease handles (so the edge sits at the
// completion itself), no softness unless given.
test::Harness wipe(double percent, float rotation, ImagePtr const& fg, ImagePtr const& bg) {
    test::Harness h("linearWipe");
    h.param("transition.mode", Value(std::int32_t(1)))
        .param("percentDone", Value(percent))
        .param("tuning.ease_in", Value(0.0f))
        .param("tuning.ease_out", Value(0.0f))
        .param("rotation", Value(rotation))
        .param("blur", Value(0.0f));
    h.input("foreground", fg).input("background", bg);
    return h;
}

// Which side of the edge a pixel centre lies on, from the definition: +distance behind the edge
// (the side it enters by), -distance in front. g in whole degrees 0 ... 359, y down.
double behind(int g, double h, double W, double H, double x, double y) {
    double const pi = std::numbers::pi;
    double cx, cy, ox, oy, dx, dy;  // entry corner or side centre, the opposite one, edge direction
    if (g == 0) cx = W / 2, cy = 0, ox = W / 2, oy = H, dx = 1, dy = 0;
    else if (g == 90) cx = W, cy = H / 2, ox = 0, oy = H / 2, dx = 0, dy = 1;
    else if (g == 180) cx = W / 2, cy = H, ox = W / 2, oy = 0, dx = 1, dy = 0;
    else if (g == 270) cx = 0, cy = H / 2, ox = W, oy = H / 2, dx = 0, dy = 1;
    else {
        double theta;
        if (g < 90) cx = W, cy = 0, theta = g;
        else if (g < 180) cx = W, cy = H, theta = 180 - g;
        else if (g < 270) cx = 0, cy = H, theta = g - 180;
        else cx = 0, cy = 0, theta = 360 - g;
        ox = W - cx, oy = H - cy;
        bool const falling = (g < 90) || (g > 180 && g < 270);  // the edge runs down to the right
        dx = std::cos(theta * pi / 180), dy = (falling ? 1 : -1) * std::sin(theta * pi / 180);
    }
    double const px = cx + h * (ox - cx), py = cy + h * (oy - cy);
    auto side = [&](double qx, double qy) { return dx * (qy - py) - dy * (qx - px); };
    // Behind is the side away from the opposite corner: that of a point beyond the entry corner.
    double const entry = side(2 * cx - ox, 2 * cy - oy) > 0 ? 1 : -1;
    return entry * side(x, y);  // the direction is a unit vector: a distance in pixels
}

// Every pixel clear of the edge is the clip of its side.
void expectSides(ImagePtr const& out, int g, double h, Size frame, std::string const& what) {
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            double const d = behind(g, h, frame.width, frame.height, x + 0.5, y + 0.5);
            if (std::fabs(d) < 1.5) continue;
            Pixel const want = d > 0 ? kBlue : kRed;
            if (!test::near(pixelAt(*out, x, y), want, 1e-5)) {
                if (++wrong <= 3) ADD_FAILURE() << what << ": pixel " << x << "," << y << " at " << d << " from the edge";
            }
        }
    EXPECT_EQ(wrong, 0) << what;
}

TEST(LinearWipe, TheEdgeSweepsFromTheEntrySide) {
    auto cpu = test::cpuEngine();
    struct Turn {
        float rotation;
        bool invert;
        int g;  // what it acts as
    };
    Turn const turns[] = {{0, false, 0},     {30, false, 30},   {45.9f, false, 45}, {90, false, 90},
                          {120, false, 120}, {180, false, 180}, {200, false, 200},  {270, false, 270},
                          {300, false, 300}, {359, false, 359}, {450, false, 90},   {-270, false, 90},
                          {90, true, 270},   {30, true, 210},   {-30, false, 330}};
    for (Size frame : {Size{64, 36}, Size{36, 64}, Size{40, 40}, Size{90, 18}, Size{18, 90}}) {
        ImagePtr const fg = test::flat(Box(0, 0, frame.width, frame.height), kRed);
        ImagePtr const bg = test::flat(Box(0, 0, frame.width, frame.height), kBlue);
        for (Turn const& t : turns)
            for (double percent : {0.0, 10.0, 35.0, 50.0, 80.0, 100.0}) {
                test::Harness h = wipe(percent, t.rotation, fg, bg);
                h.param("invertWipe", Value(t.invert));
                test::Result const r = h.eval(Request::whole(frame), *cpu);
                ASSERT_TRUE(r.ok && r.image);
                expectSides(r.image, t.g, percent / 100, frame,
                            std::to_string(frame.width) + "x" + std::to_string(frame.height) + " rotation " +
                                std::to_string(t.rotation) + (t.invert ? " inverted" : "") + " at " +
                                std::to_string(percent));
            }
    }
}

TEST(LinearWipe, TheEndsAreTheClipsThemselves) {
    auto cpu = test::cpuEngine();
    Size const frame{48, 32};
    ImagePtr const fg = test::picture(frame, 4), bg = test::picture(frame, 8);
    for (float rotation : {0.0f, 90.0f, 135.0f, 250.0f})
        for (float blur : {0.0f, 20.0f}) {
            for (double percent : {0.0, 100.0}) {
                test::Harness h = wipe(percent, rotation, fg, bg);
                // The colour correction fades with the peak, which is 0 at both ends.
                h.param("blur", Value(blur)).param("cc.brightness", Value(40.0)).param("cc.hue", Value(90.0));
                test::Result const r = h.eval(Request::whole(frame), *cpu);
                ASSERT_TRUE(r.image);
                ImagePtr const want = percent == 0 ? fg : bg;
                // With softness the blurred edge stays outside the frame: a trace of the other clip.
                EXPECT_LE(test::maxDifference(*r.image, *want, Box(0, 0, 48, 32)), blur == 0 ? 1e-6 : 0.02)
                    << rotation << " " << blur << " " << percent;
            }
        }
}

TEST(LinearWipe, SoftnessBlursTheEdgeAboutItsPlace) {
    auto cpu = test::cpuEngine();
    Size const frame{80, 40};
    ImagePtr const fg = test::flat(Box(0, 0, 80, 40), kRed), bg = test::flat(Box(0, 0, 80, 40), kBlue);
    test::Harness h = wipe(50, 90, fg, bg);
    h.param("blur", Value(200.0f));  // 8 pixels
    test::Result const r = h.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(r.image);
    // Symmetric about the edge (x = 40), rising across it, and soft over several pixels.
    for (int x = 28; x < 40; ++x) {
        float const left = pixelAt(*r.image, x, 20).b, right = pixelAt(*r.image, 79 - x, 20).b;
        EXPECT_NEAR(left + right, 1, 1e-3) << x;
        EXPECT_LT(left, pixelAt(*r.image, x + 1, 20).b) << x;
    }
    EXPECT_GT(pixelAt(*r.image, 36, 20).b, 0.1f);
    EXPECT_LT(pixelAt(*r.image, 43, 20).b, 0.9f);
}

TEST(LinearWipe, RowsCountingFromTheBottomFlipTheVertical) {
    auto cpu = test::cpuEngine();
    Size const frame{40, 30};
    ImagePtr const fg = test::flat(Box(0, 0, 40, 30), kRed), bg = test::flat(Box(0, 0, 40, 30), kBlue);
    for (float rotation : {0.0f, 60.0f}) {
        OpAdapter adapter;
        ASSERT_TRUE(adapter.init(ID("linearWipe"), static_cast<Host const*>(nullptr)));
        auto run = [&](std::int32_t origin) {
            OpAdapter::ExecContext ec(adapter);
            ec.setParam(ID("transition.mode"), Value(std::int32_t(1)))
                .setParam(ID("percentDone"), Value(30.0))
                .setParam(ID("tuning.ease_in"), Value(0.0f))
                .setParam(ID("tuning.ease_out"), Value(0.0f))
                .setParam(ID("rotation"), Value(rotation))
                .setParam(ID("blur"), Value(0.0f))
                .setInput(ID("foreground"), fg)
                .setInput(ID("background"), bg);
            Operator::EvalContext ctx;
            ctx.output = test::outputContext(Request::whole(frame), cpu.get());
            ctx.output.origin = origin;
            EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
            return ctx.image;
        };
        ImagePtr const down = run(0), up = run(1);
        ASSERT_TRUE(down && up);
        // Mirrored about the horizontal: from the top becomes from the bottom.
        int const g = int(rotation);
        expectSides(down, g, 0.3, frame, "top origin");
        expectSides(up, (540 - g) % 360, 0.3, frame, "bottom origin");
    }
}

// Borders: only the first, as wide as asked, on black clips; what shows is the border's alpha.
test::Harness bordered(double percent, ImagePtr const& clip, float stroke, float opacity, std::int32_t clipEdge = 0,
                       float offset = 0) {
    test::Harness h = wipe(percent, 90, clip, clip);
    h.param("borders.enable", Value(true))
        .param("border1.stroke", Value(stroke))
        .param("border1.opacity", Value(opacity))
        .param("border1.clip", Value(clipEdge))
        .param("border1.offset", Value(offset))
        .param("border1.color", Value(Pixel{1, 1, 1, 0.2f}))  // its own alpha counts for nothing
        .param("border2.stroke", Value(0.0f))
        .param("border3.stroke", Value(0.0f));
    return h;
}

TEST(LinearWipe, BordersFadeInAndOutAtTheEnds) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 48};
    ImagePtr const black = test::flat(Box(0, 0, 64, 48), kBlack);
    struct Case {
        double percent;
        float share;  // of the opacity
    };
    for (Case c : {Case{0, 0}, Case{2.5, 0.5f}, Case{50, 1}, Case{97.5, 0.5f}, Case{100, 0}}) {
        test::Result const r = bordered(c.percent, black, 100, 80).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.image);
        // The edge's column: x = (1 - h) W, within the 4.8 pixels of the stroke.
        int const x = std::clamp(int((1 - c.percent / 100) * 64), 1, 62);
        EXPECT_NEAR(pixelAt(*r.image, x, 24).r, 0.8f * c.share, 1e-4) << c.percent;
        EXPECT_NEAR(pixelAt(*r.image, 32, 24).r, c.percent == 50 ? 0.8f : 0.0f, 1e-4) << c.percent;
    }
}

TEST(LinearWipe, BorderClipsAndOffsets) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 48};
    ImagePtr const black = test::flat(Box(0, 0, 64, 48), kBlack);
    // At 50 % the edge is the column x = 32, the stroke 9.6 pixels wide around it; behind it (the
    // right) the incoming clip.
    auto at = [&](test::Harness const& h, int x) {
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        EXPECT_TRUE(r.image);
        return r.image ? pixelAt(*r.image, x, 24).r : -1.0f;
    };
    EXPECT_NEAR(at(bordered(50, black, 200, 100, 0), 29), 1, 1e-4);  // "Off": both sides
    EXPECT_NEAR(at(bordered(50, black, 200, 100, 0), 35), 1, 1e-4);
    EXPECT_NEAR(at(bordered(50, black, 200, 100, 1), 29), 1, 1e-4);  // "Inside": in front only
    EXPECT_NEAR(at(bordered(50, black, 200, 100, 1), 35), 0, 1e-4);
    EXPECT_NEAR(at(bordered(50, black, 200, 100, 2), 29), 0, 1e-4);  // "Outside": behind only
    EXPECT_NEAR(at(bordered(50, black, 200, 100, 2), 35), 1, 1e-4);
    // An offset of 25 % moves the line a quarter of the travel ahead: to x = 16.
    EXPECT_NEAR(at(bordered(50, black, 100, 100, 0, 25), 16), 1, 1e-4);
    EXPECT_NEAR(at(bordered(50, black, 100, 100, 0, 25), 32), 0, 1e-4);
    // Clipped borders ignore the offset.
    EXPECT_NEAR(at(bordered(50, black, 200, 100, 2, 25), 35), 1, 1e-4);
}

TEST(LinearWipe, BordersNeedAPictureToLieOn) {
    auto cpu = test::cpuEngine();
    Size const frame{32, 24};
    test::Harness h = bordered(50, nullptr, 100, 100);
    h.clearInputs().input("background", test::flat(Box(0, 0, 32, 24), kBlue));
    test::Result const r = h.eval(Request::whole(frame), *cpu);
    EXPECT_FALSE(r.image);
}

int const conformance = test::addConformance(
    {"linearWipe",
     {{"start", {{"blur", Value(0.0f)}}},
      {"manual40", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(40.0)}, {"rotation", Value(30.0f)}}},
      {"soft", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(60.0)}, {"blur", Value(60.0f)},
                {"invertWipe", Value(true)}, {"rotation", Value(200.0f)}}},
      {"borders", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(45.0)}, {"blur", Value(10.0f)},
                   {"borders.enable", Value(true)}, {"border1.stroke", Value(30.0f)}, {"rotation", Value(75.0f)}}}},
     {{"foreground"}, {"background"}},
     1e-5});

}  // namespace
}  // namespace fxx::linearWipe_test
