// "flare_radialStreaks": the first streak of the default burst where its documented draws put it,
// whole frames against streaks laid out again from the two sequences and drawn as diamonds in
// double precision (off the triangles' edges), alone and blended, stored counts and a scale of 0,
// and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/flare/FlareRandom.h"
#include "effects/flare/tests/RadialReference.h"
#include "effects/flare/tests/ElementFrames.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_radialStreaks_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

using test::Burst;
using test::burstPixel;
using test::streaksOf;

test::Harness burstWith(Burst const& s) {
    test::Harness h("flare_radialStreaks");
    h.param("pos", Value(Point2D{float(s.x), float(s.y)}))
        .param("brightness", Value(s.brightness))
        .param("color", Value(s.colour))
        .param("scale", Value(s.scale))
        .param("aspect", Value(s.aspect))
        .param("angle", Value(float(s.angle)))
        .param("count", Value(std::int32_t(s.count)))
        .param("randomize", Value(s.randomize))
        .param("jitter", Value(s.jitter));
    return h;
}

TEST(FlareRadialStreaks, TheFirstDefaultStreak) {
    // r1 = 0.6772112, r2 = 0.7455286, r3 = 0.0395489 (main) and r4 = 0.6772112 (jitter, seeded alike).
    FlareRandom seq(0.0f);
    EXPECT_NEAR(seq.next(), 0.6772112, 1e-7);
    double const r1 = 0.6772112, r3 = 0.0395489, r4 = 0.6772112;
    double const phi = 2 * M_PI * r3 + 0.0872664675 * r4 - 0.0436332338, l0 = r1 * 0.75;
    Burst one;
    one.count = 1;
    ImagePtr const r = burstWith(one).eval(test::Request::whole({1920, 1080}), *test::cpuEngine()).image;
    // The brightest pixel lies at the streak's middle, l0 x 1080 pixels along phi, with 0.75 x (1 -
    // r1) x 0.75 of the white.
    float best = 0;
    int bx = 0, by = 0;
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            if (pixelAt(*r, x, y).r > best) best = pixelAt(*r, x, y).r, bx = x, by = y;
    EXPECT_NEAR(bx, 960 + l0 * 1080 * std::cos(phi), 1.5);
    EXPECT_NEAR(by, 540 + l0 * 1080 * std::sin(phi), 1.5);
    EXPECT_LE(best, 0.75 * (1 - r1) * 0.75 + 1e-6);
    EXPECT_GT(best, 0.9 * 0.75 * (1 - r1) * 0.75);
}

TEST(FlareRadialStreaks, FramesMatchTheStreaks) {
    Size const frame{160, 90};
    ImagePtr const under = test::picture(frame, 2);
    Burst a, b, c;
    a.count = 40, a.randomize = 3.3, a.jitter = 7, a.brightness = 150;
    b.count = 25, b.x = 0.1, b.y = -0.1, b.aspect = 1.7, b.angle = 30, b.scale = 60, b.randomize = 12;
    c.count = 60, c.scale = 110, c.jitter = 1.5, c.colour = Pixel{1, 0.5f, 0.2f, 1}, c.brightness = 200;
    for (Burst const& s : {a, b, c}) {
        auto const streaks = streaksOf(s, frame);
        test::Harness h = burstWith(s);
        for (test::BlendPass const& pass : test::kBlendPasses) {
            SCOPED_TRACE(pass.name);
            ImagePtr const r = test::renderPass(h, pass, under, frame);
            ASSERT_TRUE(r);
            test::checkPixels(*r, frame, {1e-4, 0, 0, 100}, [&](int x, int y) {
                bool edge = false;
                Pixel const e = burstPixel(s, streaks, x, y, edge);
                return test::Expected{pass.over ? test::blendOver(e, pixelAt(*under, x, y), pass.screen) : e, edge, e.a > 0.01f};
            });
        }
    }
}

TEST(FlareRadialStreaks, StoredCountsAndScaleZero) {
    Size const frame{120, 80};
    auto const cpu = test::cpuEngine();
    Box const all(0, 0, 120, 80);
    ImagePtr const none = test::flat(all, Pixel{});
    auto render = [&](Value const& count, double scale) {
        test::Harness h("flare_radialStreaks");
        h.param("count", count).param("scale", Value(scale));
        return h.eval(test::Request::whole(frame), *cpu).image;
    };
    EXPECT_EQ(test::maxDifference(*render(Value(std::int32_t(150)), 0), *none, all), 0.0);
    EXPECT_EQ(test::maxDifference(*render(Value(150.0), 75), *none, all), 0.0);
    EXPECT_EQ(test::maxDifference(*render(Value(std::int32_t(-4)), 75), *none, all), 0.0);
    EXPECT_TRUE(test::samePixels(*render(Value(std::int32_t(1 << 30)), 75), *render(Value(std::int32_t(2000)), 75), all));
}

int const conformance = test::addConformance(
    {"flare_radialStreaks",
     {{"defaults", {{"count", Value(std::int32_t(40))}}},
      {"seeded", {{"randomize", Value(5.0)}, {"jitter", Value(2.0)}, {"angle", Value(20.0f)}, {"aspect", Value(1.5)}}}},
     {{"input"}},
     1e-5,
     1e-5,
     Size{80, 56},
     false,  // the engines part on the triangles' shared edges: flare_mesh_ocl_test compares them off the edges
     false});

}  // namespace
}  // namespace fxx::flare_radialStreaks_test
