// The Two Strip, Three Strip, Cross Processing, Day for Night and Orbs through the whole host road:
// the service program renders each on an image file and on its built-in frame, on the CPU and
// with OpenCL, whole and in tiles, into float EXR files; per-pixel settings against their
// definition on the decoded (opaque) input, OpenCL against the CPU, tiles against the whole frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "image/OclEngine.h"
#include "tests/support/ChartService.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::filmStyleChain_service_ocl_test {
namespace {

using FilmStyleChainService = test::ChartServiceTest;

// The strips with no smoothing (the channel blur leaves the records as they are), neutral
// correction, in double precision.
test::ChartSetting strips(char const* name, bool three, std::vector<std::string> sets, double opacity, std::array<double, 3> i) {
    sets.insert(sets.end(), {"red.smooth=0", "green.smooth=0", "blue.smooth=0", "cc.blue=0"});
    auto record = [](double v, double u1, double u2, double k) {
        if (v > 1) return v;
        double const d = 1 - (v - (u1 + u2) / 2);
        return d < k ? 0.0 : (d - k) / (1 - k);
    };
    auto rule = [=](Pixel const& p) {
        double const rr = record(p.r, p.g, p.b, i[0]), rg = record(p.g, p.r, p.b, i[1]), rb = record(p.b, p.r, p.g, i[2]);
        double const r = p.r * rg * rb, g = p.g * rr * rb, b = three ? p.b * rr * rg : g, t = opacity / 100;
        return Pixel{float(t * r + (1 - t) * p.r), float(t * g + (1 - t) * p.g), float(t * b + (1 - t) * p.b), p.a};
    };
    test::ChartSetting c{name, three ? "threeStrip" : "twoStrip", std::move(sets), rule};
    c.tiles = 1e-5;
    return c;
}

// Empty curves under responses: powers of t through the 64-entry tables.
test::ChartSetting powers(char const* name, std::vector<std::string> sets, double rgb, std::array<double, 3> rgbResponses,
                          double amount) {
    auto rule = [=](Pixel const& p) {
        double const a = amount / 100;
        float o[3];
        float const in[3] = {p.r, p.g, p.b};
        for (int c = 0; c < 3; ++c) {
            auto entry = [&](int k) { return a * std::pow(std::pow(k / 63.0, 1 - rgb / 200), 1 - rgbResponses[c] / 200) + (1 - a) * k / 63.0; };
            double const u = 63 * double(in[c]);
            int const k = std::min(int(u), 63);
            o[c] = float(k == 63 ? entry(63) : entry(k) + (entry(k + 1) - entry(k)) * (u - k));
        }
        return Pixel{o[0], o[1], o[2], p.a};
    };
    test::ChartSetting c{name, "curves", std::move(sets), rule};
    c.tiles = 1e-6;
    return c;
}

std::vector<test::ChartSetting> perPixel() {
    return {strips("two strip", false, {}, 100, {0, 0, 0}),
            strips("three strip cut", true, {"red.intensity=40", "green.intensity=90", "blue.intensity=15", "opacity=70"}, 70,
                   {0.4, 0.9, 0.15}),
            strips("two strip half", false, {"green.intensity=25", "opacity=50"}, 50, {0, 0.25, 0}),
            powers("curves brighter", {"response.rgb=100"}, 100, {0, 0, 0}, 100),
            powers("curves mixed", {"response.rgb=-100", "response.g=60", "amount=40"}, -100, {0, 60, 0}, 40)};
}

std::vector<test::ChartSetting> composed() {
    std::vector<test::ChartSetting> s = perPixel();
    auto add = [&](char const* name, char const* effect, std::vector<std::string> sets, double engines = 1e-5) {
        test::ChartSetting c{name, effect, std::move(sets), nullptr};
        c.tiles = 1e-5;
        c.engines = engines;
        s.push_back(c);
    };
    add("two strip smoothed", "twoStrip", {"red.smooth=20", "blue.smooth=8", "red.intensity=30"});
    add("three strip defaults", "threeStrip", {});
    add("curves spline", "curves", {"curves=a[0.0000,0.0000 30.0000,45.0000 100.0000,100.0000] b[0.0000,20.0000 100.0000,80.0000]",
                                    "response.b=50"});
    add("day for night", "dayForNight", {});
    add("day for night user", "dayForNight", {"blur=20", "opacity=80", "moonlight.opacity=60", "cc.hue=30"});
    // The orbs' engines differ where an orb's faint edge lies between their two thresholds (ops/generator/orbs.cpp).
    add("orbs", "orbsPlus", {"orbs.intensity=60"}, 2.5e-3);
    add("orbs prism cc", "orbsPlus", {"prism.enable=1", "prism.amount=150", "colorCorrect.enable=1", "colorCorrect.saturation=-40"},
        2.5e-3);
    return s;
}

TEST_F(FilmStyleChainService, ImageFileOnBothEngines) { expectImageFileOnBothEngines(perPixel(), 2e-5); }

TEST_F(FilmStyleChainService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(composed()); }

// Malformed curve text on the command line fails with the set's message, from the parser or, for
// points that do not rise, from the render.
TEST_F(FilmStyleChainService, MalformedCurvesFailWithTheirLine) {
    struct Case {
        char const* text;
        char const* message;
    };
    for (Case const& c : {Case{"curves=a[0,0 50", "Curves: expected ']'"}, Case{"curves=z[0,0]", "Curves: unknown curve type"},
                          Case{"curves=r[60,10 20,90]", "Curves: points do not rise in x"}}) {
        auto const [output, status] =
            hosttest::serviceSession().render({"--render", "curves", "--set", c.text, "--depth", "float", "-o", file("bad.exr")});
        EXPECT_NE(status, 0) << c.text;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}

TEST(FilmStyleChainOcl, TheirKernelsExist) {
    Engine& engine = test::openclEngine();
    for (char const* k : {"lorrik.stripPrep", "lorrik.twoStrip", "lorrik.threeStrip", "color.curves"})
        EXPECT_TRUE(OclEngine::requireKernel(engine, ID(k), "test")) << k;
}

}  // namespace
}  // namespace fxx::filmStyleChain_service_ocl_test
