// "defringe" on the CPU engine: the known answers (pure red to its luminance grey, grey never
// changed, the red window wrapping round the hue circle), every pixel against the correction
// written out in double precision for several scopes at once, a range of 0 that selects nothing,
// the input itself at zero amounts, each scope's output as the hue matte of "extract"; the
// conformance table (tiles, margins, OpenCL against the CPU).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "ops/colour/colorEngine.h"
#include "framework/PixelRows.h"
#include <limits>

namespace fxx::defringe_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

// A Setting's scope indexes this table. Its order is also the order in which the scopes are
// applied and in which Declarations expects their parameters, and the names serve as output names
// as well.
char const* const kScopes[6] = {"red", "green", "blue", "cyan", "magenta", "yellow"};
// Default positions in percent of the hue circle, matched by index to kScopes. Red's 100 is the
// same hue as 0.
double const kPositions[6] = {100, 33, 66, 50, 83, 16};

// All three values are in percent, but range is divided by 50, so a range of 50 gives a window
// width of 1.
struct Setting {
    int scope;
    double amount, position, range;
};

// Scopes missing from the list keep the effect's own defaults, so an empty list tests the fresh
// effect. A null input leaves the port unconnected.
Harness defringe(std::vector<Setting> const& settings, ImagePtr const& input) {
    Harness h("defringe");
    for (Setting const& s : settings) {
        std::string const p = kScopes[s.scope];
        h.param((p + ".amount").c_str(), Value(s.amount));
        h.param((p + ".position").c_str(), Value(s.position));
        h.param((p + ".range").c_str(), Value(s.range));
    }
    if (input) h.input("input", input);
    return h;
}

// Gives 0 up to e0 and 1 from e1 on. The edges must differ or the division fails; reference()
// ensures this by skipping a range of 0 first.
double smoothstep(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The correction from its definition: HLS hue and saturation, each active scope's window about its
// position and about position + 1 (so red wraps), the pixel pulled to its luminance by the weight.
std::array<double, 4> reference(std::array<double, 4> p, std::vector<Setting> const& settings) {
    double const mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
    // A grey has no hue, and the hue below would divide by d = 0.
    if (mx == mn) return p;
    double const d = mx - mn, l = (mx + mn) / 2;
    double const den = l < 0.5 ? mx + mn : 2 - mx - mn;
    // Colours outside 0 to 1 can reach this without being grey: a maximum of 0.5 and a minimum of
    // -0.5 give l = 0 and den = 0. Saturation is then undefined and the pixel stays as it is.
    if (den == 0) return p;
    // Hue in sixths of the circle, counted from whichever channel is largest. For (1, 0, 0.5) this
    // is -0.5, which becomes -0.083 after the division and 0.917 after the wrap.
    double h = p[0] == mx ? (p[1] - p[2]) / d : p[1] == mx ? 2 + (p[2] - p[0]) / d : 4 + (p[0] - p[1]) / d;
    h /= 6;
    if (h < 0) h += 1;
    // Hue and luminance are taken once, from the untouched pixel. The weights sum to 1, so pulling
    // towards L leaves the luminance at L and every later scope can share it.
    double const L = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    for (int i = 0; i < 6; ++i)
        for (Setting const& s : settings) {
            // Scopes run in kScopes order, whatever the order of the list. Each pull scales the
            // distance to the same L by 1 - v, so here the order affects only rounding.
            if (s.scope != i || s.amount == 0 || s.range == 0) continue;
            double const a = s.amount / 100, w = s.range / 50, pos = s.position / 100;
            // Folds the position into -0.5 to 0.5, so that the windows at k and k + 1 cover the
            // circle's seam. Position 100 gives 0 and 1, 83 gives -0.17 and 0.83, and 50 stays at
            // 0.5 with its second window at 1.5.
            double const k = pos > 0.5 ? pos - 1 : pos;
            auto T = [&](double q) {
                double const hc = std::clamp(h, 0.0, 1.0);
                // The weight is 1 at q and falls to 0 at a distance of 0.6666 w on either side.
                // Range 15 gives w = 0.3 and a reach of 0.2, so hue 0.02 under red at position 100
                // weighs about 0.97.
                return hc < q ? smoothstep(q - 0.6666 * w, q, hc) : 1 - smoothstep(q, q + 0.6666 * w, hc);
            };
            // Wide windows overlap and can sum to more than 1. At position 50, range 100 and hue
            // 0.9 they give about 0.78 + 0.57; without the clamp the colour would be pushed past
            // its luminance.
            double const v = std::clamp(a * (T(k) + T(k + 1)), 0.0, 1.0);
            for (int c = 0; c < 3; ++c) p[std::size_t(c)] = L * v + (1 - v) * p[std::size_t(c)];
        }
    return p;
}

// One row, so a pixel's x is its index in the list. Straight alpha lets a colour such as {1, 0, 0,
// 0.5} stand as listed.
ImagePtr pixels(std::vector<std::array<float, 4>> const& list) {
    int const n = int(list.size());
    return test::geo::make({n, 1}, Box(0, 0, n, 1), Image::kChannelMask_RGBA,
                           [&](int x, int, int c) { return list[std::size_t(x)][std::size_t(c)]; }, Image::ALPHA_STRAIGHT);
}

// A colour of hue h (0 to 1) at full saturation and value.
std::array<float, 4> hued(double h, float alpha = 1.0f) {
    // Each channel is the same trapezoid over the circle, shifted by n. For h = 0 the arguments 5,
    // 3 and 1 give 1, 0 and 0, which is red; for h = 0.5 they give 0, 1 and 1, which is cyan.
    auto f = [&](double n) {
        double const k = std::fmod(n + h * 6, 6.0);
        return float(1 - std::max(0.0, std::min({k, 4 - k, 1.0})));
    };
    return {f(5), f(3), f(1), alpha};
}

TEST(Defringe, KnownAnswers) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = pixels({{1, 0, 0, 0.5f}, {0.3f, 0.3f, 0.3f, 1}, {2, 2, 2, 1}, hued(0.02), hued(0.98), hued(0.5)});
    std::vector<Setting> const redOnly{{0, 100, 100, 15}};
    test::Result const res = defringe(redOnly, input).eval(Request::whole({6, 1}), *cpu);
    ASSERT_TRUE(res.ok && res.image);
    // Hue 0 is the centre of the window, so the weight is 1 and each colour channel becomes red's
    // share of the luminance. Alpha is never pulled.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(test::geo::at(*res.image, 0, 0, c), 0.299, 1e-6);
    EXPECT_EQ(test::geo::at(*res.image, 0, 0, 3), 0.5);
    for (int x : {1, 2})
        for (int c = 0; c < 4; ++c) EXPECT_EQ(test::geo::at(*res.image, x, 0, c), test::geo::at(*input, x, 0, c));
    // Hues just above 0 and just below 1 are both in the red window; cyan is far outside it.
    for (int x : {3, 4}) EXPECT_LT(test::geo::at(*res.image, x, 0, 0), test::geo::at(*input, x, 0, 0) - 0.3) << x;
    // With a reach of 0.2 the red window covers hues up to 0.2 and from 0.8. Cyan at 0.5 has
    // weight 0 and must come back exactly, not merely within a tolerance.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(test::geo::at(*res.image, 5, 0, c), test::geo::at(*input, 5, 0, c));
    // Every scope at full strength, every setting: grey stays grey.
    std::vector<Setting> all;
    for (int i = 0; i < 6; ++i) all.push_back({i, 100, kPositions[i], 60});
    // The negative grey shows that equal channels alone decide, not whether the values lie within
    // 0 to 1.
    ImagePtr const greys = pixels({{0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 0.2f}, {1, 1, 1, 1}, {-0.2f, -0.2f, -0.2f, 1}});
    test::Result const grey = defringe(all, greys).eval(Request::whole({4, 1}), *cpu);
    ASSERT_TRUE(grey.image);
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(test::geo::at(*grey.image, x, 0, c), test::geo::at(*greys, x, 0, c));
}

TEST(Defringe, FollowsTheCorrectionForEveryScope) {
    auto cpu = test::cpuEngine();
    Size const frame{48, 32};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 48, 32), Image::kChannelMask_RGBA, 21);
    // The cases include positions on both sides of the fold (50 and 51), position 0, red listed
    // last, and a scope with range 0 next to an active one.
    std::vector<std::vector<Setting>> const cases = {
        {{0, 100, 100, 15}},
        {{1, 60, 33, 30}, {2, 80, 70, 10}},
        {{3, 100, 50, 100}, {4, 40, 83, 15}, {5, 100, 16, 25}, {0, 30, 2, 40}},
        {{0, 100, 100, 0}, {2, 50, 66, 5}},
        {{4, 100, 51, 50}, {5, 100, 0, 80}},
    };
    for (std::vector<Setting> const& s : cases) {
        test::Result const res = defringe(s, input).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(res.ok && res.image);
        double worst = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                std::array<double, 4> p;
                for (int c = 0; c < 4; ++c) p[std::size_t(c)] = test::geo::at(*input, x, y, c);
                std::array<double, 4> const want = reference(p, s);
                for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(test::geo::at(*res.image, x, y, c) - want[std::size_t(c)]));
            }
        // Float hues near a window's edge against double ones.
        EXPECT_LE(worst, 1e-5) << s.size();
    }
}

// The float rule step by step as the correction is written (colorengine::smhCurve per window and
// scope, the library's fmin and fmax): the effect's rows give its values to the bit, on noise,
// negative and bright colours, NaNs, signed zeros and infinities, for every scope at once.
std::array<float, 4> floatRule(std::array<float, 4> p, std::vector<Setting> const& settings) {
    // fmax and fmin ignore a NaN when the other operand is a number. {0.3, NaN, NaN} therefore has
    // both extremes at 0.3 and leaves as a grey, while {NaN, 0.2, 0.7} goes on with 0.7 and 0.2.
    float const mx = std::fmax(p[0], std::fmax(p[1], p[2])), mn = std::fmin(p[0], std::fmin(p[1], p[2]));
    if (mx == mn) return p;
    float const d = mx - mn, l = (mx + mn) * 0.5f;
    float const den = l < 0.5f ? mx + mn : 2.0f - mx - mn;
    // The zero test also catches bright colours that are not grey: {2.5, 3, -1} has l = 1 and den
    // = 2 - 3 + 1 = 0, so it is returned unchanged.
    float const sat = den != 0.0f ? d / den : 0.0f;
    if (sat == 0.0f) return p;
    float h = p[0] == mx ? (p[1] - p[2]) / d : (p[1] == mx ? 2.0f + (p[2] - p[0]) / d : 4.0f + (p[0] - p[1]) / d);
    h = h / 6.0f;
    if (h < 0.0f) h += 1.0f;
    float const L = kit::luminance(Pixel{p[0], p[1], p[2], p[3]});
    for (int i = 0; i < 6; ++i)
        for (Setting const& s : settings) {
            float const a = float(s.amount) / 100.0f, w = float(s.range) / 50.0f, pos = float(s.position) / 100.0f;
            if (s.scope != i || a == 0.0f || !(w > 0.0f)) continue;
            float const k = pos > 0.5f ? pos - 1.0f : pos;
            // The nesting matters for NaN: if the curves sum to NaN, fmax returns 0 and the scope
            // is skipped below.
            float const v = std::fmin(
                std::fmax(a * (colorengine::smhCurve(k, w, h) + colorengine::smhCurve(k + 1.0f, w, h)), 0.0f), 1.0f);
            // This is more than a shortcut. An infinite or NaN L times 0 is NaN, so blending at
            // weight 0 would spoil pixels outside the window.
            if (v == 0.0f) continue;
            for (int c = 0; c < 3; ++c) p[std::size_t(c)] = L * v + (1.0f - v) * p[std::size_t(c)];
        }
    return p;
}

TEST(Defringe, RowsGiveTheFloatRuleToTheBit) {
    auto cpu = test::cpuEngine();
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<std::array<float, 4>> list = {{-0.0f, 0.0f, 0.5f, 1}, {0.0f, -0.0f, -0.0f, 1}, {nan, 0.2f, 0.7f, 1},
                                              {0.3f, nan, nan, 1},     {inf, 0.5f, 0.1f, 1},    {-0.4f, 0.2f, 1.7f, 1},
                                              {2.5f, 3.0f, -1.0f, 0.5f}, {0.9f, 0.1f, 0.1f, 0.0f}};
    ImagePtr const noise = test::geo::noise({40, 30}, Box(0, 0, 40, 30), Image::kChannelMask_RGBA, 23);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            float const* q = reinterpret_cast<float const*>(noise->pixel(x, y));
            // Stretches the noise so that red goes negative wherever the sample is below 1/7.
            list.push_back({q[0] * 1.4f - 0.2f, q[1], q[2] * 1.2f, q[3]});
        }
    for (int i = 0; i < 64; ++i) list.push_back(hued(i / 64.0));
    ImagePtr const input = pixels(list);
    // The second case sets all six scopes, among them a range of 0 and a range of 1, whose window
    // reaches only about 0.013.
    std::vector<std::vector<Setting>> const cases = {
        {{0, 100, 100, 15}, {2, 60, 66, 15}, {4, 80, 83, 15}},
        {{0, 35, 3, 40}, {1, 100, 33, 0}, {2, 70, 60, 100}, {3, 20, 50, 1}, {4, 100, 99, 30}, {5, 55, 16, 70}},
    };
    for (auto const& settings : cases) {
        test::Result const res = defringe(settings, input).eval(Request::whole({int(list.size()), 1}), *cpu);
        ASSERT_TRUE(res.ok && res.image);
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::array<float, 4> const want = floatRule(list[i], settings);
            float const* got = reinterpret_cast<float const*>(res.image->pixel(int(i), 0));
            for (int c = 0; c < 4; ++c) {
                // A NaN never compares equal, even to itself, so where the rule yields one any NaN
                // is accepted.
                if (std::isnan(want[std::size_t(c)])) {
                    EXPECT_TRUE(std::isnan(got[c])) << i << " " << c;
                    continue;
                }
                EXPECT_EQ(got[c], want[std::size_t(c)]) << i << " " << c;
            }
        }
    }
}

TEST(Defringe, RangeZeroSelectsNothing) {
    auto cpu = test::cpuEngine();
    // Pure red sits exactly on the centre of its window, where a zero width would otherwise divide
    // 0 by 0.
    ImagePtr const input = pixels({{1, 0, 0, 1}, hued(0.33), hued(0.66), {0.8f, 0.2f, 0.1f, 1}});
    std::vector<Setting> zero;
    for (int i = 0; i < 6; ++i) zero.push_back({i, 100, kPositions[i], 0});
    test::Result const res = defringe(zero, input).eval(Request::whole({4, 1}), *cpu);
    ASSERT_TRUE(res.image);
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(test::geo::at(*res.image, x, 0, c), test::geo::at(*input, x, 0, c)) << x;
}

TEST(Defringe, ZeroAmountsHandTheInputOnAndScopesGiveTheirHueMatte) {
    auto cpu = test::cpuEngine();
    Size const frame{40, 24};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 40, 24), Image::kChannelMask_RGBA, 3);
    test::Result const same = defringe({}, input).eval(Request::whole(frame), *cpu);
    EXPECT_TRUE(same.ok);
    // Compares pointers: the effect must return the same image object, not an equal copy.
    EXPECT_EQ(same.image.get(), input.get());
    // The scope's output: extract's hue window with position p and range 2 range, at any amount.
    for (auto const& [scope, amount, position, range] : {Setting{1, 0, 33, 15}, Setting{0, 70, 100, 40}, Setting{4, 0, 20, 5}}) {
        test::Result const matte =
            defringe({{scope, amount, position, range}}, input).eval(Request::whole(frame), *cpu, kScopes[scope]);
        Harness extract("extract");
        // The scope's range is doubled to match extract's, so red's 40 is compared with an extract
        // at 80. The position passes unchanged.
        extract.param("selection", Value(std::int32_t(1))).param("position", Value(position)).param("range", Value(2 * range));
        extract.input("input", input);
        test::Result const want = extract.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(matte.ok && matte.image && want.image) << kScopes[scope];
        EXPECT_EQ(matte.image->channelMask, Image::kChannelMask_A);
        EXPECT_EQ(test::geo::maxDiff(*matte.image, *want.image, Box(0, 0, 40, 24)), 0.0) << kScopes[scope];
    }
    // No input while a scope is active: a failure, no picture.
    EXPECT_FALSE(defringe({{0, 50, 100, 15}}, nullptr).eval(Request::whole(frame), *cpu).ok);
}

TEST(Defringe, Declarations) {
    boost::intrusive_ptr<Operator> const o(Operator::create("defringe"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(o && o->init(ctx));
    ASSERT_EQ(ctx.parameters.size(), 18u);
    // Parameters come in triples of amount, position and range, so blue's position, with i = 2, is
    // number 7.
    for (int i = 0; i < 6; ++i) {
        std::string const s = kScopes[i];
        EXPECT_EQ(ctx.parameters[std::size_t(3 * i)].id.str(), s + ".amount");
        EXPECT_EQ(ctx.parameters[std::size_t(3 * i + 1)].id.str(), s + ".position");
        EXPECT_EQ(ctx.parameters[std::size_t(3 * i + 1)].definition.defaultValue.toString().str(),
                  Value(kPositions[i]).toString().str());
        EXPECT_EQ(ctx.parameters[std::size_t(3 * i + 2)].id.str(), s + ".range");
    }
}

// The variable exists only so that the registration runs during static initialisation. Parameters
// not named in a setting keep their defaults, so "identity" runs with every amount at zero.
int const conformance = test::addConformance(
    {"defringe",
     {{"red", {{"red.amount", Value(100.0)}}},
      {"several", {{"green.amount", Value(60.0)}, {"blue.amount", Value(90.0)}, {"blue.range", Value(40.0)},
                   {"magenta.amount", Value(100.0)}, {"yellow.amount", Value(50.0)}, {"yellow.position", Value(5.0)}}},
      {"identity", {}}},
     {{"input"}},
     1e-5});

}  // namespace
}  // namespace fxx::defringe_test
