// The spill remover and the linear colour key through the service program: on an image file on both
// engines (the per-pixel settings against their definitions), and on the built-in frame whole and
// in tiles on each engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "effects/keyer/ColorMatching.h"
#include "effects/keyer/tests/KeyerTesting.h"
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

// A subject's darks before a green backing keep their alpha in HSL and Chroma matching: neutral
// darks are a saturated key colour's opposite in saturation, however dark. The backing and its
// shadow key out. Each pixel's alpha as its definition gives it, on both engines.
TEST_F(KeyerService, NeutralDarksStayBeforeASaturatedKeyColour) {
    struct Swatch {
        char const* what;
        std::uint8_t r, g, b;
    } const swatches[] = {{"backing", 26, 204, 51},    {"backing in shadow", 8, 61, 15}, {"black", 0, 0, 0},
                          {"dark grey", 20, 20, 20},   {"grey", 35, 35, 35},            {"dark brown", 39, 28, 22},
                          {"dark slate", 25, 30, 38},  {"skin", 200, 150, 120},          {"white", 255, 255, 255}};
    int const n = int(std::size(swatches));
    Image::Descriptor const d{Size{n, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, Box(0, 0, n, 1)};
    boost::intrusive_ptr<Image> const picture(new Image(d));
    for (int i = 0; i < n; ++i) {
        float* p = reinterpret_cast<float*>(picture->pixel(i, 0));
        p[0] = swatches[i].r / 255.0f, p[1] = swatches[i].g / 255.0f, p[2] = swatches[i].b / 255.0f, p[3] = 1;
    }
    std::string const input = file("swatches.png");
    ASSERT_TRUE(ImageFile::save(picture, String(input), "PNG", 100));
    Pixel const key{26 / 255.0f, 204 / 255.0f, 51 / 255.0f, 1};
    double const T = 0.30 * 0.8125, S = 0.02;  // similarity 30, softness 2
    auto ramp = [](double d, double t0, double t, double s) { return d < t0 ? 0.0 : d < t ? std::min(1.0, (d - t0) / s) : 1.0; };
    // The distance of the mode's factors (scale 2.5 in both modes).
    auto distance = [&](Pixel const& p, double fh, double fs, double fl) {
        keyer_testing::HslTerms const t = keyer_testing::hslTerms(p, key);
        return 2.5 * (fh * t.hue + fs * t.saturation + fl * t.light) * 0.33333;
    };
    struct Mode {
        char const* name;
        std::function<double(Pixel const&)> alpha;
    } const modes[] = {
        {"HSL", [&](Pixel const& p) { return ramp(distance(p, 1 / 90.0, 1, 1), 2 * T - 2 * S, 2 * T, 2 * S); }},
        {"Chroma", [&](Pixel const& p) { return ramp(distance(p, 1.5 / 180, 1.5, 0.05), T - S, T, S); }},
    };
    for (Mode const& m : modes)
        for (char const* engine : {"cpu", "opencl"}) {
            SCOPED_TRACE(::testing::Message() << m.name << ", " << engine);
            boost::intrusive_ptr<Image> const out =
                render({"--render", "linearColorKey", "-i", input, "--set", std::string("colorMatching=") + m.name, "--set",
                        "keyColor=" + std::to_string(key.r) + "," + std::to_string(key.g) + "," + std::to_string(key.b),
                        "--set", "similarity=30", "--engine", engine});
            ASSERT_TRUE(out);
            for (int i = 0; i < n; ++i) {
                Pixel const p{swatches[i].r / 255.0f, swatches[i].g / 255.0f, swatches[i].b / 255.0f, 1};
                float const got = reinterpret_cast<float const*>(out->pixel(i, 0))[3];
                EXPECT_NEAR(got, m.alpha(p), 1e-3) << swatches[i].what;
            }
            // The darks kept whole, the backing and its shadow keyed out.
            for (int i : {2, 3, 4, 5, 6}) EXPECT_EQ(reinterpret_cast<float const*>(out->pixel(i, 0))[3], 1.0f) << swatches[i].what;
            for (int i : {0, 1}) EXPECT_EQ(reinterpret_cast<float const*>(out->pixel(i, 0))[3], 0.0f) << swatches[i].what;
        }
}

}  // namespace
}  // namespace fxx::keyer_service_ocl_test
