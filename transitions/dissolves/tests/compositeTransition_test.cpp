// "compositeTransition": the first frame against a per-pixel HardLight composite of the outgoing
// clip onto the incoming one written out here (the branch chosen by the background, the
// corrections for values beyond 0..1), the middle against S (1 - o) + (V (1 - m) + L m) o at
// o = m = 0.5, the last frame the incoming clip exactly (the outgoing one with "Swap Fg & Bg"),
// the colour correction between the ends, the declarations, and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::compositeTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

struct Clips {
    ImagePtr fg = test::picture(kDissolveFrame, 4), bg = test::picture(kDissolveFrame, 9);
};

Pixel straight(Pixel p) {
    if (p.a < 0.00001f) return Pixel{0, 0, 0, 0};
    return Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}

// HardLight of one channel, the branch chosen by the background b.
double hardLight(double f, double b) {
    double const cf = std::clamp(f, 0.0, 1.0), cb = std::clamp(b, 0.0, 1.0), k = (f - cf) + (b - cb);
    double const s = 1 - (1 - cf) * (1 - cb), m = cf * cb;
    double const d = cb > 0.5 ? (s - cf) * (cf - 0.5) : (m - cb) * (0.5 - cf);
    return 2 * d + cf + k;
}

// The premultiplied composite of F onto B at opacity o and blend mix m, straightened.
Pixel composite(Pixel F, Pixel B, double o, double m) {
    double pF[4] = {F.r * F.a, F.g * F.a, F.b * F.a, F.a}, pB[4] = {B.r * B.a, B.g * B.a, B.b * B.a, B.a};
    double const f[3] = {F.r, F.g, F.b}, b[3] = {B.r, B.g, B.b};
    double D[4];
    for (int c = 0; c < 4; ++c) {
        double const Q = c < 3 ? pF[c] * (1 - B.a) + pB[c] * (1 - F.a) + F.a * B.a * hardLight(f[c], b[c])
                               : F.a + B.a * (1 - F.a);
        double const V = pF[c] + pB[c] * (1 - F.a);
        double const M = V + (Q - V) * m;
        D[c] = pB[c] + (M - pB[c]) * o;
    }
    if (D[3] < 0.00001) return Pixel{0, 0, 0, 0};
    return Pixel{float(D[0] / D[3]), float(D[1] / D[3]), float(D[2] / D[3]), float(D[3])};
}

double worstAgainst(Image const& got, Clips const& c, double o, double m) {
    double worst = 0;
    for (int y = 0; y < kDissolveFrame.height; ++y)
        for (int x = 0; x < kDissolveFrame.width; ++x) {
            Pixel const want = composite(straight(test::pixelAt(*c.fg, x, y)), straight(test::pixelAt(*c.bg, x, y)), o, m);
            Pixel const p = test::pixelAt(got, x, y);
            for (int k = 0; k < 4; ++k) worst = std::max(worst, double(std::fabs((&p.r)[k] - (&want.r)[k])));
        }
    return worst;
}

TEST(CompositeDissolve, FirstMiddleAndLastFrames) {
    auto cpu = test::cpuEngine();
    Clips const c;
    test::DissolveRun const run{"compositeTransition", c.fg, c.bg, {}};
    // The first frame: the HardLight composite at full strength, not the outgoing clip.
    test::Result const first = run.frame(0, 9, *cpu);
    ASSERT_TRUE(first.ok && first.image);
    EXPECT_LT(worstAgainst(*first.image, c, 1, 1), 1e-5);
    EXPECT_GT(test::maxDifference(*first.image, *cpu->straighten(c.fg), kDissolveAll), 0.05);
    // The middle: opacity 50, blend mix 100 - 50 x 1.
    test::Result const middle = run.manual(50, *cpu);
    ASSERT_TRUE(middle.image);
    EXPECT_LT(worstAgainst(*middle.image, c, 0.5, 0.5), 1e-5);
    // The last frame: the incoming clip exactly.
    test::Result const last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(last.image);
    EXPECT_LE(test::maxDifference(*last.image, *c.bg, kDissolveAll), 1e-6);
    // "Swap Fg & Bg": the outgoing clip is the one revealed.
    test::DissolveRun const swapped{"compositeTransition", c.fg, c.bg, {{"alphaComposite.swapFgBg", Value(true)}}};
    test::Result const end = swapped.manual(100, *cpu);
    ASSERT_TRUE(end.image);
    EXPECT_LE(test::maxDifference(*end.image, *c.fg, kDissolveAll), 1e-6);
    // "Blend Mix" 100: the middle is plain over-compositing; 0: the blend mode all the way.
    test::DissolveRun const over{"compositeTransition", c.fg, c.bg, {{"alphaComposite.applyMix", Value(100.0f)}}};
    EXPECT_LT(worstAgainst(*over.manual(50, *cpu).image, c, 0.5, 0.0), 1e-5);
    test::DissolveRun const blend{"compositeTransition", c.fg, c.bg, {{"alphaComposite.applyMix", Value(0.0f)}}};
    EXPECT_LT(worstAgainst(*blend.manual(50, *cpu).image, c, 0.5, 1.0), 1e-5);
}

TEST(CompositeDissolve, TheColourCorrectionActsBetweenTheEnds) {
    auto cpu = test::cpuEngine();
    Clips const c;
    test::DissolveRun const plain{"compositeTransition", c.fg, c.bg, {}};
    test::DissolveRun const graded{"compositeTransition", c.fg, c.bg, {{"cc.brightness", Value(40.0)}}};
    EXPECT_GT(test::maxDifference(*graded.manual(50, *cpu).image, *plain.manual(50, *cpu).image, kDissolveAll), 0.05);
    for (double end : {0.0, 100.0})
        EXPECT_LE(test::maxDifference(*graded.manual(end, *cpu).image, *plain.manual(end, *cpu).image, kDissolveAll), 1e-6)
            << end;
}

TEST(CompositeDissolve, MissingClips) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // No outgoing clip: the incoming one as it came; no incoming clip: the outgoing one laid on
    // transparency.
    test::Result r = test::DissolveRun{"compositeTransition", nullptr, c.bg, {}}.manual(30, *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_LE(test::maxDifference(*r.image, *c.bg, kDissolveAll), 1e-6);
    r = test::DissolveRun{"compositeTransition", c.fg, nullptr, {}}.manual(100, *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_LE(test::maxDifference(*r.image, *test::flat(kDissolveAll, Pixel{0, 0, 0, 0}), kDissolveAll), 1e-6);
}

TEST(CompositeDissolve, DeclaresTheChildUnderItsScope) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("compositeTransition"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "amount", "alphaComposite.background", "alphaComposite.mode",
                                           "alphaComposite.applyMix", "alphaComposite.useBackgroundAlpha",
                                           "alphaComposite.swapFgBg", "alphaComposite.rgbCompositing", "cc.hue"};
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    EXPECT_EQ(init.parameter(ID("alphaComposite.mode"))->definition.defaultValue.toInt(), 17);
    EXPECT_EQ(init.parameter(ID("alphaComposite.applyMix"))->definition.defaultValue.toFloat(), 50.0f);
    EXPECT_EQ(init.parameter(ID("alphaComposite.background"))->definition.label, String("Layer to Reveal"));
    EXPECT_EQ(init.parameter(ID("alphaComposite.opacity")), nullptr);
    EXPECT_EQ(init.parameter(ID("tuning.ease_in"))->definition.defaultValue.toFloat(), 20.0f);
    EXPECT_EQ(init.parameter(ID("tuning.ease_out"))->definition.defaultValue.toFloat(), 20.0f);
    EXPECT_TRUE(init.parameter(ID("tuning.dissolve_duration"))->definition.flags & ParamDef::kFlag_Hidden);
}

int const conformance = test::addConformance(
    {"compositeTransition",
     {{"manual30", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(30.0)}}},
      {"screenGraded", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(60.0)},
                        {"alphaComposite.mode", Value(std::int32_t(5))}, {"cc.saturation", Value(30.0)}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::compositeTransition_test
