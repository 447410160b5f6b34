// Ripple on the CPU: the wave pass and the light map against their definitions written out in
// double (RippleOracle.h) at the 1920 x 1080 defaults (R 384, wave length 84, amplitude 37.422,
// phase pi / 2 on frame 0), the twist and the pinning measured on the whole frame's region in tiles
// too, "Process Alpha Only", the speed integral at two frame rates, the light map finite at the
// exact centre, the CPU's one pass of rows against the passes in turn, and the conformance table.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/warp/tests/DisplacementCases.h"
#include "effects/warp/tests/RippleOracle.h"
#include "ops/geometry/DisplacementMap.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"

namespace fxx::ripple_test {
namespace {

using rippletest::kBox;
using rippletest::kFrame;

struct Case {
    char const* name;
    std::vector<std::pair<char const*, Value>> params;
    rippletest::Wave wave;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

rippletest::Wave waveWith(void (*f)(rippletest::Wave&)) {
    rippletest::Wave w;
    f(w);
    return w;
}

std::vector<Case> cases() {
    return {
        {"defaults", {}, {}},
        {"twist", {{"perheight", Value(0.4f)}}, waveWith([](rippletest::Wave& w) { w.P = 0.2; })},
        {"insideRadius", {{"inradius", Value(80.0f)}}, waveWith([](rippletest::Wave& w) { w.Rin = 153.6; })},
        {"fallOff", {{"falloff", Value(-100.0f)}, {"height", Value(60.0f)}},
         waveWith([](rippletest::Wave& w) { w.R = 230.4, w.A = 60 * 0.00099 * 1080; })},
        {"centreAndPhase", {{"center", Value(Point2D{0.02f, -0.03f})}, {"phase", Value(-40.0f)}, {"width", Value(15.0f)}},
         waveWith([](rippletest::Wave& w) {
             w.cx = 0.52 * 1920, w.cy = 0.47 * 1080, w.phase = -40 * rippletest::kPi / 180, w.lambda = 15 * 2.1;
         })},
        // Pinning fades the waves toward the edges of the whole frame's region (the input's box here).
        {"pinEdges", {{"pin", Value(1)}}, waveWith([](rippletest::Wave& w) { w.pin.mode = 1; })},
        {"pinHorizTwisted", {{"pin", Value(7)}, {"pinwidth", Value(80.0f)}, {"perheight", Value(0.4f)}},
         waveWith([](rippletest::Wave& w) { w.pin.mode = 7, w.pin.width = 0.8, w.P = 0.2; })},
        // A point of strength -1 doubles the waves within its inner 10 pixels and less out to 40;
        // one of strength 1 holds them; "Pin Center" fades toward the region's centre.
        {"pinPoints",
         {{"pin", Value(2)},
          {"pinwidth", Value(30.0f)},
          {"pin1", Value(Point2D{1125.0f / 1920 - 0.5f, 515.0f / 1080 - 0.5f})},
          {"range1", Value(40.0f)},
          {"strength1", Value(-1.0f)},
          {"pin2", Value(Point2D{1150.0f / 1920 - 0.5f, 535.0f / 1080 - 0.5f})},
          {"range2", Value(20.0f)},
          {"center2", Value(50.0f)}},
         waveWith([](rippletest::Wave& w) {
             w.pin.mode = 2, w.pin.width = 0.3;
             w.pin.points[0] = {1125, 515, 40, -1, 0.25};
             w.pin.points[1] = {1150, 535, 20, 1, 0.5};
         })},
    };
}

test::Result render(Case const& c, Engine& engine, test::ImagePtr const& input, Box const& roi, bool light) {
    test::Harness h("ripple");
    for (auto const& [id, v] : c.params) h.param(id, v);
    if (!light) h.param("lLevel", Value(0.0f));
    h.input("input", input);
    return h.eval(test::Request::tile(kFrame, roi), engine);
}

class Pass : public ::testing::TestWithParam<Case> {};

// With no light the picture is the bent input; with the default light, the light map over it.
TEST_P(Pass, CpuBendsAndLightsAsDefined) {
    Case const& c = GetParam();
    auto cpu = test::cpuEngine();
    test::ImagePtr const input = test::picture(kFrame, 13, kBox);
    for (Box const roi : {kBox, Box(1130, 520, 1150, 531)}) {
        test::Result const bent = render(c, *cpu, input, roi, false);
        test::Result const lit = render(c, *cpu, input, roi, true);
        ASSERT_TRUE(bent.ok && bent.image && lit.ok && lit.image);
        Box const region = roi.intersect(kBox);
        double worstBent = 0, worstLit = 0;
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                warptest::Px const b = rippletest::bent(*input, c.wave, x, y);
                warptest::Px const l = rippletest::lightAt(c.wave, rippletest::Light{}, x, y, false);
                float const* o = reinterpret_cast<float const*>(bent.image->pixel(x, y));
                float const* q = reinterpret_cast<float const*>(lit.image->pixel(x, y));
                for (int k = 0; k < 4; ++k) {
                    worstBent = std::max(worstBent, std::fabs(o[k] - b[k]));
                    double const over = (k < 3 ? l[k] * l[3] : l[3]) + b[k] * (1 - l[3]);
                    worstLit = std::max(worstLit, std::fabs(q[k] - over));
                }
            }
        // Positions in float, amplified by the wave's slope (up to 7 at a wave length of 31.5),
        // read across the picture's sharp steps.
        EXPECT_LT(worstBent, 1e-3) << c.name;
        EXPECT_LT(worstLit, 1e-3) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Pass, ::testing::ValuesIn(cases()), [](auto const& info) { return std::string(info.param.name); });

// "Process Alpha Only": the input's straight colour under the alpha of the lit, bent picture.
TEST(Ripple, ProcessAlphaOnlyKeepsTheInputsColour) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const input = test::picture(kFrame, 17, kBox);
    for (Box const roi : {kBox, Box(1130, 520, 1150, 531)}) {
        test::Harness h("ripple");
        h.param("alphaOnly", Value(true)).param("falloff", Value(-60.0f)).input("input", input);
        test::Result const out = h.eval(test::Request::tile(kFrame, roi), *cpu);
        ASSERT_TRUE(out.ok && out.image);
        rippletest::Wave w;
        w.R = 384 * (1 - 60 * 0.004);
        double worst = 0;
        Box const region = roi.intersect(kBox);
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                warptest::Px const b = rippletest::bent(*input, w, x, y);
                warptest::Px const l = rippletest::lightAt(w, rippletest::Light{}, x, y, false);
                double const alpha = l[3] + b[3] * (1 - l[3]);
                float const* i = reinterpret_cast<float const*>(input->pixel(x, y));
                float const* o = reinterpret_cast<float const*>(out.image->pixel(x, y));
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(o[k] - i[k] / i[3] * alpha));
                worst = std::max(worst, std::fabs(o[3] - alpha));
            }
        EXPECT_LT(worst, 1e-3);
    }
}

// One unit of speed moves the phase 0.3 waves a second whatever the frame rate.
TEST(Ripple, SpeedAddsThreeTenthsOfAWaveASecond) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const input = test::picture(kFrame, 4, kBox);
    rippletest::Wave w;
    w.phase = rippletest::kPi / 2 - 2 * rippletest::kPi * 0.3;
    for (double rate : {25.0, 30.0}) {
        test::Harness h("ripple");
        h.param("lLevel", Value(0.0f)).input("input", input);
        test::Request r = test::Request::whole(kFrame);
        r.time = rate;  // one second in
        r.frameRate = rate;
        test::Result const out = h.eval(r, *cpu);
        ASSERT_TRUE(out.ok && out.image);
        double worst = 0;
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x) {
                warptest::Px const b = rippletest::bent(*input, w, x, y);
                for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(reinterpret_cast<float const*>(out.image->pixel(x, y))[k] - b[k]));
            }
        EXPECT_LT(worst, 2e-4) << rate;
    }
}

// The light map at the exact centre (r = 0, inside radius 0) is finite; a colour above 1 is
// limited to 1 (on both engines).
TEST(Ripple, LightMapAtTheCentreAndBrightColours) {
    auto cpu = test::cpuEngine();
    Box const around(950, 530, 970, 550);
    test::ImagePtr const clear = warptest::flat(around, 0, 0, 0, 0);
    test::Harness h("ripple");
    h.param("color", Value(Pixel{2.0f, 0.5f, 0.25f, 1.0f})).param("lLevel", Value(300.0f)).input("input", clear);
    test::Result const out = h.eval(test::Request::whole(kFrame), *cpu);
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_TRUE(test::allFinite(*out.image, around));
    rippletest::Light l;
    l.r = 2, l.g = 0.5, l.b = 0.25, l.level = 3;
    double worst = 0;
    for (int y = around.y0; y < around.y1; ++y)
        for (int x = around.x0; x < around.x1; ++x) {
            warptest::Px const v = rippletest::lightAt(rippletest::Wave{}, l, x, y, true);
            float const* o = reinterpret_cast<float const*>(out.image->pixel(x, y));
            for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(o[k] - (k < 3 ? v[k] * v[3] : v[3])));
        }
    EXPECT_LT(worst, 5e-4);
}

// The CPU's one pass of rows (bend, light, composite, premultiplication) against the passes in
// turn, to the bit, whole and in tiles whose widths leave rows a few pixels past eight at a time:
// transparent and almost transparent input, straight input, an input smaller than the frame, the
// twist, pinning, an inside radius, a light of its own alpha and a centre off the pixel grid.
TEST(Ripple, OnePassOfRowsEqualsThePasses) {
    auto cpu = test::cpuEngine();
    Size const frame{160, 96};
    Box const all(0, 0, frame.width, frame.height);
    test::ImagePtr const input = test::picture(frame, 5);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 70; x < 110; ++x) {
            float* p = reinterpret_cast<float*>(input->pixel(x, y));
            float const a = x < 90 ? 0.0f : (x < 100 ? 0.000009f : 0.000011f);
            for (int c = 0; c < 3; ++c) p[c] = p[c] / p[3] * a;
            p[3] = a;
        }
    test::ImagePtr const straight = test::picture(frame, 6);
    straight->alphaType = Image::ALPHA_STRAIGHT;
    test::ImagePtr const small = test::picture(frame, 12, Box(30, 14, 131, 83));
    struct Case {
        std::vector<std::pair<char const*, Value>> params;
        test::ImagePtr input;
    };
    std::vector<Case> const cases{
        {{}, input},
        {{{"radius", Value(300.0f)}, {"lLevel", Value(250.0f)}, {"color", Value(Pixel{2.0f, 0.5f, 0.25f, 0.6f})}}, input},
        {{{"perheight", Value(40.0f)}, {"pin", Value(1)}, {"inradius", Value(50.0f)}}, straight},
        {{{"center", Value(Point2D{0.013f, -0.021f})}, {"falloff", Value(-60.0f)}, {"pin", Value(2)}, {"range1", Value(300.0f)}}, small},
        {{{"alphaOnly", Value(true)}, {"phase", Value(-40.0f)}, {"width", Value(9.0f)}}, input},
        {{{"alphaOnly", Value(true)}, {"lfocus", Value(-80.0f)}, {"lwidth", Value(90.0f)}}, straight},
    };
    auto identical = [](Image const& a, Image const& b) {
        return a.dod == b.dod && a.channelMask == b.channelMask && a.format == b.format && a.alphaType == b.alphaType && test::samePixels(a, b, a.dod);
    };
    struct Restore {
        ~Restore() { setFusedRows(true); }
    } const restore;
    for (Case const& c : cases)
        for (test::Request const& request :
             {test::Request::whole(frame), test::Request::tile(frame, Box(51, 20, 94, 61)), test::Request::tile(frame, Box(0, 0, 13, 96))}) {
            test::Harness h("ripple");
            for (auto const& [id, v] : c.params) h.param(id, v);
            h.input("input", c.input);
            test::Result results[2];
            for (bool const fused : {false, true}) {
                setFusedRows(fused);
                results[fused] = h.eval(request, *cpu);
                ASSERT_TRUE(results[fused].ok && results[fused].image);
            }
            EXPECT_TRUE(identical(*results[0].image, *results[1].image))
                << "case " << (&c - cases.data()) << " region " << request.roi.x0 << "," << request.roi.y0 << " differs by "
                << test::maxDifference(*results[0].image, *results[1].image, all);
        }
}

// OpenCL reads differently (nearest, transparent outside): tiles and the CPU only.
int const conformance = test::addConformance({"ripple",
                                              {{"defaults", {}},
                                               {"twistAmbient", {{"perheight", Value(40.0f)}, {"ambient", Value(50.0f)}, {"radius", Value(400.0f)}}},
                                               {"screenFalloff", {{"applyMode", Value(5)}, {"falloff", Value(60.0f)}, {"inradius", Value(50.0f)}}},
                                               {"pinnedAlphaOnly", {{"pin", Value(1)}, {"range1", Value(300.0f)}, {"alphaOnly", Value(true)}}}},
                                              {{"input"}},
                                              1e-5,
                                              1e-5,
                                              {80, 56},
                                              false});

}  // namespace
}  // namespace fxx::ripple_test
