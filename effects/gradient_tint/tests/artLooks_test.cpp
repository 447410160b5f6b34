// The per-pixel looks (Color Infrared, Colorize Gradient, Color Shadow) against their definitions
// written out in double precision (the CMYK round trip, the hue rotation from its table, the YIQ
// ramp, the threshold), the documented values, and the conformance tables of the eight art looks
// and tints of this folder built on children.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effects/gradient_tint/tests/Resources.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::artLooks_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// The default request size and the box below describe the same 48 by 32 area. Most comparisons
// walk kBox over a picture rendered at kFrame, so the two have to be changed together.
Size const kFrame{48, 32};
Box const kBox(0, 0, 48, 32);

using Settings = std::vector<std::pair<char const*, Value>>;

// Builds a fresh harness for each call, so no parameter or input carries over from one render to
// the next. Parameters absent from s keep the operator's own defaults, which several tests rely
// on. A null input leaves the "input" slot unconnected, which is how the Color Shadow test asks
// for a result without a source.
test::Result render(char const* op, Settings const& s, ImagePtr const& input, char const* output = "output",
                    Request const& r = Request::whole(kFrame)) {
    Harness h(op);
    for (auto const& [id, v] : s) h.param(id, v);
    if (input) h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu, output);
}

// An opaque chart across -0.1 .. 1.2 (the looks straighten; opaque keeps the oracle plain).
ImagePtr opaqueChart(std::uint32_t seed) {
    // The chart is marked straight, so the references can read its channels as they are, without
    // dividing by alpha. The range passes both ends of 0 to 1 on purpose: the clamps in the looks
    // and in the references are then exercised as well.
    ImagePtr const chart = test::chart(kBox, 4, seed, -0.1f, 1.2f, Image::ALPHA_STRAIGHT);
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) reinterpret_cast<float*>(chart->pixel(x, y))[3] = 1;
    return chart;
}

// The largest difference between an output and a per-pixel reference over the box.
double worst(Image const& out, Box const& box, std::function<std::array<double, 4>(int, int)> const& want) {
    // The box is half-open, x1 and y1 excluded. A NaN in the output is counted as infinity because
    // std::max(w, NaN) compares false and would return w, letting a broken pixel pass unnoticed.
    double w = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Pixel const got = test::pixelAt(out, x, y);
            std::array<double, 4> const e = want(x, y);
            for (int c = 0; c < 4; ++c) w = std::max(w, std::isnan((&got.r)[c]) ? INFINITY : std::fabs((&got.r)[c] - e[c]));
        }
    return w;
}

// The argument is clamped before the cubic, so the result stays within 0 to 1 and is flat outside
// the edges. The edges must differ, since their distance is the divisor.
double smoothstep(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// ---- Color Infrared ----

struct Infra {
    // Boosts and contrast are percentages, the hue is in degrees. A boost of 40 multiplies its
    // channel by 1.4 and one of -100 takes it to 0. These values must equal the operator's
    // declared defaults: the half-transparent check below renders with no settings at all and
    // compares with Infra{}.
    double magenta = 40, blue = 40, hue = -50, contrast = 80;
};

// The hue rotation's rows as the look's definition tables them (row n multiplies component n).
std::array<std::array<double, 3>, 3> hueRows(double degrees) {
    // Row i holds what input component i gives to each output, so the caller sums over rows, not
    // columns. The rounded table is not an exact identity at 0 or 360 degrees: red and green each
    // add 0.299 - 0.3 and 0.587 - 0.588, that is -0.001, to blue. Replacing it with an exact
    // rotation would move the reference away from the look.
    double const c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    return {{{0.299 + 0.701 * c + 0.168 * s, 0.299 - 0.299 * c - 0.328 * s, 0.299 - 0.3 * c + 1.25 * s},
             {0.587 - 0.587 * c + 0.33 * s, 0.587 + 0.413 * c + 0.035 * s, 0.587 - 0.588 * c - 1.05 * s},
             {0.114 - 0.114 * c - 0.497 * s, 0.114 - 0.114 * c + 0.292 * s, 0.114 + 0.886 * c - 0.203 * s}}};
}

// Here q is the base and s the blend value. Both branches meet at q = 0.5, where each gives s.
// Taking t as the largest of s, q and 1 keeps both factors from going negative for values above 1:
// q = 1.2 with s = 0.2 gives 1.2, where a fixed t of 1 would give 1.32.
double overlay(double q, double s) {
    if (q < 0.5) return 2 * q * s;
    double const t = std::max({s, q, 1.0});
    return t - 2 * (t - s) * (t - q);
}

// The look with its Q (before the overlay) handed out.
std::array<double, 4> infrared(Infra const& f, Pixel const& p, std::array<double, 3>* qOut = nullptr) {
    // k is the black part of the CMYK split, the smallest of the three complements. It is 1 when
    // the largest channel is 0, and the divisions below would then be by zero; cyan and yellow
    // stay 0 in that case and the pixel comes out black.
    double const tc = 1 - p.r, tm = 1 - p.g, ty = 1 - p.b, k = std::min({tc, tm, ty});
    double cyan = 0, yellow = 0;
    if (k != 1) {
        cyan = (tc - k) / (1 - k);
        yellow = (ty - k) / (1 - k);
    }
    // Magenta is left out on the way back, so the source's green is dropped: red returns as red,
    // while green and blue both start from the source's blue. For (0.2, 0.5, 0.15) this gives
    // (0.2, 0.15, 0.15).
    double r = 1 - (cyan * (1 - k) + k), g = 1 - (yellow * (1 - k) + k), b = g;
    // The boosts are capped at 1 from above but not held at 0 from below, and green has no cap at
    // all. Red 0.8 with magenta 40 becomes 1.12 and is cut to 1.
    r = std::min(r + r * f.magenta / 100, 1.0);
    b = std::min(b + b * f.blue / 100, 1.0);
    // The boosted red, taken before the hue rotation, is the blend value of the overlay for all
    // three channels. The boosted blue, clamped, selects how strongly the rotation acts.
    double const s = r, l = std::clamp(b, 0.0, 1.0);
    // The rotation's weight peaks at 1 where blue is 0.1 and falls to 0 at 0.4333. The lower edge
    // lies at -0.2333, so blue 0 still gets a weight of about 0.784. Pixels with more blue than
    // 0.4333 are not rotated at all.
    double const w = l < 0.1 ? smoothstep(0.1 - 0.5 * 0.6666, 0.1, l) : 1 - smoothstep(0.1, 0.1 + 0.5 * 0.6666, l);
    auto const m = hueRows(f.hue);
    double const in[3] = {r, g, b};
    std::array<double, 3> q{};
    for (int j = 0; j < 3; ++j) {
        double x = 0;
        // Each output is mixed with the unrotated component by w. The sum reads in, not q, so
        // earlier outputs do not feed into later ones.
        for (int i = 0; i < 3; ++i) x += in[i] * m[i][j];
        q[j] = x * w + in[j] * (1 - w);
    }
    if (qOut) *qOut = q;
    double const ct = f.contrast / 100;
    std::array<double, 4> out{};
    for (int j = 0; j < 3; ++j) out[j] = overlay(q[j], s) * ct + q[j] * (1 - ct);
    out[3] = p.a;
    return out;
}

// Sends all four values explicitly, so a case does not depend on the operator's defaults, even the
// one called "defaults".
Settings infraSettings(Infra const& f) {
    return {{"magenta", Value(f.magenta)}, {"blue", Value(f.blue)}, {"hue", Value(f.hue)}, {"contrast", Value(f.contrast)}};
}

struct InfraCase {
    char const* name;
    Infra f;
};

// Contrast 0 and 100 isolate the two ends of the final mix: Q alone and the overlay alone. Blue
// -100 brings blue to 0, where the rotation still has most of its weight, and 360 degrees checks
// the table's small departure from identity.
InfraCase const kInfraCases[] = {
    {"defaults", {}},
    {"negativeBoosts", {-60, -100, 120, 30}},
    {"fullTurnNoContrast", {100, 100, 360, 0}},
    {"overlayOnly", {10, -20, -300, 100}},
};

// The int exists so that test::cases runs while the globals are initialised, which happens from
// top to bottom. The table must therefore stay above this line.
int const infraCases = test::cases("ColorInfrared", "FollowsItsDefinition", kInfraCases, [](InfraCase const& c) {
    ImagePtr const input = opaqueChart(11);
    test::Result const out = render("colorInfrared", infraSettings(c.f), input);
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_EQ(out.image->dod, kBox);
    EXPECT_LT(worst(*out.image, kBox, [&](int x, int y) { return infrared(c.f, test::pixelAt(*input, x, y)); }), 2e-5);
});

TEST(ColorInfrared, DocumentedValues) {
    auto one = [](Infra const& f, Pixel const& p) {
        // The picture is 2 by 2 while the request covers the whole default frame, so only a pixel
        // inside the picture is read. The temporary result lives until the end of the full
        // expression, long enough for pixelAt to read it.
        return test::pixelAt(*render("colorInfrared", infraSettings(f), test::flat(Box(0, 0, 2, 2), p)).image, 0, 0);
    };
    for (Infra const& f : {Infra{}, Infra{-100, -100, 200, 100}, Infra{100, 0, -360, 50}}) {
        // Black stays black; pure green turns black before the rotation and stays black.
        for (Pixel const& p : {Pixel{0, 0, 0, 1}, Pixel{0, 1, 0, 1}}) {
            Pixel const got = one(f, p);
            EXPECT_NEAR(got.r, 0, 1e-6);
            EXPECT_NEAR(got.g, 0, 1e-6);
            EXPECT_NEAR(got.b, 0, 1e-6);
        }
    }
    // White stays white while the boosts are not negative.
    Pixel const white = one({30, 70, -120, 60}, Pixel{1, 1, 1, 1});
    // Both boosted channels are cut back to 1. Blue at 1 lies beyond 0.4333, so the -120 degree
    // rotation has weight 0, and the overlay of 1 with 1 is 1.
    EXPECT_NEAR(white.r, 1, 1e-6);
    EXPECT_NEAR(white.g, 1, 1e-6);
    EXPECT_NEAR(white.b, 1, 1e-6);
    // Contrast 0 is Q itself.
    Pixel const p{0.2f, 0.5f, 0.15f, 1};
    // The probe is chosen so that the rotation takes part: blue 0.15 boosted by 40 % is 0.21,
    // which gives a rotation weight of about 0.745.
    std::array<double, 3> q{};
    infrared({40, 40, -50, 0}, p, &q);
    Pixel const got = one({40, 40, -50, 0}, p);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((&got.r)[c], q[c], 1e-6) << c;
    // The alpha is the source's, and the colour is worked on straight.
    ImagePtr const half = test::flat(Box(0, 0, 2, 2), Pixel{0.1f, 0.25f, 0.05f, 0.5f});
    // The flag makes the stored 0.1, 0.25, 0.05 premultiplied values. At alpha 0.5 they stand for
    // 0.2, 0.5, 0.1, the pixel handed to the reference.
    half->alphaType = Image::ALPHA_PREMULT;
    test::Result const out = render("colorInfrared", {}, half);
    std::array<double, 4> const want = infrared({}, Pixel{0.2f, 0.5f, 0.1f, 0.5f});
    Pixel g = test::pixelAt(*out.image, 1, 1);
    // The operator may answer in either alpha form, so the result is brought to straight colour
    // before it is compared.
    if (out.image->alphaType == Image::ALPHA_PREMULT) g = Pixel{g.r / g.a, g.g / g.a, g.b / g.a, g.a};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR((&g.r)[c], want[c], 1e-5) << c;
}

// The CPU rows take eight pixels at a time and the rest of each row one by one: the same pixel
// gives the same bits either way, for values a chart never holds too (NaN, infinities, ties
// between channels, black, a channel at exactly 1, alpha too small to divide).
TEST(ColorInfrared, EightPixelRowsEqualThePixelRuleToTheBit) {
    float const nan = std::nanf(""), inf = INFINITY;
    float const values[] = {0.0f, -0.0f, 1e-6f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.3f, -0.4f, 7.0f, inf, -inf, nan, 0.00005f, 0.1f};
    int const rows = 64;
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT}) {
        ImagePtr const input = test::laneTailPicture(values, rows, alpha);
        for (Infra const& f : {Infra{}, Infra{-60, -100, 120, 30}, Infra{100, 100, 360, 100}}) {
            Harness h("colorInfrared");
            for (auto const& [id, v] : infraSettings(f)) h.param(id, v);
            h.input("input", input);
            // A width of 15 gives one group of eight pixels and a tail of seven in each row, so
            // both paths are run.
            test::Result const r = h.eval(Request::whole(Size{15, rows}), *test::cpuEngine());
            ASSERT_TRUE(r.ok && r.image);
            EXPECT_EQ(test::laneTailMismatch(*r.image), "");
        }
    }
}

// ---- Colorize Gradient ----

struct Stop {
    // The references do not look at this flag; it reaches the operator through stopSettings. A
    // list meant for chroma must already leave out the stops that are off.
    bool on;
    Pixel color;
    double pos;
};

// The ramp uses components 1 and 2, the chroma. Component 0 is the stop's own luminance and is
// ignored, because the recoloured pixel keeps the luminance of its source.
std::array<double, 3> yiq(Pixel const& c) {
    return {0.299 * c.r + 0.587 * c.g + 0.114 * c.b, 0.595716 * c.r - 0.274453 * c.g - 0.321263 * c.b,
            0.211456 * c.r - 0.522591 * c.g + 0.311135 * c.b};
}

// The chroma the ramp of the given (already merged, sorted) stops holds at luminance l.
std::array<double, 2> chroma(std::vector<Stop> const& s, double l) {
    // Expects one to three stops in rising order of position. std::clamp needs its lower bound not
    // to exceed the upper one, and with three stops the last two must not share a position, or the
    // last division could be 0 / 0.
    auto at = [&](int k) { return yiq(s[std::size_t(k)].color); };
    auto pos = [&](int k) { return s[std::size_t(k)].pos / 100; };
    auto lerp = [](std::array<double, 3> const& a, std::array<double, 3> const& b, double w) {
        return std::array<double, 2>{a[1] + (b[1] - a[1]) * w, a[2] + (b[2] - a[2]) * w};
    };
    if (s.size() == 1) return {at(0)[1], at(0)[2]};
    // With two stops the clamped luminance is itself the weight and is not rescaled to the span
    // between them. Stops at 20 and 80 thus give weights from 0.2 to 0.8, and neither end reaches
    // the pure chroma of its stop. With three stops each segment is rescaled to 0 to 1.
    if (s.size() == 2) return lerp(at(0), at(1), std::clamp(l, pos(0), pos(1)));
    double const t = std::clamp(l, pos(0), pos(2));
    if (t < pos(1)) return lerp(at(0), at(1), (t - pos(0)) / (pos(1) - pos(0)));
    return lerp(at(1), at(2), (t - pos(1)) / (pos(2) - pos(1)));
}

// Here o is a fraction, while the setting is a percentage. The ramp clamps its own copy of the
// luminance, but l is added back unclamped: a pixel of luminance 1.1 takes the chroma found at the
// last stop and stays at 1.1.
std::array<double, 4> colorize(std::vector<Stop> const& stops, double o, Pixel const& p) {
    double const l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    auto const [i, q] = chroma(stops, l);
    double const rgb[3] = {l + 0.9563 * i + 0.6210 * q, l - 0.2721 * i - 0.6473 * q, l - 1.1070 * i + 1.7046 * q};
    return {rgb[0] * o + p.r * (1 - o), rgb[1] * o + p.g * (1 - o), rgb[2] * o + p.b * (1 - o), p.a};
}

Settings stopSettings(std::array<Stop, 3> const& s, double opacity) {
    Settings out{{"opacity", Value(opacity)}};
    char const* const groups[3] = {"color1", "color2", "color3"};
    // Settings holds bare char pointers, so the joined names need an owner that outlives this
    // function. The next call clears them, so a returned list must be used up before stopSettings
    // is called again. All names are stored before the first c_str() is taken, because a growing
    // vector moves its strings and could leave earlier pointers dangling.
    static std::vector<std::string> names;
    names.clear();
    for (int k = 0; k < 3; ++k)
        for (char const* f : {"enable", "color", "pos"}) names.push_back(std::string(groups[k]) + "." + f);
    for (int k = 0; k < 3; ++k) {
        out.push_back({names[std::size_t(3 * k)].c_str(), Value(s[std::size_t(k)].on)});
        out.push_back({names[std::size_t(3 * k + 1)].c_str(), Value(s[std::size_t(k)].color)});
        out.push_back({names[std::size_t(3 * k + 2)].c_str(), Value(s[std::size_t(k)].pos)});
    }
    return out;
}

Pixel const kShadows{1, 0.6f, 0.388235f, 1}, kMidtones{1, 1, 0.498039f, 1}, kHighlights{0.333333f, 0.666667f, 1, 1};
Pixel const kRed{0.9f, 0.1f, 0.2f, 1}, kTeal{0.1f, 0.7f, 0.6f, 1};

struct ColorizeCase {
    char const* name;
    std::array<Stop, 3> stops;
    double opacity;
    std::vector<Stop> merged;  // what the ramp is made of, by the merge rules
};

// The merged lists record these rules: stops that are off are dropped and the rest are sorted by
// position. When the second stop shares a place with either neighbour, the second one stays; when
// all three coincide, the first stays. A merge to two stops also switches the ramp to the unscaled
// weight.
ColorizeCase const kColorizeCases[] = {
    {"defaults", {{{true, kShadows, 0}, {true, kMidtones, 50}, {true, kHighlights, 100}}}, 100,
     {{true, kShadows, 0}, {true, kMidtones, 50}, {true, kHighlights, 100}}},
    {"unsortedHalfOpacity", {{{true, kRed, 70}, {true, kTeal, 10}, {true, kHighlights, 40}}}, 55,
     {{true, kTeal, 10}, {true, kHighlights, 40}, {true, kRed, 70}}},
    {"midtonesOff", {{{true, kShadows, 0}, {false, kMidtones, 50}, {true, kHighlights, 100}}}, 100,
     {{true, kShadows, 0}, {true, kHighlights, 100}}},
    {"twentyAndEighty", {{{true, kRed, 20}, {false, kMidtones, 50}, {true, kTeal, 80}}}, 100, {{true, kRed, 20}, {true, kTeal, 80}}},
    {"oneStop", {{{false, kShadows, 0}, {true, kTeal, 30}, {false, kHighlights, 100}}}, 100, {{true, kTeal, 30}}},
    {"allAtOnePlace", {{{true, kRed, 40}, {true, kTeal, 40}, {true, kHighlights, 40}}}, 100, {{true, kRed, 40}}},
    {"shadowsMeetMidtones", {{{true, kRed, 30}, {true, kTeal, 30}, {true, kHighlights, 90}}}, 100,
     {{true, kTeal, 30}, {true, kHighlights, 90}}},
    {"midtonesMeetHighlights", {{{true, kRed, 10}, {true, kTeal, 60}, {true, kHighlights, 60}}}, 100,
     {{true, kRed, 10}, {true, kTeal, 60}}},
};

// Registered like the Color Infrared cases; the table and the colours it copies must be
// initialised above this line.
int const colorizeCases = test::cases("ColorizeGradient", "FollowsItsDefinition", kColorizeCases, [](ColorizeCase const& c) {
    ImagePtr const input = opaqueChart(13);
    test::Result const out = render("colorizeGradient", stopSettings(c.stops, c.opacity), input);
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_LT(worst(*out.image, kBox, [&](int x, int y) { return colorize(c.merged, c.opacity / 100, test::pixelAt(*input, x, y)); }),
              2e-5);
});

TEST(ColorizeGradient, DocumentedValues) {
    ImagePtr const grey = test::flat(Box(0, 0, 2, 2), Pixel{0.1f, 0.1f, 0.1f, 1});
    // Stops at 20 and 80: luminance 0.1 is clamped to 0.2 and takes the chroma 20 % of the way.
    std::array<Stop, 3> const s{{{true, kRed, 20}, {false, kMidtones, 50}, {true, kTeal, 80}}};
    Pixel const got = test::pixelAt(*render("colorizeGradient", stopSettings(s, 100), grey).image, 0, 0);
    std::array<double, 3> const a = yiq(kRed), b = yiq(kTeal);
    // The factor 0.2 is the clamped luminance used directly as the weight. A ramp rescaled between
    // 20 and 80 would give 0 here, the pure first colour, so this check tells the two apart.
    double const i = a[1] + (b[1] - a[1]) * 0.2, q = a[2] + (b[2] - a[2]) * 0.2;
    EXPECT_NEAR(got.r, 0.1 + 0.9563 * i + 0.6210 * q, 1e-5);
    EXPECT_NEAR(got.g, 0.1 - 0.2721 * i - 0.6473 * q, 1e-5);
    EXPECT_NEAR(got.b, 0.1 - 1.1070 * i + 1.7046 * q, 1e-5);
    // Chroma-less stops give grey at the pixel's luminance.
    std::array<Stop, 3> const greys{{{true, Pixel{1, 1, 1, 1}, 0}, {true, Pixel{0.5f, 0.5f, 0.5f, 1}, 50}, {true, Pixel{0, 0, 0, 1}, 100}}};
    ImagePtr const input = opaqueChart(3);
    test::Result const out = render("colorizeGradient", stopSettings(greys, 100), input);
    EXPECT_LT(worst(*out.image, kBox,
                    [&](int x, int y) {
                        Pixel const p = test::pixelAt(*input, x, y);
                        double const l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
                        // The chroma weights of each YIQ row sum to 0, so equal channels carry no
                        // chroma. The expected luminance is not clamped, although the chart goes
                        // below 0 and above 1.
                        return std::array<double, 4>{l, l, l, 1};
                    }),
              1e-5);
    // No stop, or opacity 0, without the gradient: the source as evaluated, the very image.
    std::array<Stop, 3> const none{{{false, kRed, 0}, {false, kTeal, 50}, {false, kHighlights, 100}}};
    // Addresses are compared, not pixels, so a copy with equal content would fail as well.
    EXPECT_EQ(render("colorizeGradient", stopSettings(none, 100), input).image.get(), input.get());
    EXPECT_EQ(render("colorizeGradient", {{"opacity", Value(0.0)}}, input).image.get(), input.get());
}

// The gradient confinement: the recoloured picture over the source through the matte, then the
// ND darkening; "grad" is the matte whether or not the gradient is on.
TEST(ColorizeGradient, TheGradientConfinesAndDarkens) {
    ImagePtr const input = opaqueChart(17);
    // Colours and positions are not set, so the operator must use its defaults; the stops list
    // below repeats them for the reference.
    Settings s{{"grad.enable", Value(true)}, {"grad.nd", Value(60.0)}, {"grad.type", Value(std::uint32_t(2))}, {"opacity", Value(80.0)}};
    test::Result const out = render("colorizeGradient", s, input);
    ASSERT_TRUE(out.ok && out.image);
    Harness g("gradient");
    // The type must match "grad.type" above. Everything else stays at the defaults on both sides,
    // so the separate operator yields the same matte.
    g.param("type", Value(std::uint32_t(2)));
    auto const cpu = test::cpuEngine();
    ImagePtr const matte = g.eval(Request::whole(kFrame), *cpu).image;
    std::vector<Stop> const stops{{true, kShadows, 0}, {true, kMidtones, 50}, {true, kHighlights, 100}};
    EXPECT_LT(worst(*out.image, kBox,
                    [&](int x, int y) {
                        Pixel const p = test::pixelAt(*input, x, y);
                        // ND 60 darkens in proportion to the matte: the factor is 1 where the
                        // matte is 0, 0.7 at 0.5 and 0.4 at 1.
                        double const m = test::pixelAt(*matte, x, y).r, d = 1 - m * 0.6;
                        std::array<double, 4> f = colorize(stops, 0.8, p);
                        // The mix with the source comes first and the darkening applies to the
                        // mixed colour. Alpha is left out of the loop and stays the source's.
                        for (int c = 0; c < 3; ++c) f[std::size_t(c)] = (f[std::size_t(c)] * m + (&p.r)[c] * (1 - m)) * d;
                        return f;
                    }),
              2e-5);
    EXPECT_EQ(test::maxDifference(*render("colorizeGradient", {{"grad.type", Value(std::uint32_t(2))}}, input, "grad").image, *matte, kBox), 0.0);
}

// ---- Color Shadow ----

TEST(ColorShadow, FollowsItsDefinitionAndTheTestIsStrict) {
    ImagePtr const input = opaqueChart(19);
    // The three colours carry alphas other than 1 on purpose: the expected alpha is 1 throughout,
    // so an alpha leaking from a setting would show.
    Pixel const bg{0.2f, 0.3f, 0.4f, 0.5f}, c1{0.9f, 0.1f, 0.1f, 0.2f}, c2{0.1f, 0.8f, 0.3f, 0.7f};
    auto const cpu = test::cpuEngine();
    Harness g("gradient");
    g.param("type", Value(std::uint32_t(3)));
    ImagePtr const matte = g.eval(Request::whole(kFrame), *cpu).image;
    for (bool invert : {false, true})
        for (double threshold : {0.0, 35.0, 100.0}) {
            SCOPED_TRACE(::testing::Message() << "invert " << invert << " threshold " << threshold);
            Settings const s{{"threshold", Value(threshold)}, {"invert", Value(invert)}, {"background", Value(bg)},
                             {"color1", Value(c1)},          {"color2", Value(c2)},  {"grad.type", Value(std::uint32_t(3))}};
            test::Result const out = render("colorShadow", s, input);
            ASSERT_TRUE(out.ok && out.image);
            EXPECT_LT(worst(*out.image, kBox,
                            [&](int x, int y) {
                                Pixel const p = test::pixelAt(*input, x, y);
                                // Without the clamp a luminance of -0.1 would give v = 1.1 and
                                // pass the test even at threshold 0, where everything has to be
                                // background.
                                double const l = std::clamp(0.299 * p.r + 0.587 * p.g + 0.114 * p.b, 0.0, 1.0);
                                double const v = invert ? l : 1 - l, m = test::pixelAt(*matte, x, y).r;
                                // Threshold 35 colours pixels with v above 0.65: luminance below
                                // 0.35, or above 0.65 when inverted. At 100 only v = 0 remains
                                // background.
                                if (!(v > 1 - threshold / 100)) return std::array<double, 4>{bg.r, bg.g, bg.b, 1};
                                // The matte runs from the second colour at 0 to the first at 1.
                                return std::array<double, 4>{c1.r * m + c2.r * (1 - m), c1.g * m + c2.g * (1 - m), c1.b * m + c2.b * (1 - m), 1};
                            }),
                      1e-6);
        }
    // Threshold 50: luminance exactly 0.5 is background (the test is strict).
    Pixel const half{0.5f, 0.5f, 0.5f, 1};
    // Only the background is given, so the case depends on the threshold's default being 50: v is
    // 0.5, and 0.5 > 0.5 is false.
    Pixel const got = test::pixelAt(*render("colorShadow", {{"background", Value(bg)}}, test::flat(Box(0, 0, 2, 2), half)).image, 0, 0);
    EXPECT_EQ(got, (Pixel{bg.r, bg.g, bg.b, 1}));
    // "grad" is the matte, even without an input; "output" without one is a failure.
    test::Result const grad = render("colorShadow", {{"grad.type", Value(std::uint32_t(3))}}, nullptr, "grad");
    ASSERT_TRUE(grad.ok && grad.image);
    EXPECT_EQ(test::maxDifference(*grad.image, *matte, kBox), 0.0);
    EXPECT_FALSE(render("colorShadow", {}, nullptr).ok);
}

// ---- conformance ----

using gradient_tint_test::resources;

// The lambda runs during initialisation and the int merely gives it a place to run. Each entry
// pairs an operator with named settings; parameters not listed keep their defaults.
int const conformance = [] {
    test::addConformance({"colorInfrared", {{"defaults", {}}, {"turned", {{"hue", Value(130.0)}, {"magenta", Value(-30.0)}}}}});
    test::addConformance({"colorizeGradient",
                          {{"defaults", {}},
                           {"twoStopsGradientNd",
                            {{"color2.enable", Value(false)}, {"grad.enable", Value(true)}, {"grad.nd", Value(40.0)}, {"opacity", Value(70.0)}}}}});
    test::addConformance({"colorShadow", {{"defaults", {}}, {"inverted", {{"invert", Value(true)}, {"threshold", Value(70.0)}}}}});
    test::addConformance({"vyxTint",
                          {{"defaults", {}},
                           {"bwGradient", {{"bw.enable", Value(true)}, {"grad.enable", Value(true)}, {"grad.nd", Value(30.0)}}}}});
    test::addConformance({"infrared", {{"defaults", {}}, {"graded", {{"cc.contrast", Value(40.0)}, {"matte.position", Value(60.0)}}}}});
    test::addConformance({"nightVision", {{"defaults", {}}, {"softGrain", {{"grain.softness", Value(2.0)}, {"tint.opacity", Value(40.0)}}}}});
    test::Conformance borders{"borders",
                              {{"custom", {{"type", Value(std::uint32_t(0))}, {"size", Value(10.0)}, {"randomize", Value(60.0)}}},
                               {"stored", {{"type", Value(std::uint32_t(3))}, {"randomize", Value(30.0)}, {"dve.rotate", Value(2.0)}}},
                               {"storedPlain", {{"type", Value(std::uint32_t(7))}, {"softness", Value(0.0)}, {"roughness", Value(0.0)}}}}};
    // The resources have to be in place before the table is handed over on the next line.
    borders.resources = resources();
    test::addConformance(borders);
    return test::addConformance(
        {"harrisShutter", {{"defaults", {}}, {"halfGreen", {{"green.amount", Value(50.0)}, {"blue.amount", Value(0.0)}}}}});
}();

}  // namespace
}  // namespace fxx::artLooks_test
