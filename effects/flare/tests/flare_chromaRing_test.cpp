// "flare_chromaRing": whole frames against a reference written from the ring's definition in double
// precision (alone and over a background smaller than the frame, both modes), the documented
// strength of the default ring on a square frame, the radius below which nothing is drawn, the
// contact point's 0 / 0, and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imaging/Noise.h"
#include "effects/flare/tests/ElementFrames.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_chromaRing_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

struct RingSpec {
    double x = -0.4, y = -0.4, gx = 0, gy = 0, center = 0, brightness = 40, chroma = 50, scale = 100, aspect = 1,
           width = 50, density = 300, spread = 100, noise = 30;
    Pixel colour{1, 1, 1, 1};
};

double bell(double x) {
    double const y = 1 - 2 * std::fabs(x - 0.5);
    return y * y * (3 - 2 * y);
}

// The ring's pixel (alone, or over b) at (X, Y) of a frame at full resolution, square pixels.
Pixel ringPixel(RingSpec const& r, Size frame, int X, int Y, Pixel const* b, bool screen) {
    double const W = frame.width, H = frame.height, pi = M_PI, A = r.aspect, s = r.scale / 100;
    double const k = W / H;
    double const qx = r.x * k, ex = (r.x - r.gx) * r.center, ey = (r.y - r.gy) * r.center;
    double const cpx = qx, cpy = r.y - (r.y - ey) * (1 - A);
    double const dx = (qx - ex) * A, dy = (r.y - ey) * A, R = std::hypot(dx, dy), beta = std::atan2(dy, -dx);
    double const sx = (X / W - 0.5) * (W / H / s) - cpx, sy = (Y / H - 0.5) * (A / s) - cpy;
    double const dist = std::hypot(sx, sy), alpha = std::atan2(sy, sx);
    double const e = 2 * R * std::cos(alpha + beta);
    if (e < 0) return b ? *b : Pixel{};
    double const n = Noise::gradientNoise2D(Point2D{float(alpha * pi * 20), float(alpha * pi * 20)});
    double const a = std::fmod(alpha + (n - 0.5) * r.noise / 100 / 30, pi);
    double const f = a / (2 * pi) * r.density * 3;
    double v = (f - std::floor(f) - 0.5) * 2;
    double const width = 0.3 / (dist / (r.density / (10 * pi))), off = std::fabs(v - 0.2);
    v = off > width ? 0 : 1 - (off / width) * (off / width) * (3 - 2 * off / width);
    double const lambda = r.width / 200, chi = 1 + r.chroma / 200, half = chi / 2;
    double const t = (dist / std::fabs(e) - (1 - lambda)) / lambda;
    double const blue = bell(std::clamp(t / half, 0.0, 1.0)), green = bell(std::clamp((t - (0.5 - half)) / half, 0.0, 1.0)),
                 red = bell(std::clamp((t - (1 - chi)) / half, 0.0, 1.0));
    double const ph = (alpha + beta) / pi;
    double const taper = std::clamp(bell(ph - std::floor(ph)) / (2 * r.spread / 100), 0.0, 1.0);
    double const K = r.brightness / 100 * std::clamp(R - 0.25, 0.0, 1.0) * 1.75, m = v * (1 - taper);
    double o[4] = {r.colour.r * K * red * m, r.colour.g * K * green * m, r.colour.b * K * blue * m, 0};
    o[3] = std::clamp(0.299 * o[0] + 0.587 * o[1] + 0.114 * o[2], 0.0, 1.0);
    if (!b) return Pixel{float(o[0]), float(o[1]), float(o[2]), float(o[3])};
    double const B[4] = {b->r, b->g, b->b, b->a};
    for (int c = 0; c < 3; ++c) o[c] = screen ? std::max(std::max(o[c], B[c]), o[c] + B[c] - o[c] * B[c]) : o[c] + B[c];
    o[3] = o[3] + B[3] * (1 - o[3]);
    return Pixel{float(o[0]), float(o[1]), float(o[2]), float(o[3])};
}

test::Harness ringWith(RingSpec const& r) {
    test::Harness h("flare_chromaRing");
    h.param("pos", Value(Point2D{float(r.x), float(r.y)}))
        .param("pivot", Value(Point2D{float(r.gx), float(r.gy)}))
        .param("center", Value(float(r.center)))
        .param("brightness", Value(r.brightness))
        .param("color", Value(r.colour))
        .param("chroma", Value(r.chroma))
        .param("scale", Value(r.scale))
        .param("aspect", Value(r.aspect))
        .param("width", Value(float(r.width)))
        .param("density", Value(float(r.density)))
        .param("spread", Value(r.spread))
        .param("noise", Value(r.noise));
    return h;
}

struct ShapeCase {
    char const* name;
    RingSpec ring;
};
void PrintTo(ShapeCase const& c, std::ostream* os) { *os << c.name; }

class FlareChromaRingShapes : public ::testing::TestWithParam<ShapeCase> {};

// The streaks multiply the angle by hundreds, so float and double part at the streaks' steep
// edges and where the angle wraps: a few pixels in a thousand may differ by more than the tolerance.
TEST_P(FlareChromaRingShapes, FramesMatchTheDefinition) {
    RingSpec const& spec = GetParam().ring;
    Size const frame{160, 90};
    ImagePtr const under = test::picture(frame, 4, Box(10, 5, 150, 80));
    test::Harness h = ringWith(spec);
    for (test::BlendPass const& pass : test::kBlendPasses) {
        SCOPED_TRACE(pass.name);
        ImagePtr const r = test::renderPass(h, pass, under, frame);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->dod, Box(0, 0, 160, 90));
        test::checkPixels(*r, frame, {0.5, 1e-3, frame.width * frame.height / 200, 50}, [&](int x, int y) {
            Pixel const b = pixelAt(*under, x, y);
            Pixel const want = ringPixel(spec, frame, x, y, pass.over ? &b : nullptr, pass.screen);
            return test::Expected{want, false, want.g - (pass.over ? b.g : 0.0f) > 0.01f};
        });
    }
}

RingSpec ring(std::initializer_list<std::pair<char const*, double>> values) {
    RingSpec r;
    r.x = -0.3, r.y = -0.35, r.brightness = 150;
    r.colour = Pixel{1, 0.8f, 0.6f, 1};
    for (auto const& [k, v] : values) {
        std::string const key = k;
        if (key == "x") r.x = v;
        if (key == "gx") r.gx = v;
        if (key == "center") r.center = v;
        if (key == "chroma") r.chroma = v;
        if (key == "scale") r.scale = v;
        if (key == "aspect") r.aspect = v;
        if (key == "width") r.width = v;
        if (key == "density") r.density = v;
        if (key == "spread") r.spread = v;
        if (key == "noise") r.noise = v;
    }
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlareChromaRingShapes,
    ::testing::Values(ShapeCase{"plain", ring({})},
                      ShapeCase{"noChroma", ring({{"chroma", 0}, {"noise", 0}, {"density", 40}})},
                      ShapeCase{"wide", ring({{"width", 100}, {"chroma", 100}, {"spread", 1}})},
                      ShapeCase{"pivoted", ring({{"center", -0.7}, {"gx", 0.2}, {"x", -0.1}})},
                      ShapeCase{"squashed", ring({{"aspect", 0.6}, {"scale", 140}, {"width", 20}})}),
    [](::testing::TestParamInfo<ShapeCase> const& info) { return std::string(info.param.name); });

TEST(FlareChromaRing, StrengthFollowsTheRadius) {
    Size const square{300, 300};
    auto const cpu = test::cpuEngine();
    // The default ring on a square frame: R = 0.4 sqrt 2, K = 0.4 x (R - 0.25) x 1.75 = 0.221. With
    // Chroma 0 and no noise the bands peak together at K where the streaks and the taper allow.
    test::Harness plain("flare_chromaRing");
    plain.param("chroma", Value(0.0)).param("noise", Value(0.0)).param("density", Value(60.0f));
    ImagePtr const r = plain.eval(test::Request::whole(square), *cpu).image;
    double const K = 0.4 * (0.4 * std::sqrt(2.0) - 0.25) * 1.75;
    EXPECT_NEAR(K, 0.221, 5e-4);
    float peak = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            Pixel const p = pixelAt(*r, x, y);
            peak = std::max(peak, p.r);
            ASSERT_NEAR(p.r, p.b, 1e-6);  // a white hoop
        }
    EXPECT_LE(peak, K + 1e-5);
    EXPECT_GT(peak, 0.9 * K);
    // A circle of radius 0.25 or less is black: the background comes back unchanged.
    ImagePtr const under = test::picture(square, 2);
    for (double x : {-0.17, 0.1}) {
        test::Harness small("flare_chromaRing");
        small.param("pos", Value(Point2D{float(x), float(x)})).input("input", under);
        ImagePtr const s = small.eval(test::Request::whole(square), *cpu).image;
        EXPECT_EQ(test::maxDifference(*s, *under, Box(0, 0, 300, 300)), 0.0) << x;
    }
}

TEST(FlareChromaRing, TheContactPointStaysFinite) {
    Size const square{200, 200};
    auto const cpu = test::cpuEngine();
    // The contact point on a pixel, with a ring (R > 0.25) and with a circle of radius 0 (pivot
    // at the position: E = pos).
    for (float center : {0.0f, 1.0f}) {
        test::Harness h("flare_chromaRing");
        h.param("pos", Value(Point2D{-0.25f, -0.25f})).param("center", Value(center));
        ImagePtr const r = h.eval(test::Request::whole(square), *cpu).image;
        EXPECT_TRUE(test::allFinite(*r, Box(0, 0, 200, 200))) << center;
    }
}

int const conformance = test::addConformance(
    {"flare_chromaRing",
     {{"defaults", {{"pos", Value(Point2D{-0.3f, -0.35f})}, {"brightness", Value(200.0)}}},
      {"pivoted", {{"pos", Value(Point2D{0.4f, 0.3f})}, {"center", Value(0.6f)}, {"pivot", Value(Point2D{0.1f, -0.1f})},
                   {"chroma", Value(90.0)}, {"density", Value(50.0f)}, {"aspect", Value(1.4)}}}},
     {{"input"}},
     1e-4,
     1e-5,
     Size{80, 56},
     true,
     false});

}  // namespace
}  // namespace fxx::flare_chromaRing_test
