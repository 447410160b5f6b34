// "gel": the tint, the highlight band and the exposure compensation against the steps written out
// in double precision; the documented band weights and the luma that exposure 100 restores; the
// pass-through at opacity 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::gel_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Checks the "gel" operator on the CPU engine against a reference computed in double. Settings
// feeds both sides: gel() turns it into operator parameters, and expected() walks through tint,
// highlight band and exposure using luma() and band(). Further tests pin single properties that
// follow from those formulas, such as the band's weight under a black gel and the luma regained at
// full exposure.
Box const kBox(0, 0, 36, 28);
Size const kFrame{160, 90};

// The last three are percentages, divided by 100 only in expected(). A row that names only its
// first fields gets the rest from these initialisers.
struct Settings {
    char const* name;
    Pixel color{249 / 255.0f, 188 / 255.0f, 158 / 255.0f, 1};
    double opacity = 100, highlights = 50, exposure = 0;
};
void PrintTo(Settings const& s, std::ostream* os) { *os << s.name; }

// Sets all four parameters, so tests built on it never depend on the operator's own defaults; the
// "defaults" conformance case below does.
Harness gel(Settings const& s) {
    Harness h("gel");
    h.param("color", Value(s.color))
        .param("opacity", Value(s.opacity))
        .param("highlights", Value(s.highlights))
        .param("exposure", Value(s.exposure));
    return h;
}

// The weights add up to 1, so adding d to all three channels raises the luma by exactly d. The
// exposure step relies on this.
double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// The highlight band: a smooth step from 1 - 1.6 x 0.6666 to 1.
double band(double l) {
    // The lower edge is about -0.0666, below black, so black already gets a small weight. At luma
    // 0.5, t = 0.5666 / 1.0666 = 0.5312 and the step gives 0.5467.
    double const e0 = 1 - 1.6 * 0.6666;
    double const t = std::clamp((l - e0) / (1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

void expected(Settings const& s, double const p[4], double out[4]) {
    double const o = s.opacity / 100, h = s.highlights / 100, x = s.exposure / 100;
    double const q[3] = {s.color.r, s.color.g, s.color.b};
    double const l0 = luma(p[0], p[1], p[2]);
    // The weight comes from the luma of the source, before the tint, so a dark gel does not weaken
    // its own highlights.
    double const v = band(l0) * h;
    for (int c = 0; c < 3; ++c) {
        // With p = 0.5, q = 0.2 and opacity 50, m = 0.05 + 0.25 = 0.3. For a grey pixel and
        // highlights 30, v = 0.5467 x 0.3 = 0.164, and the mix gives 0.082 + 0.251 = 0.333.
        double const m = p[c] * q[c] * o + p[c] * (1 - o);
        out[c] = p[c] * v + m * (1 - v);
    }
    // The luma lost to the tint, scaled by exposure. It needs all three finished channels, hence
    // the second loop, and is negative where the gel brightened the pixel.
    double const d = (l0 - luma(out[0], out[1], out[2])) * x;
    for (int c = 0; c < 3; ++c) out[c] += d;
    out[3] = p[3];
}

class GelRule : public ::testing::TestWithParam<Settings> {};

TEST_P(GelRule, MatchesTheSteps) {
    Settings const& s = GetParam();
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 8, -0.1f, 1.3f, Image::ALPHA_PREMULT);
    Harness h = gel(s);
    h.input("input", input);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_PREMULT);  // the colour as stored
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) {
            double p[4], want[4];
            // Pixels are taken as stored, without dividing by alpha, although the chart is
            // premultiplied.
            for (int c = 0; c < 4; ++c) p[c] = test::at(*input, x, y, c);
            expected(s, p, want);
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(test::at(*r.image, x, y, c), want[c], 2e-6) << x << "," << y << " c " << c;
        }
}

// Highlights 0 switches the band off (v = 0) and exposure 0 the compensation, so the first rows
// isolate single steps. The last row uses a colour component above 1.
INSTANTIATE_TEST_SUITE_P(Settings, GelRule,
                         ::testing::Values(Settings{"defaults"}, Settings{"tintOnly", {0.2f, 0.9f, 0.5f, 1}, 100, 0, 0},
                                           Settings{"halfOpacity", {0.2f, 0.9f, 0.5f, 1}, 50, 30, 0},
                                           Settings{"exposure", {0.9f, 0.3f, 0.6f, 1}, 80, 0, 100},
                                           Settings{"everything", {1.4f, 0.4f, 0.1f, 1}, 65, 100, 40}));

// With a black gel the result is the source times the band's weight: 0.0112 at luma 0 and 0.5467
// at mid grey for highlights 100.
TEST(Gel, HighlightWeights) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(Box(0, 0, 2, 1), 4, 1);
    float* p = reinterpret_cast<float*>(input->pixel(0, 0));
    // Red and green cancel: 0.299 x 0.587 - 0.587 x 0.299 = 0. Red stays non-zero, so the weight
    // can be found by dividing by it.
    p[0] = 0.587f, p[1] = -0.299f, p[2] = 0.0f, p[3] = 1.0f;  // luma 0
    p = reinterpret_cast<float*>(input->pixel(1, 0));
    p[0] = p[1] = p[2] = 0.5f, p[3] = 1.0f;
    Harness h = gel(Settings{"black", {0, 0, 0, 1}, 100, 100, 0});
    h.input("input", input);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // Black tint at opacity 100 makes m zero, leaving out = p x v, and highlights 100 makes v the
    // bare band weight.
    EXPECT_NEAR(test::at(*r.image, 0, 0, 0) / 0.587f, 0.0112, 5e-5);
    EXPECT_NEAR(test::at(*r.image, 1, 0, 0) / 0.5f, 0.5467, 5e-5);
}

TEST(Gel, ExposureRestoresTheLumaAndTheColoursAlphaIsIgnored) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 2, 0.0f, 1.0f);
    Settings s{"exposure", {0.3f, 0.8f, 0.2f, 1}, 100, 20, 100};
    Harness h = gel(s);
    h.input("input", input);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    // Changed only after the first evaluation. The second harness differs from the first in the
    // colour's alpha alone, so the two results must be identical.
    s.color.a = 0;
    Harness clear = gel(s);
    clear.input("input", input);
    test::Result const c = clear.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.image && c.image);
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) {
            auto lumaOf = [&](Image const& i) { return luma(test::at(i, x, y, 0), test::at(i, x, y, 1), test::at(i, x, y, 2)); };
            // At exposure 100 the whole loss is added back, whatever the tint and highlights were.
            ASSERT_NEAR(lumaOf(*r.image), lumaOf(*input), 1e-6);
            ASSERT_EQ(test::maxDifference(*r.image, *c.image, Box(x, y, x + 1, y + 1)), 0.0);
        }
}

TEST(Gel, OpacityZeroIsTheInputItself) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 2);
    // Highlights and exposure are at 100 to show that they do not matter: at opacity 0, m equals
    // p, the mix returns p and the luma loss is 0.
    Harness h = gel(Settings{"off", {0.1f, 0.2f, 0.3f, 1}, 0, 100, 100});
    h.input("input", input);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok);
    // Compares pointers, so an equal copy would not pass.
    EXPECT_EQ(r.image.get(), input.get());
    Harness none("gel");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).ok);
}

// The empty parameter list leaves every value to the operator's own defaults.
int const conformance = test::addConformance(
    {"gel",
     {{"defaults", {}},
      {"everything", {{"color", Value(Pixel{0.3f, 0.8f, 0.2f, 1})}, {"opacity", Value(70.0)}, {"highlights", Value(90.0)}, {"exposure", Value(60.0)}}}}});
// A one-channel input with exposure on.
int const matte = test::addConformance({"gel", {{"matte", {{"exposure", Value(50.0)}}}}, {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::gel_test
