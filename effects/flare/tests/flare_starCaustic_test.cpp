// "flare_starCaustic": the documented pixels of the default diamond on an HD frame, its strength
// with the distance from the frame centre, the aspect acting twice, whole frames against the
// triangles' definition in double precision (off their edges) alone and blended, and the
// conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/flare/tests/MeshReference.h"
#include "effects/flare/tests/ElementFrames.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_starCaustic_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

Size const kHd{1920, 1080};
Pixel const kColour{20 / 255.0f, 130 / 255.0f, 100 / 255.0f, 1};

struct Diamond {
    double x = 0.4, y = 0, brightness = 80, scale = 20, aspect = 1;
};

std::vector<test::MeshTriangle> trianglesOf(Diamond const& s, Size frame) {
    double const H = frame.height, sc = s.scale / 100, theta = std::atan2(-s.y, s.x);
    double const cx = (s.x + 0.5) * frame.width, cy = (s.y + 0.5) * H;
    auto at = [&](double x, double y) {
        return test::MeshCorner{cx + s.aspect * s.aspect * sc * H * (x * std::cos(theta) + y * std::sin(theta)),
                                cy + 1.1 * sc * H * (-x * std::sin(theta) + y * std::cos(theta))};
    };
    auto const o = at(0, 0), a = at(1, 0), b = at(0, 1), c = at(-1, 0), d = at(0, -1);
    return {{o, a, b}, {o, b, c}, {o, c, d}, {o, d, a}};
}

// The diamond's pixel alone; `edge` set within 0.01 pixel of a triangle's edge.
Pixel diamondPixel(Diamond const& s, std::vector<test::MeshTriangle> const& tris, int X, int Y, bool& edge) {
    double const t = std::min(1.0, 2 * std::hypot(s.x, s.y)) * s.brightness / 100;
    double v = 0;
    edge = false;
    for (auto const& tri : tris) {
        edge = edge || test::edgeDistance(tri, X, Y) < 0.01;
        double a, b;
        if (!test::barycentric(tri, X, Y, a, b) || a < 0 || b < 0 || 1 - a - b < 0) continue;
        double const w = (3 - 2 * a) * a * a * a;
        v = std::max(std::max(w, v), w + v - w * v);
    }
    return Pixel{float(kColour.r * t * v), float(kColour.g * t * v), float(kColour.b * t * v), float(t * v)};
}

TEST(FlareStarCaustic, DefaultDiamondOnAnHdFrame) {
    test::Harness h("flare_starCaustic");
    ImagePtr const r = h.eval(test::Request::tile(kHd, Box(1400, 250, 1920, 830)), *test::cpuEngine()).image;
    Pixel const k{0.050196f, 0.326275f, 0.250980f, 0.64f};
    EXPECT_TRUE(test::near(pixelAt(*r, 1728, 540), k, 1e-6));
    // Halfway to a tip: u = 1/2, eieo(u) u = 1/4.
    EXPECT_TRUE(test::near(pixelAt(*r, 1728 + 108, 540), Pixel{k.r * 0.25f, k.g * 0.25f, k.b * 0.25f, k.a * 0.25f}, 1e-5));
    EXPECT_TRUE(test::near(pixelAt(*r, 1728 - 108, 540), Pixel{k.r * 0.25f, k.g * 0.25f, k.b * 0.25f, k.a * 0.25f}, 1e-5));
    // The tips: 216 pixels left and right (the right one off the frame), 237.6 up and down.
    for (auto [x, y] : {std::pair{1728 - 216, 540}, std::pair{1728, 540 - 238}, std::pair{1728, 540 + 238}})
        EXPECT_TRUE(test::near(pixelAt(*r, x, y), Pixel{})) << x << "," << y;
    EXPECT_GT(pixelAt(*r, 1728, 540 - 237).a, 0.0f);
    EXPECT_GT(pixelAt(*r, 1728 - 215, 540).a, 0.0f);
    EXPECT_GT(pixelAt(*r, 1919, 540).a, 0.0f);
}

TEST(FlareStarCaustic, StrengthAndAspect) {
    auto const cpu = test::cpuEngine();
    auto centre = [&](Point2D pos, double brightness) {
        test::Harness h("flare_starCaustic");
        h.param("pos", Value(pos)).param("brightness", Value(brightness));
        Point2D const p{(pos.x + 0.5f) * 1920, (pos.y + 0.5f) * 1080};
        int const x = int(std::lround(p.x)), y = int(std::lround(p.y));
        return pixelAt(*h.eval(test::Request::tile(kHd, Box(x - 2, y - 2, x + 3, y + 3)), *cpu).image, x, y).a;
    };
    EXPECT_EQ(centre(Point2D{0, 0}, 80), 0.0f);  // nothing at the frame centre
    EXPECT_NEAR(centre(Point2D{0.1f, 0}, 80), 0.16f, 1e-3);
    EXPECT_NEAR(centre(Point2D{0, -0.3f}, 80), 0.48f, 1e-3);
    EXPECT_NEAR(centre(Point2D{0.3f, 0.4f}, 80), 0.8f, 1e-3);  // saturated from half a frame unit
    EXPECT_NEAR(centre(Point2D{0.4f, 0.4f}, 50), 0.5f, 1e-3);
    // Aspect 2: four times as wide (the half-way pixel along x moves from 108 to 432 pixels).
    test::Harness wide("flare_starCaustic");
    wide.param("aspect", Value(2.0));
    ImagePtr const w = wide.eval(test::Request::tile(kHd, Box(800, 500, 1920, 580)), *cpu).image;
    EXPECT_NEAR(pixelAt(*w, 1728 - 432, 540).a, 0.64f * 0.25f, 2e-6);
    EXPECT_EQ(pixelAt(*w, 1728 - 864, 540).a, 0.0f);
}

TEST(FlareStarCaustic, FramesMatchTheTriangles) {
    Size const frame{160, 90};
    ImagePtr const under = test::picture(frame, 8);
    for (Diamond const& s : {Diamond{0.2, 0.1, 150, 60, 1}, Diamond{-0.3, -0.2, 90, 45, 1.4}, Diamond{0.05, 0.3, 200, 70, 0.7}}) {
        auto const tris = trianglesOf(s, frame);
        test::Harness h("flare_starCaustic");
        h.param("pos", Value(Point2D{float(s.x), float(s.y)})).param("brightness", Value(s.brightness));
        h.param("scale", Value(s.scale)).param("aspect", Value(s.aspect));
        for (test::BlendPass const& pass : test::kBlendPasses) {
            SCOPED_TRACE(pass.name);
            ImagePtr const r = test::renderPass(h, pass, under, frame);
            ASSERT_TRUE(r);
            test::checkPixels(*r, frame, {1e-5, 0, 0, 100}, [&](int x, int y) {
                bool edge = false;
                Pixel const e = diamondPixel(s, tris, x, y, edge);
                return test::Expected{pass.over ? test::blendOver(e, pixelAt(*under, x, y), pass.screen) : e, edge, e.a > 0.01f};
            });
        }
    }
}

int const conformance = test::addConformance(
    {"flare_starCaustic",
     {{"defaults", {{"scale", Value(80.0)}}},
      {"turned", {{"pos", Value(Point2D{-0.2f, 0.3f})}, {"scale", Value(70.0)}, {"aspect", Value(1.3)}}}},
     {{"input"}},
     1e-5,
     1e-5,
     Size{80, 56},
     false,  // the engines part on the triangles' shared edges: flare_mesh_ocl_test compares them off the edges
     false});

}  // namespace
}  // namespace fxx::flare_starCaustic_test
