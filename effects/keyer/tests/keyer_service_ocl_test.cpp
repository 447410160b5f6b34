// The spill remover and the linear colour key through the service program: on an image file on both
// engines (the per-pixel settings against their definitions), and on the built-in frame whole and
// in tiles on each engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/keyer/ColorMatching.h"
#include "tests/support/ChartService.h"

namespace fxx::keyer_service_ocl_test {
namespace {

using KeyerService = test::ChartServiceTest;

// The channel limit on an opaque pixel in double precision: channel s capped by mix(E, D, bias).
Pixel channelLimit(Pixel const& p, int s, int d, int e, double bias, double amount) {
    double c[3] = {p.r, p.g, p.b};
    double D = c[d], E = c[e];
    if (D < E) std::swap(D, E);
    double const limit = E + (D - E) * bias;
    c[s] = c[s] + (std::min(c[s], limit) - c[s]) * amount;
    return Pixel{float(c[0]), float(c[1]), float(c[2]), p.a};
}

// The classic method on an opaque pixel (nothing to unmix): the dominant channel capped.
Pixel classic(Pixel const& p, int k0, int k1, int k2, double ratio, double toneMix, double toneRange) {
    double u[3] = {p.r, p.g, p.b};
    double const top = u[k0], c2 = u[k1], c1 = u[k2];
    u[k0] = std::min(top, (1 - toneMix) * std::min(c1, c2) + ratio * c1 + toneMix * std::max(c1 - c2, 0.0) +
                              toneRange * std::max(c2 - c1, 0.0));
    return Pixel{float(u[0]), float(u[1]), float(u[2]), 1};
}

// The colour key's alpha on an opaque pixel, premultiplied as the files come back.
Pixel keyed(Pixel const& p, keyer::KeySetup const& k) {
    float const a = keyer::keyedAlpha(k, 1.0f, keyer::keyValue(k, p));
    return Pixel{p.r * a, p.g * a, p.b * a, a};
}

keyer::KeySetup const kHsl =
    keyer::KeySetup::make(keyer::Matching::HSL, 40, 20, Pixel{0.3f, 0.6f, 0.4f, 1}, 0, 0, 0, false);
keyer::KeySetup const kChroma =
    keyer::KeySetup::make(keyer::Matching::Chroma, 50, 25, Pixel{0.7f, 0.3f, 0.2f, 1}, 0, 0, 0, false);

std::vector<test::ChartSetting> const kPerPixel = {
    {"spillGreen", "spillRemover", {}, [](Pixel const& p) { return channelLimit(p, 1, 0, 2, 0.5, 1); }},
    {"spillBlue", "spillRemover", {"screenType=Blue", "bias=30", "amount=70"},
     [](Pixel const& p) { return channelLimit(p, 2, 1, 0, 0.3, 0.7); }},
    {"spillClassic", "spillRemover", {"removalMethod=Classic Solstice", "backgroundColor=0.1,0.8,0.3", "toneRange=200"},
     [](Pixel const& p) { return classic(p, 1, 0, 2, 0.5, 0.5, 1.0); }},
    {"keyHsl", "linearColorKey", {"keyColor=0.3,0.6,0.4", "similarity=40", "softness=20"},
     [](Pixel const& p) { return keyed(p, kHsl); }},
    {"keyChromaMatte", "linearColorKey",
     {"colorMatching=Chroma", "keyColor=0.7,0.3,0.2", "similarity=50", "softness=25", "output=Matte"},
     [](Pixel const& p) {
         float const a = keyer::keyValue(kChroma, p);
         return Pixel{a, a, a, 1};
     }},
};

TEST_F(KeyerService, ImageFileFollowsTheDefinitionsOnBothEngines) { expectImageFileOnBothEngines(kPerPixel, 2e-5); }

// The default softness (2) makes the key's ramp steep enough that the device's relaxed maths show
// at some 1e-5 of alpha.
std::vector<test::ChartSetting> const kSettings = {
    {"spill", "spillRemover", {"removalMethod=Classic Solstice", "amount=60"}, nullptr},
    {"keyDefaults", "linearColorKey", {}, nullptr, 5e-5},
    {"keyOvalPost", "linearColorKey",
     {"keyColor=0.8,0.1,0.1", "similarity=45", "softness=15", "region=Outside Oval", "topLeft=-0.3,-0.2", "postBlur=5",
      "gamma=1.5", "alphaOffset=-5", "choke=0.5"},
     nullptr, 5e-5, 1e-6},
    {"keyGelInvert", "linearColorKey", {"keyColor=0.2,0.2,0.8", "similarity=50", "softness=20", "output=Gel Invert"},
     nullptr},
};

TEST_F(KeyerService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(kSettings); }

}  // namespace
}  // namespace fxx::keyer_service_ocl_test
