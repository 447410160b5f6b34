// "filmGlow": the glow against its formula with the blur from the "pyramidBlur" child run by hand
// on the thresholded input, the bypass at intensity 0, the reach; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::filmGlow_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 48};

Pixel at(Image const& image, int x, int y) {
    if (!image.dod.contains(Box(x, y, x + 1, y + 1))) return Pixel{0, 0, 0, 0};
    return *reinterpret_cast<Pixel const*>(image.pixel(x, y));
}

// The glow source of the input, computed pixel by pixel.
ImagePtr thresholded(Image const& input, double t) {
    ImagePtr const out = test::picture(input.size, 1, input.dod);  // every pixel rewritten below
    for (int y = input.dod.y0; y < input.dod.y1; ++y)
        for (int x = input.dod.x0; x < input.dod.x1; ++x) {
            Pixel const s = at(input, x, y);
            double const r = std::max(s.r - t, 0.0), g = std::max(s.g - t, 0.0), b = std::max(s.b - t, 0.0);
            *reinterpret_cast<Pixel*>(out->pixel(x, y)) =
                Pixel{float(r), float(g), float(b), float(std::max({r, g, b}))};
        }
    return out;
}

double screen(double b, double f) { return std::max(std::max(f, b), f + b - f * b); }

TEST(FilmGlow, ScreensTheBlurredBrightPartOverTheInput) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 21, Box(2, 1, 60, 48));  // premultiplied
    struct Case {
        double intensity, radius, threshold;
        Box region;
    };
    for (Case const& c : {Case{62, 30, 37, Box(0, 0, 64, 48)}, Case{150, 10, 0, Box(5, 7, 40, 30)},
                          Case{400, 0, 50, Box(0, 0, 64, 48)}, Case{20, 80, 90, Box(10, 10, 64, 48)}}) {
        SCOPED_TRACE(::testing::Message() << c.intensity << " " << c.radius << " " << c.threshold);
        Harness op("filmGlow");
        op.input("input", input)
            .param("glowIntensity", Value(c.intensity))
            .param("glowRadius", Value(c.radius))
            .param("glowThreshold", Value(c.threshold));
        Request const request = Request::tile(kFrame, c.region);
        test::Result const r = op.eval(request, *cpu);
        ASSERT_TRUE(r.ok && r.image);
        Box const box = c.region.intersect(input->dod);
        EXPECT_EQ(r.image->dod, box);

        Harness blur("pyramidBlur");
        blur.input("input", thresholded(*input, c.threshold / 100))
            .param("radius", Value(Point2D{float(c.radius * 2.8), float(c.radius * 2.8)}))
            .param("autoScale", Value(true));
        test::Result const b = blur.eval(request, *cpu);
        ASSERT_TRUE(b.image);
        double const k = c.intensity / 100;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                Pixel const s = at(*input, x, y), g = at(*b.image, x, y), o = at(*r.image, x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    double const want = screen((&s.r)[ch], k * (&g.r)[ch]);
                    ASSERT_NEAR((&o.r)[ch], want, 1e-5 * std::max(1.0, std::fabs(want))) << x << "," << y;
                }
                double const ga = k * g.a;
                ASSERT_NEAR(o.a, std::clamp(ga + (1 - ga) * s.a, 0.0, 1.0), 1e-5) << x << "," << y;
            }
    }
}

// Defaults are those parents rely on; intensity 0 hands on the input object and reads only the
// request; otherwise the blur's reach at 2.8 times the radius.
TEST(FilmGlow, DefaultsBypassAndReach) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 4);
    Harness defaults("filmGlow"), set("filmGlow");
    defaults.input("input", input);
    set.input("input", input).param("glowIntensity", Value(62.0)).param("glowRadius", Value(30.0)).param("glowThreshold", Value(37.0));
    Request const whole = Request::whole(kFrame);
    EXPECT_EQ(test::maxDifference(*defaults.eval(whole, *cpu).image, *set.eval(whole, *cpu).image, input->dod), 0.0);
    Harness op("filmGlow");
    op.input("input", input).param("glowIntensity", Value(0.0));
    Request const tile = Request::tile(kFrame, Box(20, 20, 30, 30));
    EXPECT_EQ(op.eval(tile, *cpu).image.get(), input.get());
    EXPECT_EQ(op.computeROI(tile), tile.roi);
    op.param("glowIntensity", Value(100.0)).param("glowRadius", Value(10.0));
    Harness blur("pyramidBlur");
    blur.param("radius", Value(Point2D{28, 28})).param("autoScale", Value(true));
    EXPECT_EQ(op.computeROI(tile), blur.computeROI(tile));
    EXPECT_NE(op.computeROI(tile), tile.roi);
    Harness none("filmGlow");
    EXPECT_FALSE(none.eval(tile, *cpu).ok);
}

int const conformance = test::addConformance(
    {"filmGlow",
     {{"defaults", {}},
      {"wide", {{"glowIntensity", Value(250.0)}, {"glowRadius", Value(60.0)}, {"glowThreshold", Value(10.0)}}},
      {"sharp", {{"glowRadius", Value(0.0)}, {"glowThreshold", Value(0.0)}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::filmGlow_test
