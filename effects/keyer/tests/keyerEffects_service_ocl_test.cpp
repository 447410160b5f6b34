// The luma key, the two-way key and the edge cleaner through the service program: on an image file
// on both engines (the keys against their definitions), on the built-in frame whole and in tiles on
// each engine, and the edge cleaner with an unkeyed layer bound with --layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::keyerEffects_service_ocl_test {
namespace {

using KeyerEffectsService = test::ChartServiceTest;

// The keyed pixel of an opaque chart pixel as the files come back (premultiplied by the key).
Pixel premultiplied(Pixel const& p, double k) { return Pixel{float(p.r * k), float(p.g * k), float(p.b * k), float(k)}; }

// Key Out Darker at threshold 0.4 and softness 0.02 on the luma, nothing kept from 1 on.
double lumaDefaults(Pixel const& p) {
    double const v = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    if (v >= 1 - 1e-6) return 0;
    return std::clamp((v - 0.38) / 0.02, 0.0, 1.0);
}

// The two-way key with the key colour (0.8, 0.2, 0.3), similarity 0.4, softness 0.255 (10 %).
double twoWay(Pixel const& p) {
    double const d = std::min(1.0, (std::fabs(p.r - 0.8) + std::fabs(p.g - 0.2) + std::fabs(p.b - 0.3)) / 3);
    return std::clamp((d - (0.4 - 0.255)) / 0.255, 0.0, 1.0);
}

std::vector<test::ChartSetting> const kPerPixel = {
    {"lumaDefaults", "linearLumaKey", {}, [](Pixel const& p) { return premultiplied(p, lumaDefaults(p)); }, 5e-5},
    {"lumaRedBrighterMatte", "linearLumaKey",
     {"keyFrom=Red", "keyType=Key Out Brighter", "threshold=50", "softness=25", "output=Matte"},
     [](Pixel const& p) {
         float const k = p.r < 1 ? float(std::clamp((0.75 - p.r) / 0.25, 0.0, 1.0)) : 0.0f;
         return Pixel{k, k, k, 1};
     }},
    {"twoWay", "twoWayKey", {"keyColor=0.8,0.2,0.3", "similarity=40", "softness=10"},
     [](Pixel const& p) { return premultiplied(p, twoWay(p)); }},
};

TEST_F(KeyerEffectsService, ImageFileFollowsTheDefinitionsOnBothEngines) { expectImageFileOnBothEngines(kPerPixel, 5e-5); }

// The default softness of the luma key (a slope of 50) shows the device's rounding at some 1e-5;
// the edge cleaner's guided filter agrees across the engines within its own 2e-5 of full scale.
std::vector<test::ChartSetting> const kSettings = {
    {"lumaDefaults", "linearLumaKey", {}, nullptr, 5e-5},
    {"lumaSimilarOvalPost", "linearLumaKey",
     {"keyType=Key Out Similar", "threshold=50", "similarity=20", "softness=10", "region=Inside Oval", "topLeft=-0.3,-0.2",
      "postBlur=5", "gamma=1.5", "alphaOffset=-5", "choke=0.5"},
     nullptr, 5e-5, 1e-6},
    {"twoWayGel", "twoWayKey",
     {"keyColor=0.8,0.2,0.3", "keepColor=0.7,0.3,0.3", "similarity=40", "keepSimilarity=10", "softness=10",
      "output=Gel Invert", "region=Outside Rectangle", "topLeft=-0.2,-0.3", "outsideregion=Use Existing Alpha"},
     nullptr, 5e-5},
    {"cleanerDefaults", "edgeCleaner", {}, nullptr, 5e-5, 1e-6},
    {"cleanerContrastTemporal", "edgeCleaner", {"alphaContrast=80", "strength=70", "enableTemporal=1", "radius=20"},
     nullptr, 5e-5, 1e-6},
};

// White of partial alpha keys out on both engines, as white always does: the device's straightening
// once left it a float step below 1, where the key keeps it (darker greys of the same alphas stay).
TEST_F(KeyerEffectsService, WhiteOfPartialAlphaKeysOutOnBothEngines) {
    Box const frame(0, 0, 16, 4);
    boost::intrusive_ptr<Image> const picture(
        new Image(Image::Descriptor{Size{16, 4}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, frame}));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            float* p = reinterpret_cast<float*>(picture->pixel(x, y));
            float const v = y % 2 == 0 ? 1.0f : 0.6f;
            p[0] = p[1] = p[2] = v;
            p[3] = float(3 + 13 * x) / 255.0f;
        }
    std::string const input = file("white.png");
    ASSERT_TRUE(ImageFile::save(picture, String(input), "PNG", 100));
    for (char const* engine : {"cpu", "opencl"}) {
        boost::intrusive_ptr<Image> const out = render({"--render", "linearLumaKey", "-i", input, "--engine", engine});
        ASSERT_TRUE(out) << engine;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x) {
                float const a = reinterpret_cast<float const*>(out->pixel(x, y))[3];
                EXPECT_NEAR(a, y % 2 == 0 ? 0.0f : float(3 + 13 * x) / 255.0f, 1e-5) << engine << " " << x << "," << y;
            }
    }
}

TEST_F(KeyerEffectsService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(kSettings); }

// A luma-keyed picture cleaned with the chart as its unkeyed layer: the guide steers the filter,
// so the result differs from the one the keyed picture guides, and the engines agree.
TEST_F(KeyerEffectsService, TheUnkeyedLayerGuidesTheCleaner) {
    std::string const keyed = file("keyed.exr");
    ASSERT_TRUE(run({"--render", "linearLumaKey", "-i", *input_, "--set", "softness=30", "--depth", "float"}, keyed));
    boost::intrusive_ptr<Image> results[3];
    char const* const engines[3] = {"cpu", "opencl", "cpu"};
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> arguments = {"--render", "edgeCleaner", "-i", keyed, "--engine", engines[i], "--set", "radius=30"};
        if (i < 2) arguments.insert(arguments.end(), {"--layer", "unkeyed=" + *input_});
        results[i] = render(arguments);
        ASSERT_TRUE(results[i]) << i << "\n" << log();
    }
    EXPECT_LE(test::scaledDifference(*results[1], *results[0]), 5e-5);
    EXPECT_GT(test::scaledDifference(*results[2], *results[0]), 1e-3);
}

}  // namespace
}  // namespace fxx::keyerEffects_service_ocl_test
