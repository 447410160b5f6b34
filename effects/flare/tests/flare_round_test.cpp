// The round elements that draw and lay themselves over a background in one pass: "flare_ellipse",
// "flare_ring" and "flare_hotSpot". Their documented pixels on an HD frame, then every pixel of
// small frames (alone, Add and Screen over a background that does not cover the frame) against
// references written from their definitions in double precision; the conformance tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "effects/flare/FlareElement.h"
#include "effects/flare/tests/RoundReference.h"
#include "effects/flare/tests/ElementFrames.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_round_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

// The elements measure in frame heights, so at scale 100 a radius of 0.1 is 108 pixels here, and
// the centre falls exactly on pixel (960, 540).
Size const kHd{1920, 1080};

// Renders just the one-pixel column x = 960 over the full height, so callers may read no other x.
// That is enough for the elements' vertical profile and spares rendering the whole frame.
ImagePtr column(char const* op, std::initializer_list<std::pair<char const*, Value>> params = {}) {
    test::Harness h(op);
    for (auto const& [k, v] : params) h.param(k, v);
    return h.eval(test::Request::tile(kHd, Box(960, 0, 961, 1080)), *test::cpuEngine()).image;
}

TEST(FlareRound, DocumentedPixelsOnAnHdFrame) {
    // Ellipse: K with its alpha clamped at 108 rows, K x 0.5^6 halfway up each ramp, nothing at the
    // centre or from 135 rows.
    ImagePtr const e = column("flare_ellipse");
    // The default orange times brightness 120 / 100: (1, 194 / 255, 128 / 255, 1) x 1.2.
    Pixel const k{1.2f, 0.9129412f, 0.6023530f, 1.2f};
    // 108 / 1080 = 0.1 is the inside radius (20 / 200), where both ramps are at 1. Only alpha is
    // clamped; red stays at 1.2.
    EXPECT_TRUE(test::near(pixelAt(*e, 960, 540 - 108), Pixel{k.r, k.g, k.b, 1}, 1e-5));
    // At 54 rows r / ri = 0.5, the smooth step of 0.5 is again 0.5, and gamma 600 raises it to the
    // power 6: 0.015625.
    float const q = float(std::pow(0.5, 6));
    Pixel const low{k.r * q, k.g * q, k.b * q, k.a * q};
    EXPECT_TRUE(test::near(pixelAt(*e, 960, 540 - 54), low, 1e-4));
    EXPECT_TRUE(test::near(pixelAt(*e, 960, 540), Pixel{0, 0, 0, 0}));
    // 135 / 1080 = 0.125 is exactly the outer radius, 0.1 + 5 / 200. The comparison there is
    // strict, so the edge itself is already empty.
    EXPECT_TRUE(test::near(pixelAt(*e, 960, 540 - 135), Pixel{0, 0, 0, 0}));
    // 121.5 px lies between two rows: the ellipse is symmetric, so the rows 121 and 122 average near it.
    test::Harness wide("flare_ellipse");
    ImagePtr const row = wide.eval(test::Request::tile(kHd, Box(900, 540, 1100, 541)), *test::cpuEngine()).image;
    // With aspect 1 both axes are measured in frame heights, so 108 pixels sideways meets the same
    // peak as 108 rows up.
    EXPECT_NEAR(pixelAt(*row, 960 + 108, 540).r, 1.2f, 1e-5);

    // Ring: 270 rows up lies in the middle of the band.
    EXPECT_TRUE(test::near(pixelAt(*column("flare_ring"), 960, 540 - 270), Pixel{0.1449349f, 0.057974f, 0.1449349f, 0.2898698f}, 1e-5));
    // The band reaches a tenth of the ring's radius to either side: 243 to 297 rows, so 300 is
    // just past it.
    EXPECT_TRUE(test::near(pixelAt(*column("flare_ring"), 960, 540 - 300), Pixel{0, 0, 0, 0}));

    // Hot spot: the white core at the centre (alpha clamped), t = 0.5 at 270 rows, nothing from 540.
    ImagePtr const h = column("flare_hotSpot");
    // At the centre the ramp is mixed fully to white and a fifth of the inner tint comes on top:
    // red is 1 + 0.2 x 114 / 255 = 1.0894.
    EXPECT_TRUE(test::near(pixelAt(*h, 960, 540), Pixel{1.0894117f, 1.1380392f, 1.1631373f, 1}, 1e-5));
    EXPECT_TRUE(test::near(pixelAt(*h, 960, 540 - 270), Pixel{0.2781618f, 0.3943873f, 0.4767892f, 0.63125f}, 1e-5));
    // Row 0 is 540 rows up, where t = 1 and the ramp has fallen to exactly 0.
    EXPECT_TRUE(test::near(pixelAt(*h, 960, 0), Pixel{0, 0, 0, 0}));
    EXPECT_EQ(h->alphaType, Image::ALPHA_STRAIGHT);
    // Its optional ring: (200, 24, 12) / 255 x 0.5 with alpha 0.5 at radius 0.1.
    ImagePtr const ringed = column("flare_hotSpot", {{"ringBrightness", Value(50.0)}, {"rampScale", Value(0.0)}});
    EXPECT_TRUE(test::near(pixelAt(*ringed, 960, 540 - 108), Pixel{0.3921569f, 0.0470588f, 0.0235294f, 0.5f}, 1e-4));
    // Softness is the ring's width, so 0 leaves no ring, whatever its brightness. With the ramp
    // off as well the column must be empty; steps of 3 still hit row 432, where the ring peaked
    // above, and the centre row 540.
    ImagePtr const unringed = column("flare_hotSpot", {{"ringBrightness", Value(50.0)}, {"rampScale", Value(0.0)}, {"ringSoftness", Value(0.0)}});
    for (int y = 0; y < 1080; y += 3) ASSERT_TRUE(test::near(pixelAt(*unringed, 960, y), Pixel{0, 0, 0, 0})) << y;
}

// One element's pixel at (x, y) of the frame, before laying it over anything.
using Shape = std::function<void(int x, int y, double (&e)[4])>;

// The parameters and the shape must describe the same settings. A parameter left out of the list
// keeps the element's default, so the shape has to be given that default by hand.
struct RoundCase {
    // Becomes part of the test's name, so it must be unique within the suite and made of letters
    // and digits.
    char const* name;
    char const* op;
    std::vector<std::pair<char const*, Value>> params;
    Shape shape;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the type;
// without it a failure would print the raw bytes.
void PrintTo(RoundCase const& c, std::ostream* os) { *os << c.name; }

// The shapes below read this size directly, so they are valid only for frames rendered at it.
Size const kSmall{160, 90};

// Takes the element's own units (percentages) and returns the per-pixel formula. The lambda
// captures by value because it is called long after this function has returned.
Shape ellipse(double x, double y, double scale, double aspect, double inside, double outside, double gamma,
              double edgeFade, bool warp, Pixel colour, double brightness) {
    return [=](int px, int py, double (&e)[4]) {
        test::Placement const p{x, y, kSmall};
        double const s = scale / 100, ux = aspect * s * kSmall.height, uy = s * kSmall.height;
        double const r = test::warpedRadius(warp, p, (p.cx() - px) / ux, (p.cy() - py) / uy);
        // Inside is a diameter in percent, hence the 200, and outside is a width added beyond it.
        // For scale 300 on 90 rows the unit is 270 pixels, so 20 and 5 give radii of 27 and 33.75
        // pixels.
        double const ri = inside / 200, ro = ri + outside / 200, g = gamma / 100;
        // With inside 0 the first test never holds, so r / ri is never a division by zero. With no
        // outside width the second never holds and the shape ends at ri.
        double k = r < ri ? std::pow(test::smooth(r / ri), g) : r < ro ? std::pow(1 - test::smooth((r - ri) / (ro - ri)), g) : 0;
        // The fade is measured from the middle of the frame, not from the element. An edgeFade of
        // 0 makes d infinite and so the fade 1; 80 gives 91.8 / 0.8 = 114.7 pixels, leaving 0.2 at
        // a corner.
        double const mx = kSmall.width * 0.5, my = kSmall.height * 0.5, d = std::hypot(mx, my) / (edgeFade / 100);
        k *= std::fmin(std::fmax(1 - std::hypot(px - mx, py - my) / d, 0.0), 1.0);
        double const b = brightness / 100, c[4] = {colour.r, colour.g, colour.b, colour.a};
        for (int i = 0; i < 4; ++i) e[i] = c[i] * b * k;
    };
}

// Here s is both the unit and the ring's radius in that unit, so without warp the radius in pixels
// is s x s x height: 0.5 x 0.5 x 1080 = 270 at scale 100. Doubling the scale makes it four times
// as large.
Shape ring(double x, double y, double scale, double aspect, double edgeFade, bool warp, Pixel colour, double brightness) {
    return [=](int px, int py, double (&e)[4]) {
        test::Placement const p{x, y, kSmall};
        double const s = scale / 200, ux = aspect * s * kSmall.height, uy = s * kSmall.height;
        double const o = test::warpedRadius(warp, p, (p.cx() - px) / ux, (p.cy() - py) / uy) - s;
        // The caller's array is uninitialised, so it must be cleared before the early return. The
        // negated comparison also sends a NaN distance, or a scale of 0, down that return.
        for (double& v : e) v = 0;
        if (!(std::fabs(o) < s / 10)) return;
        double const mx = kSmall.width * 0.5, my = kSmall.height * 0.5, d = std::hypot(mx, my) / (edgeFade / 100);
        // t runs from -1 at the band's inner edge to 1 at its outer edge. The fade is not clamped,
        // which holds for an edgeFade of up to 100, where it reaches 0 at the frame's corner.
        double const fade = 1 - std::hypot(px - mx, py - my) / d, t = o / (s / 10);
        // Two squared tents peaking at t = -0.2 and t = 0.2. The limits to 1 and -1 matter: at t =
        // 1, 1 - 1.2 = -0.2 would square to 0.04 and light the far edge. In the middle both are
        // 0.8 x 0.8 = 0.64 before the fade.
        double const f0 = std::pow(1 - std::fabs(std::fmin(t + 0.2, 1.0)), 2) * fade;
        double const f1 = std::pow(1 - std::fabs(std::fmax(t - 0.2, -1.0)), 2) * fade;
        double const b = brightness / 100;
        // The inner tent carries only blue and the outer one red with 40% of the green, while both
        // carry alpha. So in the middle of a white ring alpha is twice the red, as in 0.2899
        // against 0.1449.
        double const k0[4] = {0, 0, colour.b * b, colour.a * b}, k1[4] = {colour.r * b, 0.4 * colour.g * b, 0, colour.a * b};
        for (int i = 0; i < 4; ++i) e[i] = k0[i] * f0 + k1[i] * f1;
    };
}

// A tinted ramp with a white core, plus an optional ring. Unlike the other two shapes it has
// neither warp nor edge fade.
Shape hotSpot(double x, double y, double scale, double aspect, double rampScale, double rampGamma, double ringB,
              double ringSoftness, double ringSize, Pixel colour, double brightness) {
    return [=](int px, int py, double (&e)[4]) {
        test::Placement const p{x, y, kSmall};
        double const s = scale / 100, ux = aspect * s * kSmall.height, uy = s * kSmall.height;
        // A rampScale of 100 ends the ramp at radius 0.5. At 0 the division gives infinity, or NaN
        // at the centre, and both fail t <= 1 below, so no ramp is drawn.
        double const r = std::hypot((p.cx() - px) / ux, (p.cy() - py) / uy), t = r / (rampScale / 200);
        double const inner[4] = {114 / 255.0, 176 / 255.0, 208 / 255.0, 1}, outer[4] = {93 / 255.0, 143 / 255.0, 181 / 255.0, 1};
        double const c[4] = {colour.r, colour.g, colour.b, colour.a}, cr[4] = {200 / 255.0, 24 / 255.0, 12 / 255.0, 1};
        // The ring is centred on ringSize / 200 and ringSoftness / 10000 wide: 90 and 400 give
        // 0.43 to 0.47.
        double const q0 = ringSize / 200 - ringSoftness / 20000, q1 = q0 + ringSoftness / 10000;
        for (int i = 0; i < 4; ++i) {
            double v = 0;
            if (t <= 1) {
                // The order of these steps counts, as the mix to white uses the value before the
                // inner tint is added. Red at t = 0.5: 0.1824, then + 0.0625 x 0.8176 = 0.2335,
                // then + 0.0447 = 0.2782.
                double const g = std::pow(1 - t, rampGamma / 100);
                v = outer[i] * c[i] * g;
                // The fourth power keeps the white near the centre. The colour parameter does not
                // tint this part.
                v += std::pow(g, 4) * (1 - v);
                v += 0.2 * g * inner[i] * c[i];
            }
            // A raised cosine, 0 at both edges and 1 in the middle; clamping its argument gives 0
            // everywhere else. It stands outside the ramp's test, so a ring can lie beyond the
            // ramp's end. The colour parameter leaves it untouched.
            if (q1 > q0) v += ringB / 100 * cr[i] * (0.5 - 0.5 * std::cos(2 * M_PI * std::fmin(std::fmax((r - q0) / (q1 - q0), 0.0), 1.0)));
            e[i] = v * brightness / 100;
        }
    };
}

class FlareRoundShapes : public ::testing::TestWithParam<RoundCase> {};

TEST_P(FlareRoundShapes, EveryPixelMatchesTheDefinition) {
    RoundCase const& c = GetParam();
    // A background that leaves the frame's left and bottom edges uncovered (transparent black there).
    ImagePtr const under = test::picture(kSmall, 9, Box(10, -5, 170, 80));
    test::Harness h(c.op);
    for (auto const& [k, v] : c.params) h.param(k, v);
    for (test::BlendPass const& pass : test::kBlendPasses) {
        SCOPED_TRACE(pass.name);
        ImagePtr const r = test::renderPass(h, pass, under, kSmall);
        ASSERT_TRUE(r);
        test::checkPixels(*r, kSmall, {2e-5}, [&](int x, int y) {
            // Uninitialised, so a shape has to write all four channels for every pixel, empty ones
            // included.
            double e[4];
            c.shape(x, y, e);
            // The background covers columns 10 and up and rows below 80, so a pixel outside that
            // must not be looked up in it.
            Pixel b = under->dod.contains(x, y) ? pixelAt(*under, x, y) : Pixel{0, 0, 0, 0};
            // The hot spot lays itself over the background in the straight form it is handed.
            if (std::string(c.op) == "flare_hotSpot" && b.a > 0) b = Pixel{b.r / b.a, b.g / b.a, b.b / b.a, b.a};
            // A null background stands for the pass that renders the element alone.
            return test::Expected{test::laid(e, pass.over ? &b : nullptr, pass.screen)};
        });
    }
}

// Must equal the default colour of "flare_ellipse", since the cases that compare against it set no
// colour.
Pixel const kOrange{1, 194 / 255.0f, 128 / 255.0f, 1};
// Four different channels, so that swapped ones would show, and an alpha below 1.
Pixel const kTint{0.9f, 0.5f, 0.7f, 0.8f};

// The ellipse's default case is enlarged to scale 300 because at 100 its radii would be only 9 and
// 11.25 pixels. Inside 0 leaves the outer ramp alone. Scale 0 would divide by a zero unit in the
// reference, so its shape is written as plain zeros, with the ring switched on to show that it
// vanishes too.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlareRoundShapes,
    ::testing::Values(
        RoundCase{"ellipseDefaults", "flare_ellipse", {{"scale", Value(300.0)}}, ellipse(0, 0, 300, 1, 20, 5, 600, 0, true, kOrange, 120)},
        RoundCase{"ellipseWarpedFaded", "flare_ellipse",
                  {{"pos", Value(Point2D{0.3f, -0.2f})}, {"scale", Value(250.0)}, {"inside", Value(30.0)}, {"outside", Value(25.0)},
                   {"gamma", Value(150.0)}, {"edgeFade", Value(80.0f)}, {"aspect", Value(1.4)}, {"color", Value(kTint)}},
                  ellipse(0.3, -0.2, 250, 1.4, 30, 25, 150, 80, true, kTint, 120)},
        RoundCase{"ellipseUnwarpedNoInside", "flare_ellipse",
                  {{"pos", Value(Point2D{0.3f, -0.2f})}, {"scale", Value(250.0)}, {"inside", Value(0.0)}, {"outside", Value(40.0)},
                   {"gamma", Value(100.0)}, {"warp", Value(false)}},
                  ellipse(0.3, -0.2, 250, 1, 0, 40, 100, 0, false, kOrange, 120)},
        RoundCase{"ringDefaults", "flare_ring", {{"scale", Value(300.0)}}, ring(0, 0, 300, 1, 100, true, Pixel{1, 1, 1, 1}, 30)},
        RoundCase{"ringWarped", "flare_ring",
                  {{"pos", Value(Point2D{0.25f, 0.1f})}, {"scale", Value(280.0)}, {"aspect", Value(1.3)}, {"edgeFade", Value(0.0f)},
                   {"color", Value(kTint)}, {"brightness", Value(150.0)}},
                  ring(0.25, 0.1, 280, 1.3, 0, true, kTint, 150)},
        RoundCase{"hotSpotDefaults", "flare_hotSpot", {}, hotSpot(0, 0, 100, 1, 100, 100, 0, 100, 20, Pixel{1, 1, 1, 1}, 100)},
        RoundCase{"hotSpotRinged", "flare_hotSpot",
                  {{"pos", Value(Point2D{-0.2f, 0.1f})}, {"scale", Value(140.0)}, {"aspect", Value(2.0)}, {"rampScale", Value(60.0)},
                   {"rampGamma", Value(200.0)}, {"ringBrightness", Value(70.0)}, {"ringSoftness", Value(400.0)}, {"ringSize", Value(90.0)},
                   {"color", Value(kTint)}, {"brightness", Value(180.0)}},
                  hotSpot(-0.2, 0.1, 140, 2, 60, 200, 70, 400, 90, kTint, 180)},
        RoundCase{"hotSpotScaleZero", "flare_hotSpot", {{"scale", Value(0.0)}, {"ringBrightness", Value(50.0)}},
                  [](int, int, double (&e)[4]) { for (double& v : e) v = 0; }}),
    [](::testing::TestParamInfo<RoundCase> const& info) { return std::string(info.param.name); });

// The variable exists so that the call runs during static initialisation; nothing here reads it.
// Scale 400 makes the ellipse's radii 22.4 and 28 pixels on 56 rows.
int const ellipseConformance = test::addConformance(
    {"flare_ellipse",
     {{"defaults", {{"scale", Value(400.0)}}},
      {"warped", {{"pos", Value(Point2D{0.2f, 0.1f})}, {"scale", Value(300.0)}, {"edgeFade", Value(60.0f)}, {"gamma", Value(200.0)}}}},
     {{"input"}}, 1e-5, 1e-6, Size{80, 56}, true, false});
int const ringConformance = test::addConformance(
    {"flare_ring",
     {{"defaults", {{"scale", Value(300.0)}}},
      {"warped", {{"pos", Value(Point2D{0.2f, 0.1f})}, {"scale", Value(260.0)}, {"brightness", Value(200.0)}}}},
     {{"input"}}, 1e-5, 1e-6, Size{80, 56}, true, false});
// The "ringed" case puts the ring at radii 0.335 to 0.365, inside the default ramp that ends at
// 0.5, so both parts add up in the same pixels.
int const hotSpotConformance = test::addConformance(
    {"flare_hotSpot",
     {{"defaults", {}},
      {"ringed", {{"ringBrightness", Value(60.0)}, {"ringSize", Value(70.0)}, {"ringSoftness", Value(300.0)}, {"rampGamma", Value(170.0)}}}},
     {{"input"}}, 1e-5, 1e-6, Size{80, 56}, true, false});

// The ellipse alone against its definition in single precision, pixel by pixel as the header
// writes it (std::pow for each power, the sums in their order), to the bit: the defaults, warped
// and faded off the centre, an outside width below 0 (the inside ramp reaching past the outside
// radius), gammas near 0 and past 10 (where no eight-lane power is taken), a colour of mixed signs.
struct EllipseBits {
    char const* name;
    // Kept as floats so that the expected chain starts from the very values the element gets:
    // widening them to double for the parameters is exact.
    float x, y, scale, aspect, inside, outside, gamma, edgeFade;
    bool warp;
    Pixel colour;
    float brightness;
};
void PrintTo(EllipseBits const& c, std::ostream* os) { *os << c.name; }

class FlareEllipseBits : public ::testing::TestWithParam<EllipseBits> {};

// Recomputes the frame in the same sequence of float operations. Regrouping any expression here,
// even in a mathematically equal way, can change the last bit and fail the test.
TEST_P(FlareEllipseBits, EveryPixelIsTheFloatChain) {
    EllipseBits const& c = GetParam();
    // 203 = 25 x 8 + 3, so the rows do not divide into groups of eight pixels. With both sides odd
    // the middle, (101.5, 58.5), falls between pixels.
    Size const frame{203, 117};
    test::Harness h("flare_ellipse");
    h.param("pos", Value(Point2D{c.x, c.y}))
        .param("scale", Value(double(c.scale)))
        .param("aspect", Value(double(c.aspect)))
        .param("inside", Value(double(c.inside)))
        .param("outside", Value(double(c.outside)))
        .param("gamma", Value(double(c.gamma)))
        .param("edgeFade", Value(c.edgeFade))
        .param("warp", Value(c.warp))
        .param("color", Value(c.colour))
        .param("brightness", Value(double(c.brightness)));
    ImagePtr const got = h.eval(test::Request::whole(frame), *test::cpuEngine()).image;
    ASSERT_TRUE(got);
    float const W = float(frame.width), H = float(frame.height), s = c.scale / 100.0f;
    Point2D const centre{(c.x + 0.5f) * W, (c.y + 0.5f) * H}, middle{W * 0.5f, H * 0.5f};
    Point2D const unit{c.aspect * s * H, s * H};
    // This is flare::Warp itself, so the warp is not derived independently here; the
    // double-precision shapes go through test::warpedRadius.
    flare::Warp const warp(c.warp, Point2D{c.x, c.y}, centre, middle);
    // In "outsideBelowZero" ri = 0.3 and ro = 0.15: the inside ramp still runs up to 0.3, then r <
    // ro fails at once and the shape stops without an outer ramp.
    float const ri = c.inside / 200.0f, rm = ri, ro = ri + c.outside / 200.0f, g = c.gamma / 100.0f;
    // An edgeFade of 0 divides to infinity, which makes the fade e exactly 1.
    float const maxD = std::sqrt(middle.x * middle.x + middle.y * middle.y) / (c.edgeFade / 100.0f);
    float const b = c.brightness / 100.0f;
    // Brightness goes into the colour first, then k and e follow from left to right; another order
    // would round differently.
    float const colour[4] = {c.colour.r * b, c.colour.g * b, c.colour.b * b, c.colour.a * b};
    auto smooth = [](float u) {
        float const v = std::fmin(std::fmax(u, 0.0f), 1.0f);
        return v * v * (3.0f - 2.0f * v);
    };
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float const r = warp.radius((centre.x - float(x)) / unit.x, (centre.y - float(y)) / unit.y);
            float const k = r < ri ? std::pow(smooth(r / ri), g) : r < ro ? std::pow(1.0f - smooth((r - rm) / (ro - rm)), g) : 0.0f;
            float const mx = float(x) - middle.x, my = float(y) - middle.y;
            float const e = std::fmin(std::fmax(1.0f - std::sqrt(mx * mx + my * my) / maxD, 0.0f), 1.0f);
            float want[4];
            // Where the shape is empty the zero keeps the colour's sign: a red of -0.5 gives -0.0,
            // whose bits differ from 0.0.
            for (int ch = 0; ch < 4; ++ch) want[ch] = k == 0.0f && !std::signbit(k) ? colour[ch] * 0.0f : colour[ch] * k * e;
            // Only alpha is limited. In "mixedSigns" it is 1.5 x 1.5 = 2.25 at most before this,
            // while the colours may pass 1 or go below 0.
            want[3] = std::fmin(std::fmax(want[3], 0.0f), 1.0f);
            float const* p = reinterpret_cast<float const*>(got->pixel(x, y));
            // Compares the bytes because == would accept -0.0 for 0.0.
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ(std::memcmp(&p[ch], &want[ch], sizeof(float)), 0)
                    << x << "," << y << " channel " << ch << ": " << p[ch] << " against " << want[ch];
        }
}

// The gammas 3 and 1500 become powers of 0.03 and 15, on either side of the range where the
// eight-lane power is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlareEllipseBits,
    ::testing::Values(EllipseBits{"defaults", 0, 0, 100, 1, 20, 5, 600, 0, true, Pixel{1, 0.76f, 0.5f, 1}, 120},
                      EllipseBits{"warpedFaded", 0.3f, -0.2f, 250, 1.4f, 30, 25, 150, 80, true, Pixel{0.9f, 0.3f, 1, 1}, 120},
                      EllipseBits{"outsideBelowZero", -0.1f, 0.15f, 300, 1, 60, -30, 350, 0, false, Pixel{1, 1, 1, 1}, 100},
                      EllipseBits{"gammaNearZero", 0.05f, 0, 200, 0.7f, 40, 20, 3, 0, false, Pixel{0.5f, 1, 0.25f, 1}, 90},
                      EllipseBits{"gammaPastTen", 0, -0.05f, 220, 1, 35, 30, 1500, 20, true, Pixel{1, 0.5f, 0.5f, 1}, 300},
                      EllipseBits{"mixedSigns", 0.2f, 0.1f, 180, 1.2f, 25, 15, 420, 0, false, Pixel{-0.5f, 2, 0, 1.5f}, 150}),
    [](::testing::TestParamInfo<EllipseBits> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fxx::flare_round_test
