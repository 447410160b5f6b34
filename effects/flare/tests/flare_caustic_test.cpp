// "flare_caustic": the documented pixels of the default caustic on an HD frame (glow, the mesh's
// three curves along a ray from the centre), whole frames against a reference written from the
// definition in double precision (the Bezier curves and their triangles built again here, pixels on
// the triangles' edges left out), alone and over a background smaller than the frame, both modes;
// the folds far from the centre on OpenCL, and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "effects/flare/tests/CausticReference.h"
#include "effects/flare/tests/ElementFrames.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_caustic_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

Size const kHd{1920, 1080};

using test::CausticSpec;
using test::Reference;
using test::meshOf;

// The caustic's pixel; `edge` is set when the pixel lies within 0.01 pixel of a triangle's edge.
Pixel causticPixel(CausticSpec const& s, Reference const& mesh, Size frame, int X, int Y, Pixel const* b, bool screen, bool& edge) {
    double const W = frame.width, H = frame.height, d = std::hypot(s.x, s.y), k = s.scale / 200;
    double const cx = (s.x + 0.5) * W, cy = (s.y + 0.5) * H;
    double px = (cx - X) / (s.aspect * H), py = (cy - Y) / H;
    if (d > 0) {
        double const nx = s.x / d, ny = s.y / d;
        double const wx = -ny * px + nx * py, wy = (nx * px + ny * py) * (1 + 0.8 * d / std::sqrt(2.0));
        px = wx, py = wy;
    }
    double const dist = std::hypot(px, py), r0 = k, r1 = 1.075 * k, r2 = 1.15 * k;
    auto smooth = [](double e0, double e1, double z) {
        double const q = std::clamp((z - e0) / (e1 - e0), 0.0, 1.0);
        return q * q * (3 - 2 * q);
    };
    double const g = dist < r0 ? dist / r0 * 0.5 : dist < r1 ? 0.5 + 0.5 * smooth(r0, r1, dist) : dist < r2 ? 1 - smooth(r1, r2, dist) : 0;
    double e = 0;
    edge = false;
    for (std::size_t i = 0; i < mesh.tris.size(); ++i) {
        if (test::edgeDistance(mesh.tris[i], X, Y) < 0.01) edge = true;
        double a, bb;
        if (!test::barycentric(mesh.tris[i], X, Y, a, bb)) continue;
        double const w = 1 - a - bb;
        if (a < 0 || bb < 0 || w < 0) continue;
        double const u = mesh.us[i][0] * a + mesh.us[i][1] * bb + mesh.us[i][2] * w;
        e = std::floor(std::clamp((3 - 2 * u) * u * u, 0.0, 1.0) * 255 + 0.5) / 255;
    }
    double const F = s.brightness / 100 * (1 + 2 * d), L = 2 * (d + 0.1);
    double const baseC[4] = {33 / 255.0, 31 / 255.0, 55 / 255.0, F}, caus[4] = {40 / 255.0 * L, 21 / 255.0 * L, 40 / 255.0 * L, F * L};
    double const col[4] = {s.colour.r * F, s.colour.g * F, s.colour.b * F, s.colour.a * F};
    double o[4];
    for (int c = 0; c < 4; ++c) o[c] = (baseC[c] * g + caus[c] * e) * col[c];
    o[3] = std::clamp(o[3], 0.0, 1.0);
    if (b) {
        double const B[4] = {b->r, b->g, b->b, b->a};
        for (int c = 0; c < 3; ++c) o[c] = screen ? std::max(std::max(o[c], B[c]), o[c] + B[c] - o[c] * B[c]) : o[c] + B[c];
        o[3] = o[3] + B[3] * (1 - o[3]);
    }
    return Pixel{float(o[0]), float(o[1]), float(o[2]), float(o[3])};
}

test::Harness causticWith(CausticSpec const& s) {
    test::Harness h("flare_caustic");
    h.param("pos", Value(Point2D{float(s.x), float(s.y)}))
        .param("brightness", Value(s.brightness))
        .param("color", Value(s.colour))
        .param("scale", Value(s.scale))
        .param("aspect", Value(s.aspect));
    return h;
}

TEST(FlareCaustic, DefaultCausticOnAnHdFrame) {
    test::Harness h("flare_caustic");
    ImagePtr const r = h.eval(test::Request::tile(kHd, Box(700, 300, 1220, 780)), *test::cpuEngine()).image;
    EXPECT_TRUE(test::near(pixelAt(*r, 960, 540), Pixel{}));
    EXPECT_TRUE(test::near(pixelAt(*r, 960, 540 - 135), Pixel{0.032353f, 0.030392f, 0.053922f, 0.125f}, 2e-6));
    for (int dy : {156, 160, 200})
        for (auto [x, y] : {std::pair{960, 540 - dy}, std::pair{960 + dy, 540}, std::pair{960, 540 + dy}})
            EXPECT_TRUE(test::near(pixelAt(*r, x, y), Pixel{})) << x << "," << y;
    // Along a ray the band runs from the inner curve (6.075 pixels) through the middle one (24.3,
    // where the mask is full) to the outer one (40.5): what the glow alone does not explain.
    for (auto [ux, uy] : {std::pair{1, 0}, std::pair{0, -1}, std::pair{-1, 0}}) {
        auto caustic = [&](int dist) {
            int const x = 960 + ux * dist, y = 540 + uy * dist;
            double const g = dist / 135.0 * 0.5;  // inside r0
            return pixelAt(*r, x, y).b / 0.5 - 55 / 255.0 * g * 1;  // the caustic colour's blue x e
        };
        double const full = 40 / 255.0 * 0.2;
        EXPECT_NEAR(caustic(6), 0.0, 1e-6);
        EXPECT_GT(caustic(8), 0.0);
        EXPECT_NEAR(caustic(24), full, 0.02 * full);
        EXPECT_GT(caustic(40), 0.0);
        EXPECT_NEAR(caustic(41), 0.0, 1e-6);
    }
}

struct ShapeCase {
    char const* name;
    CausticSpec caustic;
};
void PrintTo(ShapeCase const& c, std::ostream* os) { *os << c.name; }

class FlareCausticShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FlareCausticShapes, FramesMatchTheDefinition) {
    CausticSpec const& spec = GetParam().caustic;
    Size const frame{160, 90};
    Reference const mesh = meshOf(spec, frame);
    ImagePtr const under = test::picture(frame, 7, Box(10, 5, 150, 80));
    test::Harness h = causticWith(spec);
    for (test::BlendPass const& pass : test::kBlendPasses) {
        SCOPED_TRACE(pass.name);
        ImagePtr const r = test::renderPass(h, pass, under, frame);
        ASSERT_TRUE(r);
        // One 8-bit step of the mask either way (float and double part at its roundings): at most
        // one pixel in fifty off by more than 1e-5.
        double const step = 2e-5 + 1.0 / 255 * spec.brightness / 100 * 3;
        test::checkPixels(*r, frame, {step, 1e-5, frame.width * frame.height / 50}, [&](int x, int y) {
            Pixel const b = pixelAt(*under, x, y);
            bool edge = false;
            Pixel const want = causticPixel(spec, mesh, frame, x, y, pass.over ? &b : nullptr, pass.screen, edge);
            return test::Expected{want, edge};
        });
    }
}

CausticSpec caustic(double x, double y, double scale, double aspect, double brightness) {
    CausticSpec s;
    s.x = x, s.y = y, s.scale = scale, s.aspect = aspect, s.brightness = brightness, s.colour = Pixel{1, 0.8f, 0.5f, 1};
    return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, FlareCausticShapes,
                         ::testing::Values(ShapeCase{"centred", caustic(0, 0, 150, 1, 100)},
                                           ShapeCase{"offCentre", caustic(0.25, -0.15, 140, 1, 80)},
                                           ShapeCase{"wide", caustic(-0.3, 0.2, 120, 1.8, 60)},
                                           ShapeCase{"far", caustic(0.45, 0.4, 200, 1, 40)},
                                           ShapeCase{"none", caustic(0.1, 0.1, 0, 1, 100)}),
                         [](::testing::TestParamInfo<ShapeCase> const& info) { return std::string(info.param.name); });

int const conformance = test::addConformance(
    {"flare_caustic",
     {{"defaults", {{"scale", Value(150.0)}}},
      {"offCentre", {{"pos", Value(Point2D{0.2f, -0.1f})}, {"scale", Value(160.0)}, {"aspect", Value(1.3)}}}},
     {{"input"}},
     1e-5,
     1e-5,
     Size{80, 56},
     false,  // the engines part on the mesh's edge pixels: flare_mesh_ocl_test compares them off the edges
     false});

}  // namespace
}  // namespace fxx::flare_caustic_test
