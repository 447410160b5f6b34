// "orbs": the orb list against a reference that takes nine std::mt19937 draws per candidate; every
// pixel against a naive loop over the list (the stated shading, no culling); nothing on the frame;
// repetition; "Under" and "preserveAlpha"; a missing kernel; the conformance table, OpenCL against
// the CPU within float rounding (both straighten below the same alpha).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/Exception.h"
#include "image/OclKernel.h"
#include "imaging/PerlinNoise.h"
#include "ops/generator/orbs.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::orbs_test {
namespace {

using orbs::Orb;
using test::ImagePtr;
using test::pixelAt;
using test::Request;

// The sides differ on purpose of the arithmetic: positions scale with the longer side (96), radii
// and the light with the height (64), so swapping the two shows up as a mismatch.
Size const kFrame{96, 64};

// Rebuilds the whole list in double precision and compares it entry by entry. Everything a case
// leaves unset is read from the same Field the generator gets, so the reference follows the
// Field's own defaults.
TEST(Orbs, TheListEqualsNineDrawsPerCandidate) {
    struct Case {
        std::int32_t count, seed;
        float coherence, drift, flicker;
    };
    // Coherence is taken at 0.25 and at both ends, 1 and 0, and seed 0 goes through its own branch
    // of the seeding below.
    Case const cases[] = {{60, 0, 0.25f, 0, 0}, {10, 7, 1.0f, 0.4f, 3.5f}, {25, 100, 0.0f, 2.25f, 11}};
    PerlinNoise const perlin;
    for (Case const& c : cases) {
        orbs::Field f;
        f.count = c.count, f.seed = c.seed, f.coherence = c.coherence, f.drift = c.drift, f.flicker = c.flicker;
        f.frame = kFrame;
        std::vector<Orb> const got = orbs::generate(f);

        // Seed 0 selects a fixed start value; other seeds become odd numbers, so 7 starts the
        // generator at 15 and 100 at 201.
        std::mt19937 random(c.seed == 0 ? 0xfdd63103u : 2u * std::uint32_t(c.seed) + 1u);
        // The factor is 1 / (2^32 - 1), so the largest draw maps to 1 and the range is 0 to 1 with
        // both ends.
        auto U = [&] { return double(random()) * 2.328306437080797e-10; };
        std::vector<Orb> want;
        double const H = kFrame.height, W = kFrame.width, m = std::max(W, H), u = 0.05 * H, h = c.coherence;
        // Half-width of the dead zone around zero flicker: 0.8 at smoothness 0, nothing at
        // smoothness 1. For smoothness from 0 to 1 it stays at or below 0.8, which keeps the
        // division by 1 - T finite.
        double const T = 0.8 * (1 - f.flickerSmoothness);
        // Four candidates are tried for each requested orb, so a count of 60 gives 240 tries. The
        // index also sets the flicker phase and must advance for dropped candidates too.
        for (int i = 0; i < 4 * c.count; ++i) {
            double d[9];
            // All nine draws are taken before the candidate can be dropped. Drawing fewer for a
            // rejected one would shift the random sequence and change every later orb.
            for (double& v : d) v = U();
            double const r1 = 2 * d[0] - 1, r2 = 2 * d[1] - 1, r3 = d[2];
            // At coherence 1 both offsets vanish and z is 2 * seed, so all candidates read the
            // same noise point and drift together; with seed 7 and drift 0.4, nx is the noise at
            // (0.4, 0, 14). Lower coherence spreads the samples up to 10 units each way.
            double const a1 = 10 * (1 - h) * r1, a2 = 10 * (1 - h) * r2, z = (1 - h) * r3 + 2 * c.seed;
            double const nx = perlin.noise(float(c.drift + a1), float(a2), float(z));
            double const ny = perlin.noise(float(a1), float(c.drift + a2), float(z));
            double const px = nx + r1, py = ny + r2;
            double const q = perlin.noise(float(10.123 * px), float(8.456 * py), float(0.2 * c.flicker)) * 1.6666666;
            double const v = 1.5 * std::clamp(q, -1.0, 1.0), s = std::sin(0.2 * M_PI * c.flicker + 0.2345 * i);
            // Flicker randomness moves from the regular sine (0) to the noise value (1), which can
            // reach 1.5 either way.
            double fl = s + f.flickerRandomness * (v - s);
            // Values inside the dead zone become 0 and the rest move towards 0 by T, so there is
            // no jump at the edge: with T = 0.3, 0.5 gives 0.2 and 0.1 gives 0.
            fl = fl > T ? fl - T : fl < -T ? fl + T : 0;
            // For randomness from 0 to 1 the draw can only shrink the orb: at 0.5 the factor runs
            // from 0.5 to 1. At scale 1 the full radius is 4 * 3.2 = 12.8 pixels.
            double const r = f.scale * u * 4 * (1 + f.scaleRandomness * (d[3] - 1));
            // The blur is capped at the radius, so the inner edge r - b never goes below zero.
            double const b = std::min(r, 2 * f.depthBlur * r3 * u * (1 + f.blurRandomness * (d[4] - 1)));
            double const X = W / 2 + px * m, Y = H / 2 + py * m;
            // The int casts truncate towards zero, not downwards, so -0.5 becomes 0. Which orbs at
            // the left and top borders survive depends on this.
            int const lox = int(X - r - b), loy = int(Y - r - b), hix = int(X + r + b + 1), hiy = int(Y + r + b + 1);
            if (!(hix > lox && hiy > loy && lox < W && hix > 0 && loy < H && hiy > 0)) continue;
            Orb o{};
            // The fourth target is 1, not a draw: colour randomness pulls alpha towards opaque
            // while red, green and blue move towards their random values.
            double const g[4] = {d[6], d[7], d[8], 1};
            double const base[4] = {f.color.r, f.color.g, f.color.b, f.color.a};
            for (int k = 0; k < 4; ++k) o.color[k] = float(base[k] + f.colorRandomness * (g[k] - base[k]));
            o.position[0] = float(X), o.position[1] = float(Y), o.radius = float(r), o.blur = float(b);
            double const i0 = f.intensity * (1 + f.intensityRandomness * (d[5] - 1));
            // Dividing by 1 - T restores the range the dead zone took away: with T = 0.4 a raw
            // flicker of 1 was cut to 0.6 and becomes 1 again. The clamp comes after the flicker
            // is added.
            o.intensity = float(std::clamp(i0 + fl / (1 - T) * f.flickerAmount, 0.0, 1.0));
            want.push_back(o);
        }
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(got.size(), want.size()) << c.seed;
        ASSERT_FALSE(got.empty());
        for (std::size_t i = 0; i < got.size(); ++i) {
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[i].color[k], want[i].color[k], 1e-5) << i;
            EXPECT_NEAR(got[i].position[0], want[i].position[0], 1e-3) << i;
            EXPECT_NEAR(got[i].position[1], want[i].position[1], 1e-3) << i;
            EXPECT_NEAR(got[i].radius, want[i].radius, 1e-4) << i;
            EXPECT_NEAR(got[i].blur, want[i].blur, 1e-4) << i;
            EXPECT_NEAR(got[i].intensity, want[i].intensity, 1e-5) << i;
        }
    }
}

// ---- pixels ----

struct Setting {
    // A setting is stated twice: "params" goes to the operator, the plain fields go to the naive
    // loop. Both halves must be changed together.
    char const* name;
    std::vector<std::pair<char const*, Value>> params;
    // These defaults stand for the operator's own, since the "defaults" setting passes no
    // parameters.
    bool screen = false, invert = false, keepAlpha = true, straightHost = false;
    float lightRadius = 0.75f, falloff = 0.3f;
    Point2D light{0, 0};
};

// The naive loop: every pixel against every orb of the list, in order.
Pixel naive(Pixel d, std::vector<Orb> const& list, Setting const& s, int x, int y) {
    auto sc = [](float t) { return t * t * (3 - 2 * t); };
    // With the default values R is 48 and Ri 33.6 pixels; the light is full inside Ri and zero
    // beyond R.
    float const R = s.lightRadius * kFrame.height, Ri = (1 - s.falloff) * R;
    // The light position is a fraction of the frame measured from its centre: (0, 0) is pixel (48,
    // 32), and (0.2, -0.1) is (67.2, 25.6).
    float const lx = (s.light.x + 0.5f) * kFrame.width, ly = (s.light.y + 0.5f) * kFrame.height;
    float const dl = std::hypot(float(x) - lx, float(y) - ly);
    // Linear between the radii: at distance 40.8 the light is 0.5. With falloff 0 the radii
    // coincide and the dividing branch is not reached.
    float light = dl > R ? 0 : dl > Ri ? 1 - (dl - Ri) / (R - Ri) : 1;
    if (s.invert) light = 1 - light;
    light = sc(light);
    for (Orb const& o : list) {
        float const dist = std::hypot(float(x) - o.position[0], float(y) - o.position[1]);
        if (dist > o.radius + o.blur) continue;
        // The edge ramp runs from r + b in to r - b: for r = 10 and b = 2 it is 0 at 12, 0.5 at 10
        // and 1 at 8. The minimum width of 1 gives an orb without blur a one-pixel edge and avoids
        // a division by zero.
        float const t = std::clamp((o.radius + o.blur - dist) / std::max(1.0f, 2 * o.blur), 0.0f, 1.0f);
        float const k = o.intensity * sc(t) * light;
        float const O[4] = {o.color[0] * k, o.color[1] * k, o.color[2] * k, o.color[3] * k};
        float const D[4] = {d.r, d.g, d.b, d.a};
        float S[4] = {0, 0, 0, 0};
        // Recovers the orb's colour without its coverage for the blend. Below the threshold it
        // stays zero rather than being divided by almost nothing.
        if (O[3] >= 0.00001f) S[0] = O[0] / O[3], S[1] = O[1] / O[3], S[2] = O[2] / O[3], S[3] = O[3];
        float r[4];
        for (int c = 0; c < 4; ++c) {
            // The outer maxima matter for values above 1, where the screen formula falls: S = 2
            // and D = 1.5 would give 0.5, and the result is 2 instead.
            float const op = s.screen ? std::max(S[c], std::max(D[c], S[c] + D[c] - S[c] * D[c])) : S[c] + D[c];
            // A straight-alpha host gets a plain mix by the orb's alpha. Otherwise this is the
            // usual three-part composite, with D multiplied by its alpha here because d is held
            // straight.
            r[c] = s.straightHost ? D[c] + O[3] * (op - D[c])
                                  : O[c] * (1 - D[3]) + (c < 3 ? D[c] * D[3] : D[3]) * (1 - O[3]) + op * O[3] * D[3];
        }
        // Returns the composite to straight colour, since the next orb reads d that way.
        if (!s.straightHost) {
            if (r[3] < 0.00001f) r[0] = r[1] = r[2] = r[3] = 0;
            else r[0] /= r[3], r[1] /= r[3], r[2] /= r[3];
        }
        d = Pixel{r[0], r[1], r[2], s.keepAlpha ? D[3] : O[3] + D[3] * (1 - O[3])};
    }
    return d;
}

// The naive loop works on straight colour. A pixel with zero alpha becomes all zeros instead of
// being divided.
Pixel straight(Pixel p) { return p.a > 0 ? Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a} : Pixel{}; }

TEST(Orbs, EveryPixelEqualsTheNaiveLoopOverTheList) {
    // The trailing fields repeat the parameters in the loop's units, for example falloff 80 as
    // 0.8.
    Setting const settings[] = {
        {"defaults", {}},
        {"screen, inverted, no preserve",
         {{"blendMode", Value(std::int32_t(1))}, {"invertLight", Value(true)}, {"preserveAlpha", Value(false)},
          {"lightSource", Value(Point2D{0.2f, -0.1f})}, {"falloff", Value(80.0)}},
         true, true, false, false, 0.75f, 0.8f, {0.2f, -0.1f}},
        {"straight host, big and hard",
         {{"scale", Value(90.0)}, {"depthBlur", Value(0.0)}, {"intensity", Value(70.0)}, {"numOrbs", Value(std::int32_t(8))}},
         false, false, true, true},
    };
    ImagePtr const src = test::picture(kFrame, 12);
    auto const cpu = test::cpuEngine();
    for (Setting const& s : settings) {
        test::Harness h("orbs");
        h.input("input", src).param("seed", Value(std::int32_t(5)));
        for (auto const& [id, v] : s.params) h.param(id, v);
        Request r = Request::whole(kFrame);
        if (s.straightHost) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
        test::Result const out = h.eval(r, *cpu);
        ASSERT_TRUE(out.ok && out.image) << s.name;

        // Only the parameters that shape the list are copied, percentages as fractions (scale 90
        // becomes 0.9). Light, blend and alpha settings reach the reference through the Setting.
        orbs::Field f;
        f.seed = 5;
        f.frame = kFrame;
        for (auto const& [id, v] : s.params) {
            std::string const k = id;
            if (k == "scale") f.scale = float(v.toDouble() / 100);
            if (k == "depthBlur") f.depthBlur = float(v.toDouble() / 100);
            if (k == "intensity") f.intensity = float(v.toDouble() / 100);
            if (k == "numOrbs") f.count = v.toInt();
        }
        std::vector<Orb> const list = orbs::generate(f);
        // An empty list would make the naive loop return the input and leave the shading untested.
        ASSERT_FALSE(list.empty());
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const want = naive(straight(pixelAt(*src, x, y)), list, s, x, y);
                ASSERT_TRUE(test::near(pixelAt(*out.image, x, y), want, 1e-5)) << s.name << " at " << x << "," << y;
            }
    }
}

// Each call builds its own harness, so two calls with equal arguments are separate evaluations.
test::Result render(std::vector<std::pair<char const*, Value>> const& params, ImagePtr const& src, Request r = Request::whole(kFrame)) {
    auto const cpu = test::cpuEngine();
    test::Harness h("orbs");
    h.input("input", src);
    for (auto const& [id, v] : params) h.param(id, v);
    return h.eval(r, *cpu);
}

TEST(Orbs, NothingOnTheFrameHandsOnTheInputAndFramesRepeat) {
    ImagePtr const src = test::picture(kFrame, 2);
    test::Result const none = render({{"numOrbs", Value(std::int32_t(0))}}, src);
    ASSERT_TRUE(none.ok && none.image);
    // Exactly zero: without orbs the pixels must come back unchanged, not merely close.
    EXPECT_EQ(test::maxDifference(*none.image, *src, Box(0, 0, kFrame.width, kFrame.height)), 0.0);

    Request r = Request::whole(kFrame);
    r.time = 17;
    std::vector<std::pair<char const*, Value>> const p{{"seed", Value(std::int32_t(3))}, {"colorRandomness", Value(90.0)}};
    test::Result const a = render(p, src, r), b = render(p, src, r);
    EXPECT_EQ(test::maxDifference(*a.image, *b.image, Box(0, 0, kFrame.width, kFrame.height)), 0.0);
    // Changing only the seed must show, or the equality above would also hold for a render that
    // ignores it.
    test::Result const other = render({{"seed", Value(std::int32_t(4))}, {"colorRandomness", Value(90.0)}}, src, r);
    EXPECT_GT(test::maxDifference(*a.image, *other.image, Box(0, 0, kFrame.width, kFrame.height)), 0.01);
}

TEST(Orbs, PreserveAlphaKeepsTheInputsAlphaUnlessUnder) {
    ImagePtr const src = test::picture(kFrame, 6);
    test::Result const kept = render({{"intensity", Value(80.0)}}, src);
    for (int y = 0; y < kFrame.height; y += 2)
        for (int x = 0; x < kFrame.width; x += 2) EXPECT_FLOAT_EQ(pixelAt(*kept.image, x, y).a, pixelAt(*src, x, y).a);
    // "Under" (22) ignores "preserveAlpha".
    test::Result const under = render({{"inputBlendMode", Value(std::int32_t(22))}, {"preserveAlpha", Value(true)}}, src);
    test::Result const free = render({{"inputBlendMode", Value(std::int32_t(22))}, {"preserveAlpha", Value(false)}}, src);
    ASSERT_TRUE(under.image && free.image);
    EXPECT_EQ(test::maxDifference(*under.image, *free.image, Box(0, 0, kFrame.width, kFrame.height)), 0.0);
}

TEST(Orbs, UnderDisablesPreserveAlphaInTheUi) {
    boost::intrusive_ptr<Operator> op(Operator::create("orbs"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const& ui = *op->uiDef();
    // 22 is the one mode expected to switch the control off; its neighbour 23 must leave it on.
    for (std::int32_t mode : {0, 5, 22, 23}) {
        test::RecordingUiContext c;
        c.values[ID("inputBlendMode")] = Value(mode);
        ui.changed(ID("inputBlendMode"), c);
        EXPECT_NE(std::find(c.transcript.begin(), c.transcript.end(), "update preserveAlpha"), c.transcript.end()) << mode;
        // The change handler is only checked for requesting the update, so the update that sets
        // the enabled state is called by hand.
        ui.update(ID("preserveAlpha"), c);
        EXPECT_EQ(c.enabled[ID("preserveAlpha")], mode != 22) << mode;
    }
}

TEST(Orbs, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("orbs");
    h.input("input", test::picture(kFrame, 3));
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

// The initialiser registers the table during static initialisation; the int only gives the call a
// place to run.
int const conformance = test::addConformance({"orbs",
                                              {{"defaults", {}},
                                               {"screen", {{"blendMode", Value(std::int32_t(1))}, {"intensity", Value(60.0)},
                                                           {"seed", Value(std::int32_t(9))}}},
                                               {"layer", {{"inputBlendMode", Value(std::int32_t(5))},
                                                          {"depthBlur", Value(0.0)}}}},
                                              {{"input"}},
                                              1e-4});

}  // namespace
}  // namespace fxx::orbs_test
