// "flare_edgeStreak": whole frames against a reference written from the fan's definition in double
// precision (each edge, the diagonal, alone and over a background smaller than the frame in both
// modes), the edge factor at the documented positions, Noise 0 leaving the root glow, and the
// conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imaging/Noise.h"
#include "effects/flare/tests/ElementFrames.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_edgeStreak_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

// Positions are fractions of the frame measured from its centre, brightness, scale and noise are
// percentages, and density and spread are degrees. The test of the root glow relies on x and y
// starting at the default position.
struct EdgeSpec {
    double x = 0.55, y = 0, brightness = 100, scale = 50, aspect = 1, density = 10, spread = 25, noise = 50;
    Pixel colour{1, 1, 1, 1};
};

// The first colour tints the glow at the root, the second the streaks.
Pixel const kInner{214 / 255.0f, 174 / 255.0f, 174 / 255.0f, 1}, kOuter{191 / 255.0f, 166 / 255.0f, 159 / 255.0f, 1};

// Smoothstep with its input clamped, so arguments outside 0 to 1 give exactly 0 or 1. S(0.5) is
// 0.5 and S(0.2) is 0.104.
double S(double u) {
    double const v = std::clamp(u, 0.0, 1.0);
    return v * v * (3 - 2 * v);
}

// Strength by the larger of the two distances from the centre: 0 up to 0.45, rising to 1 at 0.5,
// then falling to 0 at 0.6. Both branches give 1 at 0.5, so there is no jump. For 0.55 the result
// is 1 - S(0.5) = 0.5.
double edgeFactor(double x, double y) {
    double const m = std::fabs(x) > std::fabs(y) ? std::fabs(x) : std::fabs(y);
    return m < 0.5 ? S((m - 0.45) / 0.05) : 1 - S((m - 0.5) / 0.1);
}

// Builds the fan in polar form around a root just outside the frame, as streaks plus a glow, then
// blends it over b if there is one. A null b returns the fan alone and leaves screen unused.
Pixel edgePixel(EdgeSpec const& s, Size frame, int X, int Y, Pixel const* b, bool screen) {
    double const pi = M_PI;
    double rx, ry, dx, dy, phi0, t;
    // The comparison is strict, so a tie such as (0.5, 0.5) takes the second branch and hangs the
    // fan on a horizontal edge.
    if (std::fabs(s.x) > std::fabs(s.y)) {
        double const sg = s.x >= 0 ? 1 : -1;
        // The root stays at 0.55 on the chosen axis however far out the position is; moving along
        // that axis changes only the edge factor. The signs of dx and dy make the direction into
        // the frame come out as angle 0.
        rx = 0.55 * sg, ry = s.y, dx = -sg, dy = 1, phi0 = 0, t = s.y;
    } else {
        double const sg = s.y >= 0 ? 1 : -1;
        // Into the frame atan2 gives -pi/2 here, doubled to -pi, and phi0 = pi brings it back to
        // 0, the same axis as in the first branch.
        rx = s.x, ry = 0.55 * sg, dx = 1, dy = sg, phi0 = pi, t = s.x;
    }
    double const e = edgeFactor(s.x, s.y), k = s.noise / 100, sc = s.scale / 100;
    // Offsets are in frame widths across and frame heights down, and aspect stretches only the
    // horizontal one. Both scale and aspect divide, so a case must not set either to 0.
    double const qx = (double(X) / frame.width - 0.5 - rx) / (s.aspect * sc), qy = (double(Y) / frame.height - 0.5 - ry) / sc;
    // The angle is doubled, so the spread is a full opening: at 60 degrees the fan fades out 30
    // degrees either side of its axis.
    double const d = std::hypot(qx, qy), a = 2 * std::atan2(dy * qy, dx * qx) + phi0;
    // With noise 0 both coordinates are 0 at every pixel. The streaks take the noise as a factor,
    // which can also be negative. This calls the library's own noise function, so the test does
    // not check that function independently.
    double const n = Noise::gradientNoise2D(Point2D{float(20 * a * k), float(10 * t * k)});
    double const f = std::clamp(1 - std::fabs(a) / (s.spread * pi / 180), 0.0, 1.0);
    // Counts streaks along the doubled angle: density 10 gives 10 * 0.1745, about 1.75 periods per
    // half turn. The next line turns the fraction of w into a triangle wave, 0 at whole numbers
    // and 1 halfway between.
    double const w = 10 * (s.density * pi / 180) * std::fmod(std::fabs(a), pi) / pi;
    double const v = S(1 - std::fabs(w - std::floor(w) - 0.5) * 2) * S(1 - d) * n;
    // The glow ends at d = 1 / 1.3, about 0.77, before the streaks, which reach d = 1.
    double const glow = S(1 - 1.3 * d), m = S(f) * e, br = s.brightness / 100;
    double const inner[4] = {kInner.r, kInner.g, kInner.b, kInner.a}, outer[4] = {kOuter.r, kOuter.g, kOuter.b, kOuter.a};
    double const col[4] = {s.colour.r, s.colour.g, s.colour.b, s.colour.a};
    double o[4];
    for (int c = 0; c < 4; ++c) o[c] = (outer[c] * col[c] * br * v + inner[c] * col[c] * br * glow) * m;
    // Only alpha is clamped; colour may go above 1 or below 0. This must precede the blend, which
    // uses 1 - alpha as a weight.
    o[3] = std::clamp(o[3], 0.0, 1.0);
    if (b) {
        double const B[4] = {b->r, b->g, b->b, b->a};
        // The outer maximum matters once a value exceeds 1: for 1.5 and 0.5 the screen formula
        // gives 1.25, darker than the fan alone, and the maximum keeps 1.5.
        for (int c = 0; c < 3; ++c) o[c] = screen ? std::max(std::max(o[c], B[c]), o[c] + B[c] - o[c] * B[c]) : o[c] + B[c];
        // Alpha composites the same way in both modes, which is why the loop above stops at three
        // channels.
        o[3] = o[3] + B[3] * (1 - o[3]);
    }
    return Pixel{float(o[0]), float(o[1]), float(o[2]), float(o[3])};
}

// Density goes in as a float, as in the conformance table, while the other scalars are doubles.
// Keep the kinds when adding a parameter, since a Value carries its type.
test::Harness edgeWith(EdgeSpec const& s) {
    test::Harness h("flare_edgeStreak");
    h.param("pos", Value(Point2D{float(s.x), float(s.y)}))
        .param("brightness", Value(s.brightness))
        .param("color", Value(s.colour))
        .param("scale", Value(s.scale))
        .param("aspect", Value(s.aspect))
        .param("density", Value(float(s.density)))
        .param("spread", Value(s.spread))
        .param("noise", Value(s.noise));
    return h;
}

struct ShapeCase {
    char const* name;
    EdgeSpec edge;
};
void PrintTo(ShapeCase const& c, std::ostream* os) { *os << c.name; }

class FlareEdgeStreakShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FlareEdgeStreakShapes, FramesMatchTheDefinition) {
    EdgeSpec const& spec = GetParam().edge;
    Size const frame{160, 90};
    ImagePtr const under = test::picture(frame, 3, Box(10, 5, 150, 80));
    test::Harness h = edgeWith(spec);
    for (test::BlendPass const& pass : test::kBlendPasses) {
        SCOPED_TRACE(pass.name);
        ImagePtr const r = test::renderPass(h, pass, under, frame);
        ASSERT_TRUE(r);
        // The third figure is an integer division, 160 * 90 / 500 = 28.
        test::checkPixels(*r, frame, {0.05, 1e-4, frame.width * frame.height / 500, 100}, [&](int x, int y) {
            Pixel const b = pixelAt(*under, x, y);
            Pixel const want = edgePixel(spec, frame, x, y, pass.over ? &b : nullptr, pass.screen);
            // The last flag marks pixels where the fan moves red by more than 0.01 from what lies
            // beneath, or from 0 when it is drawn alone.
            return test::Expected{want, false, std::fabs(want.r - (pass.over ? b.r : 0.0f)) > 0.01f};
        });
    }
}

EdgeSpec edge(double x, double y, std::initializer_list<std::pair<char const*, double>> values) {
    EdgeSpec s;
    s.x = x, s.y = y, s.scale = 90, s.brightness = 150, s.colour = Pixel{1, 0.8f, 0.6f, 1};
    for (auto const& [k, v] : values) {
        std::string const key = k;
        if (key == "density") s.density = v;
        if (key == "spread") s.spread = v;
        if (key == "noise") s.noise = v;
        if (key == "aspect") s.aspect = v;
    }
    return s;
}

// The positions sample both slopes of the edge factor: 0.53 gives about 0.78, -0.48 about 0.65,
// 0.52 about 0.90, and the two cases at 0.5 give 1.
INSTANTIATE_TEST_SUITE_P(Cases, FlareEdgeStreakShapes,
                         ::testing::Values(ShapeCase{"right", edge(0.53, 0.1, {{"spread", 60}})},
                                           ShapeCase{"left", edge(-0.48, -0.2, {{"density", 200}, {"spread", 90}})},
                                           ShapeCase{"bottom", edge(0.1, 0.52, {{"noise", 100}, {"spread", 120}, {"aspect", 1.5}})},
                                           ShapeCase{"top", edge(-0.2, -0.5, {{"density", 60}, {"spread", 180}})},
                                           ShapeCase{"diagonal", edge(0.5, 0.5, {{"spread", 180}})}),
                         [](::testing::TestParamInfo<ShapeCase> const& info) { return std::string(info.param.name); });

TEST(FlareEdgeStreak, TheEdgeFactorAndTheRootGlow) {
    Size const frame{160, 90};
    auto const cpu = test::cpuEngine();
    // At the default position (0.55, 0) the edge factor is a half: beside (0.5, 0), whose root point
    // is the same, every pixel is half as bright.
    EXPECT_NEAR(edgeFactor(0.55, 0), 0.5, 1e-12);
    test::Harness out("flare_edgeStreak"), on("flare_edgeStreak");
    out.param("scale", Value(120.0));
    on.param("scale", Value(120.0)).param("pos", Value(Point2D{0.5f, 0}));
    ImagePtr const half = out.eval(test::Request::whole(frame), *cpu).image, full = on.eval(test::Request::whole(frame), *cpu).image;
    // Green is compared because the colours scale freely with the edge factor; alpha is clamped
    // and need not halve.
    for (int y = 0; y < 90; y += 2)
        for (int x = 0; x < 160; x += 2) ASSERT_NEAR(pixelAt(*half, x, y).g, 0.5f * pixelAt(*full, x, y).g, 1e-6) << x << "," << y;
    // Two black images would satisfy the loop above, so one pixel next to the root must be lit.
    EXPECT_GT(pixelAt(*full, 159, 45).g, 0.1f);
    // Inside 0.45 on both axes: nothing, the background unchanged.
    ImagePtr const under = test::picture(frame, 5);
    // The first position lies at the limit where the factor is still 0. Scale 300 makes the fan
    // large enough to show if it were drawn, and the difference must be exactly 0.
    for (Point2D pos : {Point2D{0.45f, 0.45f}, Point2D{-0.3f, 0.1f}, Point2D{0, 0}}) {
        test::Harness h("flare_edgeStreak");
        h.param("pos", Value(pos)).param("scale", Value(300.0)).input("input", under);
        EXPECT_EQ(test::maxDifference(*h.eval(test::Request::whole(frame), *cpu).image, *under, Box(0, 0, 160, 90)), 0.0);
    }
    // Noise 0: the root glow alone, (C_i S(1 - 1.3 d)) S(f) e, at the default position.
    EdgeSpec quiet;
    quiet.noise = 0, quiet.scale = 120;
    test::Harness h = edgeWith(quiet);
    ImagePtr const r = h.eval(test::Request::whole(frame), *cpu).image;
    int lit = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            Pixel const want = edgePixel(quiet, frame, x, y, nullptr, true);
            // Without the streaks every pixel is held to 2e-6, far tighter than the frames with
            // noise.
            ASSERT_TRUE(test::near(pixelAt(*r, x, y), want, 2e-6)) << x << "," << y;
            lit += want.r > 0.01f;
        }
    EXPECT_GT(lit, 200);
}

int const conformance = test::addConformance(
    {"flare_edgeStreak",
     {{"defaults", {{"scale", Value(120.0)}}},
      {"bottom", {{"pos", Value(Point2D{0.1f, 0.52f})}, {"scale", Value(100.0)}, {"spread", Value(120.0)}, {"noise", Value(100.0)},
                  {"density", Value(80.0f)}}}},
     {{"input"}},
     1e-4,
     1e-5,
     Size{80, 56},
     false,  // the kernel leaves alpha unclamped (negative with the noise): flare_ocl_test compares the engines
     false});

}  // namespace
}  // namespace fxx::flare_edgeStreak_test
