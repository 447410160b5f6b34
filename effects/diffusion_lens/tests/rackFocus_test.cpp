// "rackFocus": the aperture against its polygon supersampled (straight and rounded sides, turned,
// stretched); the result against its children run by hand (highlights, bokeh at the gain g,
// blurred picture, colour blend), with the small-blur dimming; a blur of (0, 0) hands the input
// on; no gain gives the blur alone, finite; the region grown by the reach; the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "effects/diffusion_lens/rackFocus.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::rackFocus_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{96, 64};
Box const kAll(0, 0, 96, 64);

// A picture with a few opaque highlights for the bokeh to grow from.
ImagePtr highlighted(std::uint32_t seed) {
    ImagePtr const p = test::picture(kFrame, seed);
    for (auto [x, y] : {std::pair{20, 15}, std::pair{60, 40}, std::pair{75, 12}}) {
        float* q = reinterpret_cast<float*>(p->pixel(x, y));
        q[0] = q[1] = q[2] = q[3] = 1;
    }
    return p;
}

// The aperture's outline, sampled finely: the midpoints of the n-gon's sides joined by straight
// lines, or (curvature u) by the cubic from one midpoint to the next with its control points u of
// the way towards the corner between them; turned, scaled by k, centred.
std::vector<std::pair<double, double>> outline(double kx, double ky, int n, double u, double degrees, int w, int h) {
    auto vertex = [&](int i) { return std::pair{std::cos(i * 2 * M_PI / n), std::sin(i * 2 * M_PI / n)}; };
    auto mid = [&](int i) {
        auto [ax, ay] = vertex(i);
        auto [bx, by] = vertex(i + 1);
        return std::pair{(ax + bx) / 2, (ay + by) / 2};
    };
    std::vector<std::pair<double, double>> points;
    double const turn = degrees * M_PI / 180;
    auto place = [&](double x, double y) {
        double const xr = x * std::cos(turn) - y * std::sin(turn), yr = x * std::sin(turn) + y * std::cos(turn);
        points.emplace_back(xr * kx + w * 0.5, yr * ky + h * 0.5);
    };
    for (int i = 0; i < n; ++i) {
        auto [x0, y0] = mid(i);
        auto [cx, cy] = vertex(i + 1);
        auto [x3, y3] = mid(i + 1);
        double const x1 = x0 + u * (cx - x0), y1 = y0 + u * (cy - y0), x2 = cx + (1 - u) * (x3 - cx), y2 = cy + (1 - u) * (y3 - cy);
        for (int s = 0; s < 64; ++s) {
            double const t = s / 64.0, a = 1 - t;
            place(a * a * a * x0 + 3 * a * a * t * x1 + 3 * a * t * t * x2 + t * t * t * x3,
                  a * a * a * y0 + 3 * a * a * t * y1 + 3 * a * t * t * y2 + t * t * t * y3);
        }
    }
    return points;
}

bool inside(std::vector<std::pair<double, double>> const& poly, double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        auto [xi, yi] = poly[i];
        auto [xj, yj] = poly[j];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// Each pixel's coverage against the outline supersampled 16 x 16 (pixel (x, y) covering
// [x, x + 1) x [y, y + 1)): within 0.1 (the renderer's antialiasing), 0.01 on average.
TEST(RackFocus, TheApertureIsItsOutline) {
    for (auto [kx, ky, n, curvature, degrees] :
         {std::tuple{9.5, 9.5, 5, 0.0, 0.0}, std::tuple{12.0, 7.0, 6, 0.0, 20.0}, std::tuple{10.0, 10.0, 3, 0.5, -35.0},
          std::tuple{8.3, 11.0, 8, 0.25, 90.0}}) {
        SCOPED_TRACE(testing::Message() << n << " " << curvature << " " << degrees);
        ImagePtr const k = op_rackFocus::apertureKernel(Point2D{float(kx), float(ky)}, n, float(curvature), float(degrees));
        int const w = 2 * int(std::ceil(kx)) + 1, h = 2 * int(std::ceil(ky)) + 1;
        ASSERT_EQ(k->dodWidth(), w);
        ASSERT_EQ(k->dodHeight(), h);
        auto const poly = outline(kx, ky, n, curvature, degrees, w, h);
        double worst = 0, sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int hits = 0;
                for (int sy = 0; sy < 16; ++sy)
                    for (int sx = 0; sx < 16; ++sx) hits += inside(poly, x + (sx + 0.5) / 16, y + (sy + 0.5) / 16);
                double const d = std::abs(k->row<std::uint8_t const>(y)[x] / 255.0 - hits / 256.0);
                worst = std::max(worst, d);
                sum += d;
            }
        EXPECT_LE(worst, 0.1);
        EXPECT_LE(sum / (w * h), 0.01);
    }
    EXPECT_EQ(op_rackFocus::apertureKernel(Point2D{4, 4}, 2, 0, 0)->row<std::uint8_t const>(4)[4], 0);
}

// The result by hand: the highlights ("extract" at 90 / 15, colour times selection), convolved
// with the aperture normalised at gain g, screened in g over the picture blurred by "blur", whose
// alpha it keeps.
ImagePtr byHand(ImagePtr const& source, Point2D blur, double brightness, int facets, Request const& r) {
    auto const cpu = test::cpuEngine();
    ImagePtr const matte = Harness("extract")
                               .input("input", source)
                               .param("position", Value(90.0))
                               .param("range", Value(15.0))
                               .param("channelMask", Value(std::int32_t(1)))
                               .param("premultiply", Value(true))
                               .eval(r, *cpu)
                               .image;
    float const kx = blur.x / 1000 * r.frame.height, ky = blur.y / 1000 * r.frame.height;
    float const g = float(brightness / 100) * (ky < 10 ? ky / 10 : 1);
    ImagePtr const bokeh = Harness("fft")
                               .input("input", matte)
                               .input("kernel", op_rackFocus::apertureKernel(Point2D{kx, ky}, facets, 0, 0))
                               .param("scale", Value(1.0 / g))
                               .eval(r, *cpu)
                               .image;
    ImagePtr const blurred = Harness("blur").input("input", source).param("size", Value(blur)).eval(r, *cpu).image;
    return Harness("colorBlend")
        .input("background", blurred)
        .input("foreground", bokeh)
        .param("mode", Value(std::uint32_t(1)))
        .param("amount", Value(100.0 * g))
        .eval(r, *cpu)
        .image;
}

TEST(RackFocus, TheBokehOverTheBlurAsItsChildrenMakeIt) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = highlighted(3);
    Request const r = Request::whole(kFrame);
    // 25 / 1000 x 64 = 1.6 pixels: dimmed to 0.16; 150: 9.6 pixels.
    for (auto [blur, brightness, facets] : {std::tuple{Point2D{150, 150}, 200.0, 5}, std::tuple{Point2D{25, 25}, 300.0, 6},
                                            std::tuple{Point2D{180, 90}, 120.0, 7}}) {
        SCOPED_TRACE(testing::Message() << blur.x << " " << brightness);
        ImagePtr const got = Harness("rackFocus")
                                 .input("input", source)
                                 .param("blur", Value(blur))
                                 .param("brightness", Value(brightness))
                                 .param("facets", Value(std::int32_t(facets)))
                                 .eval(r, *cpu)
                                 .image;
        ImagePtr const want = byHand(source, blur, brightness, facets, r);
        ASSERT_TRUE(got && want);
        EXPECT_LE(test::maxDifference(*got, *want, kAll), 1e-4);
        ImagePtr const blurred = Harness("blur").input("input", source).param("size", Value(blur)).eval(r, *cpu).image;
        EXPECT_GT(test::maxDifference(*got, *blurred, kAll), 0.01);  // the bokeh shows
    }
}

TEST(RackFocus, NoBlurHandsOnAndNoGainGivesTheBlurAlone) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = highlighted(5);
    Request const r = Request::whole(kFrame);
    test::Result const none = Harness("rackFocus").input("input", source).param("blur", Value(Point2D{0, 0})).eval(r, *cpu);
    ASSERT_TRUE(none.image);
    EXPECT_EQ(test::maxDifference(*none.image, *source, kAll), 0.0);
    // Brightness 0, or a flat aperture (no vertical blur): the blurred picture, finite.
    for (auto [blur, brightness] : {std::pair{Point2D{60, 60}, 0.0}, std::pair{Point2D{60, 0}, 200.0}}) {
        test::Result const got =
            Harness("rackFocus").input("input", source).param("blur", Value(blur)).param("brightness", Value(brightness)).eval(r, *cpu);
        ImagePtr const blurred = Harness("blur").input("input", source).param("size", Value(blur)).eval(r, *cpu).image;
        ASSERT_TRUE(got.image && blurred);
        EXPECT_TRUE(test::allFinite(*got.image, kAll));
        EXPECT_LE(test::maxDifference(*got.image, *blurred, kAll), 1e-6) << blur.y << " " << brightness;
    }
}

// The bokeh reads the aperture's radius around the request, the blur its own reach.
TEST(RackFocus, ReadsTheReachAroundTheRequest) {
    Harness h("rackFocus");
    h.param("blur", Value(Point2D{100, 50}));
    Box const tile(30, 20, 50, 40);
    Box const got = h.computeROI(Request::tile(kFrame, tile));
    // Radii 6.4 and 3.2 pixels: at least 7 and 4 around.
    EXPECT_TRUE(got.contains(tile.grown(7, 4)));
    EXPECT_TRUE(h.computeROI(Request::tile(kFrame, Box())).isEmpty());
}

int const conformance = test::addConformance({"rackFocus",
                                              {{"defaults", {}},
                                               {"wide", {{"blur", Value(Point2D{120, 60})}, {"facets", Value(std::int32_t(7))},
                                                         {"curvature", Value(60.0)}, {"blend", Value(std::uint32_t(0))}}},
                                               {"softened", {{"apertureBlur", Value(10.0)}, {"matte.position", Value(60.0)}}},
                                               {"none", {{"blur", Value(Point2D{0, 0})}}}},
                                              {{"input"}},
                                              1e-4});

}  // namespace
}  // namespace fxx::rackFocus_test
