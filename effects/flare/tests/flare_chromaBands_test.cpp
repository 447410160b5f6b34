// "flare_chromaBands": whole frames against a reference written from the bands' definition in
// double precision (alone, over a background smaller than the frame in both modes), the documented
// humps of the default bands on an HD frame and of three cycles, stored cycles, angles past a turn,
// Softness 0 with Add as source + bands, the drawn bands to the bit against the plain float
// formula with the library's fmin, fmax and noise, and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "imaging/Noise.h"
#include "effects/flare/tests/ElementFrames.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_chromaBands_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

// With Scale 50 the unit length is 1080 x 50 / 200 = 270 pixels, and the centre (0.5 x 1920, 0.5 x
// 1080) falls exactly on pixel (960, 540).
Size const kHd{1920, 1080};

// One set of parameters, read alike by bandsPixel, plainFloatBands and bandsWith. Position is a
// fraction of the frame measured from its middle, angle and spread are in degrees, and brightness,
// scale, chroma, taper, offset and noise are divided by 100 or 200 where they are used.
struct BandsSpec {
    double x = 0, y = 0, brightness = 100, scale = 50, aspect = 1, chroma = 50, angle = 0, density = 500, spread = 110,
           taper = 100, offset = 65, noise = 0;
    int cycles = 1;
    Pixel colour{1, 1, 1, 1};
};

// A smooth hump over 0..1: bell(0) = bell(1) = 0, bell(0.25) = 0.5, bell(0.5) = 1. Outside that
// range y turns negative and the result climbs again instead of staying 0, so callers must keep x
// within 0..1.
double bell(double x) {
    double const y = 1 - 2 * std::fabs(x - 0.5);
    return y * y * (3 - 2 * y);
}

// The reference for one pixel: the angle picks the fan, the distance gives each channel's hump,
// and streak, taper and noise scale all three alike. A null b means the bands alone; otherwise
// they are blended over b.
Pixel bandsPixel(BandsSpec const& s, Size frame, int X, int Y, Pixel const* b, bool screen) {
    double const W = frame.width, H = frame.height, pi = M_PI;
    double const u = H * s.scale / 200;
    // Offsets run from the pixel to the centre, so a pixel above the centre has a positive sy.
    // Both are in units of u, with Aspect stretching the horizontal one.
    double const sx = ((s.x + 0.5) * W - X) / (s.aspect * u), sy = ((s.y + 0.5) * H - Y) / u;
    double const sigma = s.spread * pi / 180, psi = (360 - s.angle) * pi / 180;
    // Straight above the centre atan2 gives 90 degrees; with 270, half the spread and psi = 360
    // added, the remainder by 180 is half the spread, the middle of a fan. Taking the remainder by
    // pi rather than 2 pi repeats the fan on the opposite side.
    double a = std::fmod(std::atan2(sy, sx) + 1.5 * pi + sigma / 2 + psi, pi);
    // fmod keeps the sign of its dividend, so a large Angle can leave a negative remainder. At
    // Angle 600 and Spread 110 a sum of -95 degrees becomes 85.
    if (a < 0) a += pi;
    if (a > sigma) return b ? *b : Pixel{};
    double const dist = std::hypot(sx, sy), r0 = s.offset / 100, r1 = r0 + 0.5, nc = s.cycles;
    // The shift between channels shrinks with the number of cycles, so it stays the same share of
    // one hump. Chroma 50 with one cycle gives 0.5 x 0.25 = 0.125 units.
    double const o = (r1 - r0) * (s.chroma / 200) / nc;
    auto channel = [&](double start) {
        // q counts humps from the channel's start and k is the hump the pixel is in. The clamp
        // makes both ends dark: q = 0 gives bell(0), and q = nc gives k = nc, whose factor 1 - k /
        // nc is 0.
        double const q = std::clamp((dist - start) / (r1 - r0) * nc, 0.0, nc), k = std::floor(q);
        return bell(q - k) * (1 - k / nc);
    };
    // Streaks repeat every pi / density radians, and v runs from -1 to 1 across one period with
    // the streak's middle at 0.
    double const f = a / (2 * pi) * s.density * 2;
    double v = (f - std::floor(f) - 0.5) * 2;
    // r is the streak's half-width on v's scale. It falls as 1 / dist while the period's arc grows
    // with dist, so a streak keeps a half-width of 0.3 / 32 units at any distance and density,
    // until r passes 1 near the centre and neighbours merge. At dist 0 r is infinite and v becomes
    // 1.
    double const r = 0.3 / (dist / (s.density / (16 * pi))), d = std::fabs(v);
    v = d > r ? 0 : 1 - (d / r) * (d / r) * (3 - 2 * d / r);
    // The 0.5 is there even at Noise 0, so without noise the bands reach only half the colour.
    double const n = Noise::gradientNoise2D(Point2D{float(a * 50), 0}) * s.noise / 100 + 0.5;
    // Taper 100 fades the fan to 0 at both edges; Taper 0 gives 1 across its whole width.
    double const tp = bell(a / sigma) * s.taper / 100 + (1 - s.taper / 100);
    double const m = v * tp * n, k = s.brightness / 100;
    // The clamp applies to the coverage, before colour and brightness, so a channel may exceed 1:
    // at Brightness 250 a coverage of 0.5 in white gives 1.25. Red starts nearer the centre by o,
    // blue farther out.
    double e[4] = {s.colour.r * k * std::clamp(channel(r0 - o) * m, 0.0, 1.0),
                   s.colour.g * k * std::clamp(channel(r0) * m, 0.0, 1.0),
                   s.colour.b * k * std::clamp(channel(r0 + o) * m, 0.0, 1.0), 0};
    // Alpha is the clamped luminance of the drawn colour, so it stays within 0..1 even where the
    // channels do not.
    e[3] = std::clamp(0.299 * e[0] + 0.587 * e[1] + 0.114 * e[2], 0.0, 1.0);
    if (!b) return Pixel{float(e[0]), float(e[1]), float(e[2]), float(e[3])};
    double const B[4] = {b->r, b->g, b->b, b->a};
    // Screen is held to at least the larger operand because the plain formula drops for values
    // above 1: 1.25 and 2 would give 0.75.
    for (int c = 0; c < 3; ++c) e[c] = screen ? std::max(std::max(e[c], B[c]), e[c] + B[c] - e[c] * B[c]) : e[c] + B[c];
    e[3] = e[3] + B[3] * (1 - e[3]);
    return Pixel{float(e[0]), float(e[1]), float(e[2]), float(e[3])};
}

// Sets the operator up from the same spec the references read. The stored types matter: Cycles
// must be an int32, as StoredCycles expects a Cycles stored as a double to draw nothing.
test::Harness bandsWith(BandsSpec const& s) {
    test::Harness h("flare_chromaBands");
    h.param("pos", Value(Point2D{float(s.x), float(s.y)}))
        .param("brightness", Value(s.brightness))
        .param("color", Value(s.colour))
        .param("scale", Value(s.scale))
        .param("aspect", Value(s.aspect))
        .param("chroma", Value(s.chroma))
        .param("angle", Value(float(s.angle)))
        .param("cycles", Value(std::int32_t(s.cycles)))
        .param("density", Value(float(s.density)))
        .param("spread", Value(s.spread))
        .param("taper", Value(s.taper))
        .param("offset", Value(s.offset))
        .param("noise", Value(s.noise));
    return h;
}

struct ShapeCase {
    char const* name;
    BandsSpec bands;
};
// Found by GoogleTest through argument-dependent lookup, so a failure shows the case's name rather
// than the bytes of the struct.
void PrintTo(ShapeCase const& c, std::ostream* os) { *os << c.name; }

class FlareChromaBandsShapes : public ::testing::TestWithParam<ShapeCase> {};

// The streaks multiply the angle by up to a thousand, so float and double part at their steep
// edges: a few pixels in a thousand may differ by more than the tolerance.
TEST_P(FlareChromaBandsShapes, FramesMatchTheDefinition) {
    BandsSpec const& spec = GetParam().bands;
    Size const frame{160, 90};
    // The background covers only part of the frame, yet the result's dod must still be the whole
    // frame.
    ImagePtr const under = test::picture(frame, 6, Box(10, 5, 150, 80));
    test::Harness h = bandsWith(spec);
    for (test::BlendPass const& pass : test::kBlendPasses) {
        SCOPED_TRACE(pass.name);
        ImagePtr const r = test::renderPass(h, pass, under, frame);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->dod, Box(0, 0, 160, 90));
        // 160 x 90 / 200 = 72 pixels may be off by more than 1e-3.
        test::checkPixels(*r, frame, {0.5, 1e-3, frame.width * frame.height / 200, 50}, [&](int x, int y) {
            Pixel const b = pixelAt(*under, x, y);
            Pixel const want = bandsPixel(spec, frame, x, y, pass.over ? &b : nullptr, pass.screen);
            // No pixel is left out as an edge here. The last flag marks pixels where the reference
            // raises green by more than 0.01 over what lies beneath, that is, where bands are
            // really seen.
            return test::Expected{want, false, want.g - (pass.over ? b.g : 0.0f) > 0.01f};
        });
    }
}

// Builds a case from an off-centre, tinted, bright base plus the named changes. A key not listed
// below is ignored without an error, so a misspelt one would silently test the base value.
BandsSpec bands(std::initializer_list<std::pair<char const*, double>> values) {
    BandsSpec s;
    s.x = 0.05, s.y = 0.02, s.scale = 60, s.brightness = 250, s.colour = Pixel{1, 0.9f, 0.7f, 1};
    for (auto const& [k, v] : values) {
        std::string const key = k;
        if (key == "cycles") s.cycles = int(v);
        if (key == "chroma") s.chroma = v;
        if (key == "angle") s.angle = v;
        if (key == "density") s.density = v;
        if (key == "spread") s.spread = v;
        if (key == "taper") s.taper = v;
        if (key == "offset") s.offset = v;
        if (key == "noise") s.noise = v;
        if (key == "aspect") s.aspect = v;
    }
    return s;
}

// Spread 180 makes sigma equal to pi, so the two fans meet and no direction is empty. Angle 430
// makes psi -70 degrees, the same direction as Angle 70.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlareChromaBandsShapes,
    ::testing::Values(ShapeCase{"plain", bands({})},
                      ShapeCase{"sparse", bands({{"density", 30}, {"cycles", 3}, {"chroma", 100}})},
                      ShapeCase{"turned", bands({{"angle", 70}, {"spread", 180}, {"taper", 0}, {"density", 60}})},
                      ShapeCase{"noisy", bands({{"noise", 100}, {"offset", 20}, {"density", 45}, {"aspect", 1.6}})},
                      ShapeCase{"pastATurn", bands({{"angle", 430}, {"density", 25}})}),
    [](::testing::TestParamInfo<ShapeCase> const& info) { return std::string(info.param.name); });

// The bands in single precision as the formula reads, every clamp the library's fmin and fmax and
// the noise made at every pixel, alone over nothing (transparent where nothing is drawn).
Pixel plainFloatBands(BandsSpec const& s, Size frame, int x, int y) {
    // The result is compared bit for bit, so the order of operations is part of the formula.
    // Regrouping a product or folding a division into a constant can change the last bit, even
    // where the algebra is equal.
    float const W = float(frame.width), H = float(frame.height);
    float const cx = (float(s.x) + 0.5f) * W, cy = (float(s.y) + 0.5f) * H;
    float const h = H * float(s.scale) / 200.0f;
    float const ux = float(s.aspect) * 1.0f * h, uy = h;
    float const spread = float(s.spread) * 3.1415927f / 180.0f, taper = float(s.taper) / 100.0f;
    float const angle = (360.0f - float(s.angle)) * 3.1415927f / 180.0f;
    float const inner = float(s.offset) / 100.0f, outer = float(s.offset) / 100.0f + 0.5f;
    float const chroma = float(s.chroma) / 200.0f, cycles = float(s.cycles), density = float(s.density);
    float const noise = float(s.noise) / 100.0f, k = float(s.brightness) / 100.0f;
    float const sx = (cx - float(x)) / ux, sy = (cy - float(y)) / uy;
    float a = std::fmod(std::atan2(sy, sx) + 4.712389f + spread / 2.0f + angle, 3.1415927f);
    if (a < 0.0f) a = a + 3.1415927f;
    // Written as a negated <= so that an angle that is not a number also counts as outside the
    // fans.
    if (!(a <= spread)) return Pixel{};
    float const dist = std::sqrt(sx * sx + sy * sy);
    auto spectrum = [&](float start) {
        // fmax and fmin return the other operand when one is not a number, so such a q would
        // become 0 here; std::clamp would pass it on.
        float const q = std::fmin(std::fmax((dist - start) / (outer - inner) * cycles, 0.0f), cycles);
        float const kk = std::floor(q);
        // This is bell written out in float, with q - kk as the position inside the hump.
        float const yb = 1.0f - 2.0f * std::fabs(q - kk - 0.5f);
        return yb * yb * (3.0f - 2.0f * yb) * (1.0f - kk / cycles);
    };
    float const off = (outer - inner) * chroma / cycles;
    float const f = a / 6.2831855f * density * 2.0f;
    float v = (f - std::floor(f) - 0.5f) * 2.0f;
    // 50.265484 is 16 pi, as 4.712389 above is 1.5 pi.
    float const r = 0.3f / (dist / (density / 50.265484f)), d = std::fabs(v);
    v = d > r ? 0.0f : 1.0f - (d / r) * (d / r) * (3.0f - 2.0f * (d / r));
    float const n = Noise::gradientNoise2D(Point2D{a * 50.0f, 0.0f}) * noise + 0.5f;
    float const t = a / spread, yt = 1.0f - 2.0f * std::fabs(t - 0.5f);
    float const tp = yt * yt * (3.0f - 2.0f * yt) * taper + (1.0f - taper);
    float const m = v * tp * n;
    float o[4] = {s.colour.r * k * std::fmin(std::fmax(spectrum(inner - off) * m, 0.0f), 1.0f),
                  s.colour.g * k * std::fmin(std::fmax(spectrum(inner) * m, 0.0f), 1.0f),
                  s.colour.b * k * std::fmin(std::fmax(spectrum(inner + off) * m, 0.0f), 1.0f), 0.0f};
    o[3] = std::fmin(std::fmax(0.299f * o[0] + 0.587f * o[1] + 0.114f * o[2], 0.0f), 1.0f);
    return Pixel{o[0], o[1], o[2], std::fmin(std::fmax(o[3], 0.0f), 1.0f)};
}

class FlareChromaBandsBits : public ::testing::TestWithParam<ShapeCase> {};

// Renders the bands with no background and compares all four channels of every pixel as bit
// patterns, which also tells -0 from +0.
TEST_P(FlareChromaBandsBits, AloneEqualThePlainFloatFormula) {
    BandsSpec const& spec = GetParam().bands;
    Size const frame{160, 90};
    test::Harness h = bandsWith(spec);
    ImagePtr const r = test::renderPass(h, test::kBlendPasses[0], nullptr, frame);
    ASSERT_TRUE(r);
    int drawn = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel const got = pixelAt(*r, x, y), want = plainFloatBands(spec, frame, x, y);
            float const g[4] = {got.r, got.g, got.b, got.a}, w[4] = {want.r, want.g, want.b, want.a};
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(g[c]), std::bit_cast<std::uint32_t>(w[c]))
                    << x << "," << y << " channel " << c << ": " << g[c] << " against " << w[c];
            drawn += want.g > 0.0f;
        }
    // Guards against a pass on an empty picture, where both sides would agree on transparent
    // pixels: more than 72 pixels must have green in them.
    EXPECT_GT(drawn, frame.width * frame.height / 200);
}

// With Offset 0, Chroma 100 and three cycles, red starts at -0.083 units, so its first hump is
// already under way at the centre. Angle -3650 gives 4010 degrees, which is 22 half turns and 50
// degrees.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlareChromaBandsBits,
    ::testing::Values(ShapeCase{"plain", bands({})},
                      ShapeCase{"threeCycles", bands({{"density", 30}, {"cycles", 3}, {"chroma", 100}, {"offset", 0}})},
                      ShapeCase{"turned", bands({{"angle", 200}, {"spread", 180}, {"taper", 0}, {"density", 60}})},
                      ShapeCase{"noisy", bands({{"noise", 40}, {"offset", 20}, {"density", 45}, {"aspect", 1.6}})},
                      // Narrow fans turned past a turn, and turned so far that the angle's sum
                      // leaves the range where the fans' edges are told without the library.
                      ShapeCase{"narrowPastATurn", bands({{"angle", 430}, {"spread", 20}, {"density", 60}, {"taper", 0}})},
                      ShapeCase{"manyTurns", bands({{"angle", -3650}, {"spread", 40}, {"density", 25}})}),
    [](::testing::TestParamInfo<ShapeCase> const& info) { return std::string(info.param.name); });

// The green channel up the column above the HD frame's centre, at a density whose streak sits on
// the fans' middle direction (110 degrees x 18 / 360 = 5.5 streak periods).
std::vector<float> column(test::Harness& h, int channel) {
    // This changes the caller's harness. On this column sx is 0, so streak and taper are both 1
    // and only the hump times 0.5 is left to measure.
    h.param("density", Value(18.0f));
    ImagePtr const r = h.eval(test::Request::tile(kHd, Box(960, 100, 961, 541)), *test::cpuEngine()).image;
    std::vector<float> out;
    // The index into the result is the distance from the centre in pixels, so d = 440 reads row
    // 100, the first row of the tile.
    for (int d = 0; d <= 440; ++d) {
        Pixel const p = pixelAt(*r, 960, 540 - d);
        out.push_back(channel == 0 ? p.r : channel == 1 ? p.g : p.b);
    }
    return out;
}

TEST(FlareChromaBands, DefaultHumpsOnAnHdFrame) {
    // S = (270, 270); the green hump runs from 0.65 x 270 = 175.5 to 1.15 x 270 = 310.5 pixels, red
    // 33.75 pixels further in, blue as much further out.
    struct Hump {
        int channel;
        double from, to;
    };
    for (Hump const& hump : {Hump{1, 175.5, 310.5}, Hump{0, 141.75, 276.75}, Hump{2, 209.25, 344.25}}) {
        test::Harness h("flare_chromaBands");
        std::vector<float> const c = column(h, hump.channel);
        for (int d = 0; d <= 440; ++d) {
            // Outside the hump the value must be exactly 0. The pixel next to each end is left
            // unchecked, since the hump there is too close to 0 to rely on.
            if (d < hump.from || d > hump.to) {
                ASSERT_EQ(c[d], 0.0f) << hump.channel << " at " << d;
            } else if (d > hump.from + 1 && d < hump.to - 1) {
                ASSERT_GT(c[d], 0.0f) << hump.channel << " at " << d;
            }
        }
        // At Noise 0 the hump peaks at half the colour, halfway.
        EXPECT_NEAR(c[int(std::lround((hump.from + hump.to) / 2))], 0.5f, 1e-3) << hump.channel;
    }
    // Three cycles: humps of 1, 2/3 and 1/3 (times n = 0.5) peaking at 198, 243 and 288 pixels.
    test::Harness three("flare_chromaBands");
    // Each cycle is 135 / 3 = 45 pixels long, so the first peak lies at 175.5 + 22.5 = 198. Chroma
    // 0 puts the three channels on the same humps.
    three.param("cycles", Value(std::int32_t(3))).param("chroma", Value(0.0));
    std::vector<float> const c = column(three, 1);
    EXPECT_NEAR(c[198], 0.5f, 1e-4);
    EXPECT_NEAR(c[243], 0.5f * 2 / 3, 1e-4);
    EXPECT_NEAR(c[288], 0.5f / 3, 1e-4);
    EXPECT_EQ(c[170], 0.0f);
    EXPECT_EQ(c[312], 0.0f);
}

TEST(FlareChromaBands, StoredCycles) {
    Size const frame{120, 80};
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::picture(frame, 9);
    // Below 1, or not an integer: nothing, and nothing that is not a number.
    for (Value const& cycles : {Value(std::int32_t(0)), Value(std::int32_t(-3)), Value(2.0)}) {
        // Cycles 0 put into the formula would make k / nc 0 / 0. Over an input the picture must
        // come back unchanged, and alone the result must be fully transparent.
        test::Harness h("flare_chromaBands");
        h.param("cycles", cycles).input("input", under);
        ImagePtr const r = h.eval(test::Request::whole(frame), *cpu).image;
        EXPECT_EQ(test::maxDifference(*r, *under, Box(0, 0, 120, 80)), 0.0);
        test::Harness alone("flare_chromaBands");
        alone.param("cycles", cycles);
        ImagePtr const a = alone.eval(test::Request::whole(frame), *cpu).image;
        EXPECT_EQ(test::maxDifference(*a, *test::flat(Box(0, 0, 120, 80), Pixel{}), Box(0, 0, 120, 80)), 0.0);
    }
    // Above the maximum: the maximum.
    auto render = [&](std::int32_t n) {
        test::Harness h("flare_chromaBands");
        h.param("cycles", Value(n)).param("scale", Value(150.0));
        return h.eval(test::Request::whole(frame), *cpu).image;
    };
    // 25 is the maximum, so a far larger stored count must render the same pixels.
    EXPECT_TRUE(test::samePixels(*render(1 << 30), *render(25), Box(0, 0, 120, 80)));
}

// Renders the bands alone and over a source with the same Scale and Density, then checks that the
// second is the sum of the first and the source. The blur parameter is not set, so the test rests
// on its default.
TEST(FlareChromaBands, SoftnessZeroWithAddIsSourcePlusBands) {
    Size const frame{160, 90};
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(frame, 12);
    test::Harness alone("flare_chromaBands"), over("flare_chromaBands");
    alone.param("scale", Value(80.0)).param("density", Value(40.0f));
    over.param("scale", Value(80.0)).param("density", Value(40.0f)).param("blend", Value(std::int32_t(0))).input("input", source);
    ImagePtr const bands = alone.eval(test::Request::whole(frame), *cpu, "element").image;
    ImagePtr const sum = over.eval(test::Request::whole(frame), *cpu).image;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            Pixel const b = pixelAt(*bands, x, y), s = pixelAt(*source, x, y), o = pixelAt(*sum, x, y);
            // Equality is within 4 units in the last place, and alpha is not compared because it
            // does not add up this way.
            ASSERT_FLOAT_EQ(o.r, s.r + b.r) << x << "," << y;
            ASSERT_FLOAT_EQ(o.g, s.g + b.g) << x << "," << y;
            ASSERT_FLOAT_EQ(o.b, s.b + b.b) << x << "," << y;
        }
}

// The initialiser registers the cases while the program's static objects are set up; nothing in
// these tests reads the constant. The cases cover what the whole-frame tests leave out, such as
// blur together with two cycles.
int const conformance = test::addConformance(
    {"flare_chromaBands",
     {{"defaults", {{"scale", Value(120.0)}, {"density", Value(60.0f)}}},
      {"soft", {{"scale", Value(100.0)}, {"blur", Value(5.0)}, {"cycles", Value(std::int32_t(2))}, {"density", Value(40.0f)}}},
      {"noisy", {{"pos", Value(Point2D{0.2f, -0.1f})}, {"noise", Value(80.0)}, {"angle", Value(35.0f)}, {"spread", Value(160.0)},
                 {"chroma", Value(100.0)}, {"scale", Value(130.0)}, {"density", Value(50.0f)}}}},
     {{"input"}},
     2e-4,  // the streaks and the noise multiply the angle by tens: the engines' arc tangents part there
     1e-5,
     Size{80, 56},
     true,
     false});

}  // namespace
}  // namespace fxx::flare_chromaBands_test
