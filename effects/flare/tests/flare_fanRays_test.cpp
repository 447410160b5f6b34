// "flare_fanRays": the fans against a per-pixel reference built from the layout and the placement
// written out here (barycentric weights in double precision, pixels on the triangles' edges left
// out), the count prefix, softness over tiles, the stored-count rules, and the conformance table.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/flare/Layouts.h"
#include "effects/flare/tests/FanReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_fanRays_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Fans;
using test::fansWith;
using test::triangles;

// The fans' pixel; false where it sits within a pixel of an edge.
bool reference(Fans const& f, std::vector<test::MeshTriangle> const& tris, int x, int y, double out[4]) {
    // Screens the triangles one after another, each fading from its first corner. Brightness
    // scales alpha along with the colours.
    double const b = f.brightness / 100, k[4] = {f.colour.r * b, f.colour.g * b, f.colour.b * b, f.colour.a * b};
    for (int c = 0; c < 4; ++c) out[c] = 0;
    for (auto const& t : tris) {
        // Checked before the hit test and for each triangle, since a pixel on an edge may count as
        // inside or outside. On false, out is only partly built and must not be read.
        if (test::edgeDistance(t, x, y) < 0.01) return false;
        double wa, wb;
        // A triangle whose weights cannot be solved adds nothing.
        if (!test::barycentric(t, x, y, wa, wb)) continue;
        if (wa < 0 || wb < 0 || 1 - wa - wb < 0) continue;
        for (int c = 0; c < 4; ++c) {
            // The weight wa is 1 at the first corner and 0 along the opposite side, so that corner
            // is the bright end of the ray.
            double const s = k[c] * wa;
            // Where fans overlap they screen: 0.5 and 0.5 give 0.75. With brightness 300 a value
            // can pass 1, and the maximum then stops a second fan from darkening it.
            out[c] = std::fmax(std::fmax(s, out[c]), s + out[c] - s * out[c]);
        }
        // Clamped after each triangle, so the next one screens against an alpha of at most 1; a
        // single clamp at the end would be a different calculation.
        out[3] = std::fmin(std::fmax(out[3], 0.0), 1.0);
    }
    return true;
}

struct FanCase {
    char const* name;
    Fans fans;
};
void PrintTo(FanCase const& c, std::ostream* os) { *os << c.name; }

class FlareFanRaysShapes : public ::testing::TestWithParam<FanCase> {};

TEST_P(FlareFanRaysShapes, EveryPixelOffTheEdgesMatchesTheReference) {
    Fans const& f = GetParam().fans;
    Size const frame{200, 120};
    auto const cpu = test::cpuEngine();
    test::Result const r = fansWith(f).eval(test::Request::whole(frame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // Built once per case, as the placement depends on the parameters and the frame but not on the
    // pixel.
    auto const tris = triangles(f, frame);
    int checked = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            double want[4];
            if (!reference(f, tris, x, y, want)) continue;
            ++checked;
            ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), Pixel{float(want[0]), float(want[1]), float(want[2]), float(want[3])}, 1e-4))
                << x << "," << y;
        }
    // Skipped pixels are not compared, so more than half of the 24000 must have been checked;
    // otherwise a crowded layout could pass almost untested.
    EXPECT_GT(checked, frame.width * frame.height / 2);
}

// Overrides the named fields and leaves the rest at the defaults of Fans, so the empty list is the
// default element.
Fans fans(std::initializer_list<std::pair<char const*, double>> values) {
    Fans f;
    for (auto const& [k, v] : values) {
        std::string const key = k;
        if (key == "scale") f.scale = v;
        if (key == "aspect") f.aspect = v;
        if (key == "angle") f.angle = v;
        if (key == "brightness") f.brightness = v;
        // The list holds doubles, but the count must reach the operator as an integer: a count of
        // another kind draws nothing, as StoredCounts shows.
        if (key == "count") f.count = int(v);
        if (key == "randomize") f.randomize = v;
        if (key == "jitter") f.jitter = v;
    }
    return f;
}

// The names become parts of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlareFanRaysShapes,
    ::testing::Values(FanCase{"defaults", fans({})}, FanCase{"seeded", fans({{"randomize", 4.6296}, {"jitter", 13}})},
                      FanCase{"turnedAndStretched", fans({{"angle", 35}, {"aspect", 1.8}, {"count", 7}})},
                      FanCase{"bright", fans({{"brightness", 300}, {"scale", 160}, {"count", 50}})},
                      FanCase{"scaleZero", fans({{"scale", 0}})}),
    [](::testing::TestParamInfo<FanCase> const& info) { return std::string(info.param.name); });

// Holds only if the first five fans keep their place when the count rises, so a layout that
// depends on the total count would fail here. The blend of overlapping fans must not darken
// either.
TEST(FlareFanRays, OneMoreFanOnlyBrightens) {
    Size const frame{160, 100};
    auto const cpu = test::cpuEngine();
    Fans f;
    f.count = 5;
    ImagePtr const five = fansWith(f).eval(test::Request::whole(frame), *cpu).image;
    f.count = 6;
    ImagePtr const six = fansWith(f).eval(test::Request::whole(frame), *cpu).image;
    bool grew = false;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel const a = pixelAt(*five, x, y), b = pixelAt(*six, x, y);
            ASSERT_GE(b.r, a.r - 1e-6) << x << "," << y;
            ASSERT_GE(b.a, a.a - 1e-6) << x << "," << y;
            // Without this the test would pass if the sixth fan were never drawn.
            grew = grew || b.r > a.r + 1e-3;
        }
    EXPECT_TRUE(grew);
}

// Stored flares may hold counts of any kind or size: a count that is not an integer, or below 1,
// draws nothing; one above the range draws the declared maximum.
TEST(FlareFanRays, StoredCounts) {
    Size const frame{120, 80};
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::flat(Box(0, 0, 120, 80), Pixel{0.1f, 0.2f, 0.3f, 0.5f});
    // 12.0 and 12.0f lie within the range as numbers and are refused only for their type; 0 and -3
    // are integers refused for their value.
    for (Value const& count : {Value(0), Value(-3), Value(12.0), Value(12.0f)}) {
        test::Harness h("flare_fanRays");
        // Mode 0 adds, so a frame with no fans must show the background unchanged.
        h.param("count", count).param("blend", Value(std::int32_t(0))).input("input", under);
        ImagePtr const r = h.eval(test::Request::whole(frame), *cpu).image;
        for (int y = 0; y < 80; y += 7)
            for (int x = 0; x < 120; x += 7) ASSERT_TRUE(test::near(pixelAt(*r, x, y), Pixel{0.1f, 0.2f, 0.3f, 0.5f})) << x << "," << y;
    }
    test::Harness big("flare_fanRays"), fifty("flare_fanRays");
    big.param("count", Value(std::int32_t(1 << 30)));
    // The 50 stands for the declared maximum and has to change with it. Both harnesses leave the
    // other parameters alone, so only the count could make the frames differ.
    fifty.param("count", Value(std::int32_t(50)));
    EXPECT_TRUE(test::samePixels(*big.eval(test::Request::whole(frame), *cpu).image,
                                 *fifty.eval(test::Request::whole(frame), *cpu).image, Box(0, 0, 120, 80)));
}

// The first row keeps the operator's own blur, while the second sets it to 0, so softened and hard
// edges are both covered.
int const conformance = test::addConformance(
    {"flare_fanRays",
     {{"defaults", {}},
      {"sharp", {{"blur", Value(0.0)}, {"scale", Value(150.0)}}},
      {"seeded", {{"randomize", Value(7.5)}, {"jitter", Value(3.0)}, {"angle", Value(20.0f)}, {"aspect", Value(1.5)}}}},
     {{"input"}},
     1e-5,
     1e-5,
     Size{80, 56},
     false,  // the kernel's edge pixels differ from the scan conversion's: flare_mesh_ocl_test compares them
     false});

}  // namespace
}  // namespace fxx::flare_fanRays_test
