// The mesh elements on the OpenCL engine against their CPU rows: within 1e-4 everywhere but on the
// triangles' edges, where the kernels' inclusive hit test and the scan conversion's ceiling rule
// part ways (a spoke shared by two triangles is hit twice by the kernel, drawn once on the CPU);
// softened and over a background the two stay close on average.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/flare/tests/FanReference.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx {
namespace {

using test::ImagePtr;
using test::pixelAt;

bool nearAnEdge(std::vector<test::MeshTriangle> const& tris, int x, int y) {
    for (auto const& t : tris)
        if (test::edgeDistance(t, x, y) < 0.01) return true;
    return false;
}

TEST(FlareMeshKernels, FanRaysAgreeOffTheEdges) {
    Size const frame{180, 110};
    auto const cpu = test::cpuEngine();
    for (double jitter : {0.0, 21.0}) {
        test::Fans f;
        f.jitter = jitter, f.randomize = 4.6296, f.angle = 15, f.aspect = 1.3, f.brightness = 120;
        test::Harness h = test::fansWith(f);
        for (Box const& roi : {Box(0, 0, 180, 110), Box(23, 11, 151, 97)}) {
            ImagePtr const a = h.eval(test::Request::tile(frame, roi), *cpu).image;
            ImagePtr const b = h.eval(test::Request::tile(frame, roi), test::oclEngine()).image;
            ASSERT_EQ(a->dod, b->dod);
            auto const tris = test::triangles(f, frame);
            int differ = 0;
            for (int y = roi.y0; y < roi.y1; ++y)
                for (int x = roi.x0; x < roi.x1; ++x) {
                    if (nearAnEdge(tris, x, y)) continue;
                    if (!test::near(pixelAt(*b, x, y), pixelAt(*a, x, y), 1e-4)) ++differ;
                    ASSERT_TRUE(test::near(pixelAt(*b, x, y), pixelAt(*a, x, y), 1e-4)) << x << "," << y;
                }
            EXPECT_EQ(differ, 0);
        }
    }
}

TEST(FlareMeshKernels, SoftenedFanRaysOverABackgroundStayClose) {
    Size const frame{160, 100};
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::picture(frame, 5, Box(0, 0, 160, 100));
    test::Fans f;
    test::Harness h = test::fansWith(f, 4.0);
    h.input("input", under);
    ImagePtr const a = h.eval(test::Request::whole(frame), *cpu).image;
    ImagePtr const b = h.eval(test::Request::whole(frame), test::oclEngine()).image;
    double sum = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel const p = pixelAt(*a, x, y), q = pixelAt(*b, x, y);
            sum += std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b);
        }
    EXPECT_LT(sum / (3.0 * frame.width * frame.height), 2e-3);
}

// No fan (a count the stored flare holds below 1 or of another kind): nothing drawn, no buffer.
TEST(FlareMeshKernels, NoFansLeaveTheBackground) {
    Size const frame{64, 40};
    ImagePtr const under = test::flat(Box(0, 0, 64, 40), Pixel{0.2f, 0.3f, 0.4f, 0.6f});
    for (Value const& count : {Value(std::int32_t(0)), Value(-2), Value(3.0)}) {
        test::Harness h("flare_fanRays");
        h.param("count", count).input("input", under).param("blend", Value(std::int32_t(0)));
        ImagePtr const r = h.eval(test::Request::whole(frame), test::oclEngine()).image;
        ASSERT_TRUE(r);
        for (int y = 0; y < 40; y += 5)
            for (int x = 0; x < 64; x += 5) ASSERT_TRUE(test::near(pixelAt(*r, x, y), Pixel{0.2f, 0.3f, 0.4f, 0.6f})) << x << "," << y;
    }
}

}  // namespace
}  // namespace fxx

namespace fxx {
namespace {

// A polygon row without polygons (a stored count below 1 or of another kind, or "sides" 0): the
// background on the OpenCL engine as on the CPU, with no empty buffer made.
TEST(FlarePolygonKernels, RowsWithoutPolygonsLeaveTheBackground) {
    Size const frame{64, 40};
    ImagePtr const under = test::flat(Box(0, 0, 64, 40), Pixel{0.2f, 0.3f, 0.4f, 0.6f});
    for (auto const& [id, value] : {std::pair{"count", Value(std::int32_t(0))}, std::pair{"count", Value(-3)},
                                    std::pair{"count", Value(9.0)}, std::pair{"sides", Value(std::int32_t(0))}}) {
        test::Harness h("flare_polygons");
        h.param(id, value).input("input", under).param("blend", Value(std::int32_t(0)));
        ImagePtr const r = h.eval(test::Request::whole(frame), test::oclEngine()).image;
        ASSERT_TRUE(r);
        for (int y = 0; y < 40; y += 5)
            for (int x = 0; x < 64; x += 5) ASSERT_TRUE(test::near(pixelAt(*r, x, y), Pixel{0.2f, 0.3f, 0.4f, 0.6f})) << x << "," << y;
    }
}

}  // namespace
}  // namespace fxx

#include "effects/flare/tests/RayReference.h"

namespace fxx {
namespace {

TEST(FlareMeshKernels, SpiralRaysAgreeOffTheEdges) {
    Size const frame{180, 110};
    auto const cpu = test::cpuEngine();
    test::Rays r;
    r.count = 14, r.randomize = 0.8333, r.angle = 25, r.aspect = 1.4, r.scale = 90;
    test::Harness h = test::raysWith(r);
    for (Box const& roi : {Box(0, 0, 180, 110), Box(31, 7, 140, 99)}) {
        ImagePtr const a = h.eval(test::Request::tile(frame, roi), *cpu).image;
        ImagePtr const b = h.eval(test::Request::tile(frame, roi), test::oclEngine()).image;
        auto const tris = test::rayTriangles(r, frame);
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) {
                bool edge = false;
                for (auto const& t : tris) edge = edge || test::edgeDistance(t.corners, x, y) < 0.01;
                if (edge) continue;
                Pixel const p = pixelAt(*a, x, y);
                ASSERT_TRUE(test::near(pixelAt(*b, x, y), p, 1e-4 * std::max(1.0f, p.r))) << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace fxx
