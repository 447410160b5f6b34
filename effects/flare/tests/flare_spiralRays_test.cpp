// "flare_spiralRays": every pixel off the triangles' edges against the rays built and valued here
// from the layout, the count prefix, stored counts, and the conformance table.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/flare/tests/RayReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_spiralRays_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

struct RayCase {
    char const* name;
    test::Rays rays;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes instead of its name.
void PrintTo(RayCase const& c, std::ostream* os) { *os << c.name; }

class FlareSpiralRaysShapes : public ::testing::TestWithParam<RayCase> {};

// Composites the reference triangles pixel by pixel in double precision, leaving out pixels within
// 0.01 of an edge, where a rounding difference can decide whether the pixel is covered.
TEST_P(FlareSpiralRaysShapes, EveryPixelOffTheEdgesMatchesTheRays) {
    test::Rays const& r = GetParam().rays;
    Size const frame{200, 120};
    ImagePtr const img = test::raysWith(r).eval(test::Request::whole(frame), *test::cpuEngine()).image;
    auto const tris = test::rayTriangles(r, frame);
    int checked = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            double want[4] = {0, 0, 0, 0};
            bool edge = false;
            for (auto const& t : tris) {
                if (test::edgeDistance(t.corners, x, y) < 0.01) edge = true;
                double a, b;
                // a and b are two barycentric weights and 1 - a - b is the third. The point is
                // inside when none is negative, so a = 0.5 with b = 0.6 is outside, the third
                // being -0.1.
                if (!test::barycentric(t.corners, x, y, a, b) || a < 0 || b < 0 || 1 - a - b < 0) continue;
                double v[4];
                test::rayValue(t, r, x, y, v);
                // Screen, but never below either operand: 0.5 with 0.5 gives 0.75, while 2 with
                // 0.5 would drop to 1.5 and is held at 2.
                for (int c = 0; c < 4; ++c) want[c] = std::fmax(std::fmax(v[c], want[c]), v[c] + want[c] - v[c] * want[c]);
            }
            if (edge) continue;
            ++checked;
            Pixel const w{float(want[0]), float(want[1]), float(want[2]), float(want[3])};
            // The tolerance grows with red above 1: an expected red of 3 allows 3e-4, and anything
            // up to 1 allows 1e-4.
            ASSERT_TRUE(test::near(pixelAt(*img, x, y), w, 1e-4 * std::max(1.0, want[0]))) << x << "," << y;
        }
    // More than 12000 of the 24000 pixels must have been compared, so the test can't pass by
    // skipping nearly everything as an edge.
    EXPECT_GT(checked, frame.width * frame.height / 2);
}

test::Rays rays(int count, double randomize, double angle = 0, double aspect = 1, double scale = 75) {
    test::Rays r;
    r.count = count, r.randomize = randomize, r.angle = angle, r.aspect = aspect, r.scale = scale;
    return r;
}

INSTANTIATE_TEST_SUITE_P(Cases, FlareSpiralRaysShapes,
                         ::testing::Values(RayCase{"defaults", rays(6, 0)}, RayCase{"seeded", rays(20, 0.8333)},
                                           RayCase{"turnedStretched", rays(9, 12, 90, 2, 60)},
                                           RayCase{"many", rays(50, 3, 0, 1, 120)}),
                         [](::testing::TestParamInfo<RayCase> const& info) { return std::string(info.param.name); });

TEST(FlareSpiralRays, OneMoreRayOnlyBrightensAndStoredCounts) {
    Size const frame{160, 100};
    auto const cpu = test::cpuEngine();
    ImagePtr const six = test::raysWith(rays(6, 2)).eval(test::Request::whole(frame), *cpu).image;
    ImagePtr const seven = test::raysWith(rays(7, 2)).eval(test::Request::whole(frame), *cpu).image;
    // Both renders use the same randomize value, so the seventh ray must join an unchanged six. As
    // the screen above never darkens, no pixel may fall, apart from 1e-6 for rounding.
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) ASSERT_GE(pixelAt(*seven, x, y).g, pixelAt(*six, x, y).g - 1e-6) << x << "," << y;
    // 6.0 draws nothing although the integer 6 draws rays: the stored kind matters, not just the
    // number. With no input connected, the result is fully transparent.
    for (Value const& count : {Value(std::int32_t(0)), Value(-1), Value(6.0)}) {
        test::Harness h("flare_spiralRays");
        h.param("count", count);
        ImagePtr const r = h.eval(test::Request::whole(frame), *cpu).image;
        for (int y = 0; y < frame.height; y += 4)
            for (int x = 0; x < frame.width; x += 4) ASSERT_TRUE(test::near(pixelAt(*r, x, y), Pixel{0, 0, 0, 0})) << x << "," << y;
    }
}

int const conformance = test::addConformance(
    {"flare_spiralRays",
     {{"defaults", {}}, {"sharp", {{"blur", Value(0.0)}, {"count", Value(std::int32_t(12))}, {"randomize", Value(5.0)}}}},
     {{"input"}}, 1e-5, 1e-5, Size{80, 56},
     false,  // the kernel's edge pixels differ from the scan conversion's: flare_mesh_ocl_test compares them
     false});

}  // namespace
}  // namespace fxx::flare_spiralRays_test
