// "multiStar": the region grown by the star's reach; the stars against the children run by hand
// (the highlight matte laid on as alpha, premultiplied, convolved with the star at strength
// brightness / 100 k) and the result against the colour blend by hand, with the small-star dimming;
// size 0 hands the input on and gives transparent, finite stars; no input; the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>
#include <algorithm>

#include "ops/generator/variStar.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::multiStar_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{96, 64};

// The request grows by ceil(rx), ceil(ry): ry = H size / 100, rx = ry / aspect; an empty or
// unbounded request stays as it is.
TEST(MultiStar, ReadsTheStarsReachAroundTheRequest) {
    for (auto [size, aspect, rx, ry] : {std::tuple{20.0, 1.0f, 13, 13}, std::tuple{6.25, 2.0f, 2, 4}, std::tuple{5.0, 1.0f, 4, 4}}) {
        Harness h("multiStar");
        h.param("size", Value(size));
        Request r = Request::tile(kFrame, Box(10, 10, 30, 20));
        r.pixelAspect = aspect;
        EXPECT_EQ(h.computeROI(r), Box(10 - rx, 10 - ry, 30 + rx, 20 + ry)) << size;
        EXPECT_TRUE(h.computeROI(Request::tile(kFrame, Box())).isEmpty());
    }
}

// The highlights laid on as alpha and premultiplied, by hand.
ImagePtr highlightsByHand(ImagePtr const& source) {
    auto const cpu = test::cpuEngine();
    Harness extract("extract");
    ImagePtr const matte = extract.input("input", source).param("position", Value(90.0)).param("range", Value(15.0))
                               .eval(Request::whole(kFrame), *cpu).image;
    Harness setAlpha("setAlpha");
    ImagePtr const lit = setAlpha.input("input", source).input("matte", matte).param("multiply", Value(true))
                             .eval(Request::whole(kFrame), *cpu).image;
    return cpu->premultiply(cpu->ready(lit));
}

// The star's polygon in pixels: outer vertex i at radius 1 and angle i step - pi/2, inner vertex
// i at radius max(0.01, n / 1000) half a step on, scaled by (rx, ry) after turning by the angle,
// centred on the middle pixel.
std::vector<std::pair<double, double>> starPolygon(double rx, double ry, int n, double degrees, int w, int h) {
    std::vector<std::pair<double, double>> points;
    double const step = 2 * M_PI / n, inner = std::max(0.01, n * 0.01 / 10), turn = degrees * M_PI / 180;
    for (int i = 0; i < n; ++i)
        for (auto [radius, phi] : {std::pair{1.0, i * step - M_PI / 2}, std::pair{inner, i * step + step / 2 - M_PI / 2}}) {
            double const x = radius * std::cos(phi), y = radius * std::sin(phi);
            double const xr = x * std::cos(turn) - y * std::sin(turn), yr = x * std::sin(turn) + y * std::cos(turn);
            points.emplace_back(xr * rx + w * 0.5, yr * ry + h * 0.5);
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

double kernelAt(Image const& k, int x, int y) { return k.row<std::uint8_t const>(y)[x] / 255.0; }

// The kernel for rx 3.2, ry 4 is 9 x 9; every pixel of a larger star is the polygon's coverage,
// supersampled 16 x 16, within 0.2 (the renderer's antialiasing of the needle-thin spokes), and
// within 0.01 on average.
TEST(MultiStar, TheKernelIsTheStarsPolygon) {
    ImagePtr const small = op_variStar::starKernel(3.2f, 4.0f, 4, 0.0f);
    EXPECT_EQ(small->dod, Box(0, 0, 9, 9));
    for (auto [rx, ry, n, degrees] : {std::tuple{20.0f, 20.0f, 5, 17.0f}, std::tuple{14.5f, 9.0f, 8, -30.0f}}) {
        ImagePtr const k = op_variStar::starKernel(rx, ry, n, degrees);
        int const w = k->dodWidth(), h = k->dodHeight();
        auto const poly = starPolygon(rx, ry, n, degrees, w, h);
        double worst = 0, total = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int hits = 0;
                for (int j = 0; j < 16; ++j)
                    for (int i = 0; i < 16; ++i) hits += inside(poly, x + (i + 0.5) / 16, y + (j + 0.5) / 16);
                worst = std::max(worst, std::fabs(kernelAt(*k, x, y) - hits / 256.0));
                total += std::fabs(kernelAt(*k, x, y) - hits / 256.0);
            }
        EXPECT_LT(worst, 0.2) << n;
        EXPECT_LT(total / (w * h), 0.01) << n;
    }
}

// Four spokes point up, right, down and left at angle 0 and to the diagonals at 45 (needles a
// fraction of a pixel wide: any coverage counts).
TEST(MultiStar, FourSpokesFollowTheAngle) {
    for (auto [degrees, axes] : {std::pair{0.0f, true}, std::pair{45.0f, false}}) {
        ImagePtr const k = op_variStar::starKernel(20, 20, 4, degrees);
        int const c = 20;
        for (auto [dx, dy] : {std::pair{0, -1}, std::pair{1, 0}, std::pair{0, 1}, std::pair{-1, 0}}) {
            EXPECT_EQ(kernelAt(*k, c + 12 * dx, c + 12 * dy) > 0.0, axes) << degrees;
            EXPECT_EQ(kernelAt(*k, c + 9 * (dx - dy), c + 9 * (dy + dx)) > 0.0, !axes) << degrees;
        }
    }
}

// The picture of `seed` with every alpha `alpha` (premultiplied: the colour divided by the old
// alpha and multiplied by the new).
ImagePtr withAlpha(std::uint32_t seed, float alpha) {
    ImagePtr const image = test::picture(kFrame, seed);
    for (int y = 0; y < kFrame.height; ++y) {
        float* p = image->row<float>(y);
        for (int x = 0; x < kFrame.width; ++x, p += 4) {
            for (int c = 0; c < 3; ++c) p[c] = p[c] / p[3] * alpha;
            p[3] = alpha;
        }
    }
    return image;
}

// brightness 200 with ry >= 10 convolves at scale 0.5 and blends at 200; ry = 5 dims both by 0.5.
// Over a translucent source, one of alpha 1 and one whose alpha a mix rounded just below 1 (where
// the result's stars leave their alpha out), the stars and the result are those of the chain.
TEST(MultiStar, ConvolvesAndBlendsAtTheStarsStrength) {
    auto const cpu = test::cpuEngine();
    for (auto [size, scale, amount, alpha] :
         {std::tuple{20.0, 0.5f, 200.0f, -1.0f}, std::tuple{5.0 * 100.0 / 64.0, 1.0f, 100.0f, -1.0f},
          std::tuple{20.0, 0.5f, 200.0f, 1.0f}, std::tuple{20.0, 0.5f, 200.0f, 0.99999994f}}) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", alpha " << alpha);
        ImagePtr const source = alpha < 0.0f ? test::picture(kFrame, 31) : withAlpha(31, alpha);
        float const ry = float(kFrame.height) * float(size) / 100.0f;
        Harness fft("fft");
        fft.input("input", highlightsByHand(source)).input("kernel", op_variStar::starKernel(ry, ry, 4, 0.0f));
        ImagePtr const stars = fft.param("scale", Value(scale)).param("channelMask", Value(std::int32_t(15))).eval(Request::whole(kFrame), *cpu).image;
        Harness star("multiStar");
        star.input("input", source).param("size", Value(size));
        test::Result const got = star.eval(Request::whole(kFrame), *cpu, "stars");
        ASSERT_TRUE(got.image && stars);
        Box const all(0, 0, kFrame.width, kFrame.height);
        EXPECT_LT(test::maxDifference(*got.image, *stars, all), 1e-6);
        EXPECT_GT(test::maxDifference(*got.image, *source, all), 0.0);

        Harness blend("colorBlend");
        blend.input("background", cpu->premultiply(source)).input("foreground", cpu->premultiply(stars));
        blend.param("mode", Value(std::int32_t(1))).param("amount", Value(amount)).param("color", Value(Pixel{1, 1, 1, 1}));
        blend.param("channelMask", Value(std::int32_t(15))).param("underSource", Value(0.0));
        ImagePtr const expected = blend.eval(Request::whole(kFrame), *cpu).image;
        test::Result const out = star.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(out.image && expected);
        EXPECT_LT(test::maxDifference(*out.image, *expected, all), 1e-6);
    }
}

// Size 0 hands the input itself on; its stars are transparent and finite (the strength is 0).
TEST(MultiStar, SizeZeroGivesTransparentStars) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 32);
    Harness star("multiStar");
    star.input("input", source).param("size", Value(0.0));
    test::Result const out = star.eval(Request::whole(kFrame), *cpu);
    EXPECT_EQ(out.image.get(), source.get());
    test::Result const stars = star.eval(Request::whole(kFrame), *cpu, "stars");
    ASSERT_TRUE(stars.image);
    Box const all(0, 0, kFrame.width, kFrame.height);
    EXPECT_TRUE(test::allFinite(*stars.image, all));
    ImagePtr const black = test::picture(kFrame, 32);
    cpu->clear(*black);
    EXPECT_EQ(test::maxDifference(*stars.image, *black, all), 0.0);
    Harness none("multiStar");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).ok);
}

// OpenCL against the CPU: 1e-4, for "Screen"; with "Add" the colour blend's engines give different
// alpha (its own documented difference), so the table's cases screen.
int const conformance = test::addConformance(
    {"multiStar",
     {{"defaults", {}},
      {"sixSmall", {{"spokes", Value(std::int32_t(6))}, {"size", Value(8.0)}, {"angle", Value(30.0)},
                       {"matte.position", Value(60.0)}, {"matte.range", Value(40.0)}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::multiStar_test
