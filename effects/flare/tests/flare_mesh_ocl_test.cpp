// The mesh elements on the OpenCL engine against their CPU rows: within 1e-4 everywhere but on the
// triangles' edges, where the kernels' inclusive hit test and the scan conversion's ceiling rule
// part ways (a spoke shared by two triangles is hit twice by the kernel, drawn once on the CPU);
// softened and over a background the two stay close on average.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/flare/tests/CausticReference.h"
#include "effects/flare/tests/FanReference.h"
#include "effects/flare/tests/RadialReference.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_mesh_ocl_test {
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
}  // namespace fxx::flare_mesh_ocl_test

namespace fxx::flare_mesh_ocl_test {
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
}  // namespace fxx::flare_mesh_ocl_test

#include "effects/flare/tests/RayReference.h"

namespace fxx::flare_mesh_ocl_test {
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
}  // namespace fxx::flare_mesh_ocl_test

#include "effects/flare/FlareElement.h"
#include "image/OclKernel.h"
#include "imaging/Triangle.h"

namespace fxx::flare_mesh_ocl_test {
namespace {

// The mesh kernels' hit test, run on records of our own through "flare.fanRays" (colour 1, so a
// pixel gets the weight of the first corner, screened over the triangles that hold it): either
// winding, edges included, a shared edge hit by both triangles, a triangle without area by none;
// against the barycentric weights in double precision.
TEST(FlareMeshKernels, TheHitTestTakesBothWindingsAndEdges) {
    Engine& ocl = test::oclEngine();
    Box const box(0, 0, 24, 20);
    using V = Triangle::Vertex;
    struct Record {
        V p[3];
    };
    // A clockwise triangle, a counter-clockwise one sharing its edge (2, 2)-(18, 18), and one without
    // area; sides of 16 make every weight at a pixel a multiple of 1/256, exact in floats.
    std::vector<Record> const tris = {{{V{2, 2, 1, 0}, V{18, 2, 0, 0}, V{18, 18, 0, 0}}},
                                      {{V{2, 2, 1, 0}, V{2, 18, 0, 0}, V{18, 18, 0, 0}}},
                                      {{V{1, 1, 1, 0}, V{10, 10, 0, 0}, V{19, 19, 0, 0}}}};
    auto const buffer = flare::uploadRecords("test", ocl, tris.data(), tris.size() * sizeof(Record));
    ImagePtr const out = ocl.create(Image::Descriptor{Size{24, 20}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                      Image::ALPHA_PREMULT, box},
                                    Image::kType_Engine);
    ocl::Kernel::Runner(kit::kernel("test", ocl, "flare.fanRays"))
        .args(out, out, buffer, std::int32_t(tris.size()), Pixel{1, 1, 1, 1}, 1.0f)
        .execute(box);
    ImagePtr const got = test::toHost(out);
    int shared = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            double v = 0;
            int hits = 0;
            for (std::size_t k = 0; k < 2; ++k) {
                test::MeshTriangle const t{{{tris[k].p[0].x, tris[k].p[0].y}, {tris[k].p[1].x, tris[k].p[1].y}, {tris[k].p[2].x, tris[k].p[2].y}}};
                double a, b;
                if (!test::barycentric(t, x, y, a, b) || a < -1e-9 || b < -1e-9 || 1 - a - b < -1e-9) continue;
                ++hits;
                v = std::fmax(std::fmax(a, v), a + v - a * v);
            }
            shared += hits == 2;
            ASSERT_NEAR(pixelAt(*got, x, y).r, v, 1e-5) << x << "," << y;
        }
    EXPECT_GE(shared, 10);  // the diagonal's pixels, hit by both
}

// The caustic: its mask's bytes round alike on both engines but where float arithmetic of the two
// puts a value on the other side of a step, so the engines agree within one step of the mask's
// colour off the triangles' edges, over a background in both modes.
TEST(FlareMeshKernels, CausticAgreesOffTheEdges) {
    Size const frame{160, 90};
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::picture(frame, 3, Box(0, 0, 160, 90));
    test::CausticSpec s;
    s.x = 0.2, s.y = -0.1, s.scale = 160, s.aspect = 1.2, s.brightness = 90;
    test::Reference const mesh = test::meshOf(s, frame);
    for (int mode : {0, 1}) {
        test::Harness h("flare_caustic");
        h.param("pos", Value(Point2D{0.2f, -0.1f})).param("scale", Value(160.0)).param("aspect", Value(1.2));
        h.param("brightness", Value(90.0)).param("blend", Value(std::int32_t(mode))).input("input", under);
        ImagePtr const a = h.eval(test::Request::whole(frame), *cpu).image;
        ImagePtr const b = h.eval(test::Request::whole(frame), test::oclEngine()).image;
        double const d = std::hypot(0.2, -0.1), step = 40.0 / 255 * 2 * (d + 0.1) * 0.9 * (1 + 2 * d) / 255;
        int stepped = 0, lit = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                if (test::onAnEdge(mesh, x, y)) continue;
                Pixel p = pixelAt(*a, x, y), q = pixelAt(*b, x, y);
                if (mode == 0) p.a = q.a = 0;  // Add: the kernel clamps the sum of the alphas
                lit += std::fabs(p.r - pixelAt(*under, x, y).r) > 1e-3;
                stepped += !test::near(p, q, 1e-5);
                ASSERT_TRUE(test::near(p, q, 1e-5 + step)) << x << "," << y;
            }
        EXPECT_LE(stepped, 20) << mode;
        EXPECT_GT(lit, 500) << mode;
    }
}

// The star caustic: the kernel screens every triangle holding the pixel, so the centre, shared by
// all four, gets 1 - (1 - 0.64)^4 of alpha with the defaults where the CPU draws it once; off the
// triangles' edges the engines agree.
TEST(FlareMeshKernels, StarCausticAgreesOffTheEdges) {
    test::Harness hd("flare_starCaustic");
    Box const tile(1700, 520, 1760, 560);
    ImagePtr const centre = test::toHost(hd.eval(test::Request::tile(Size{1920, 1080}, tile), test::oclEngine()).image);
    EXPECT_NEAR(pixelAt(*centre, 1728, 540).a, 1 - std::pow(1 - 0.64, 4), 1e-5);
    EXPECT_NEAR(1 - std::pow(1 - 0.64, 4), 0.9832, 1e-4);

    Size const frame{160, 90};
    auto const cpu = test::cpuEngine();
    test::Harness h("flare_starCaustic");
    h.param("pos", Value(Point2D{-0.2f, 0.15f})).param("scale", Value(70.0)).param("aspect", Value(1.2));
    h.input("input", test::picture(frame, 4));
    ImagePtr const a = h.eval(test::Request::whole(frame), *cpu).image;
    ImagePtr const b = test::toHost(h.eval(test::Request::whole(frame), test::oclEngine()).image);
    // The diamond's corners, as the element places them.
    double const theta = std::atan2(-0.15, -0.2), s = 0.7, cx = 0.3 * 160, cy = 0.65 * 90;
    auto at = [&](double x, double y) {
        return test::MeshCorner{cx + 1.44 * s * 90 * (x * std::cos(theta) + y * std::sin(theta)),
                                cy + 1.1 * s * 90 * (-x * std::sin(theta) + y * std::cos(theta))};
    };
    auto const o = at(0, 0), p = at(1, 0), q = at(0, 1), r = at(-1, 0), t = at(0, -1);
    std::vector<test::MeshTriangle> const tris = {{o, p, q}, {o, q, r}, {o, r, t}, {o, t, p}};
    int lit = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            if (nearAnEdge(tris, x, y)) continue;
            lit += pixelAt(*a, x, y).g > pixelAt(*a, x, y).r + 0.01f;
            ASSERT_TRUE(test::near(pixelAt(*b, x, y), pixelAt(*a, x, y), 1e-5)) << x << "," << y;
        }
    EXPECT_GT(lit, 300);
}

// Radial streaks: off the triangles' edges the engines agree, the burst over a background.
TEST(FlareMeshKernels, RadialStreaksAgreeOffTheEdges) {
    Size const frame{160, 90};
    auto const cpu = test::cpuEngine();
    test::Burst s;
    s.count = 60, s.randomize = 4, s.jitter = 9, s.angle = 10, s.aspect = 1.3;
    test::Harness h("flare_radialStreaks");
    h.param("count", Value(std::int32_t(60))).param("randomize", Value(4.0)).param("jitter", Value(9.0));
    h.param("angle", Value(10.0f)).param("aspect", Value(1.3)).input("input", test::picture(frame, 6));
    ImagePtr const a = h.eval(test::Request::whole(frame), *cpu).image;
    ImagePtr const b = test::toHost(h.eval(test::Request::whole(frame), test::oclEngine()).image);
    auto const streaks = test::streaksOf(s, frame);
    int checked = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            bool edge = false;
            test::burstPixel(s, streaks, x, y, edge);
            if (edge) continue;
            ++checked;
            ASSERT_TRUE(test::near(pixelAt(*b, x, y), pixelAt(*a, x, y), 1e-5)) << x << "," << y;
        }
    EXPECT_GT(checked, 14000);
}

}  // namespace
}  // namespace fxx::flare_mesh_ocl_test
