// Grade with its tonal ranges, High Contrast, Fluorescent, Develop and Low Contrast through the
// whole host road: the service program, driven by its headless host from the command line, renders
// them on an image file and on its built-in frame, on the CPU and with OpenCL, whole and in tiles.
// The per-pixel effects are checked against their definitions in double precision on the decoded
// input; the engines and the tilings against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/color/tests/DevelopReference.h"
#include "ops/colour/tests/CorrectorReference.h"
#include "tests/support/ChartService.h"

namespace fxx::contrastEffects_service_ocl_test {
namespace {

using ContrastService = test::ChartServiceTest;

std::vector<std::string> setsOf(test::Settings const& v) {
    std::vector<std::string> sets;
    for (auto const& [id, x] : v) sets.push_back(id + "=" + std::to_string(x));
    return sets;
}

test::Settings const kGrade{{"gamma", 20},   {"saturation", 25}, {"sGamma", -40},     {"sHue", 30},
                            {"sPos", 10},    {"mSaturation", 60}, {"mContrast", 30},  {"mRange", 55},
                            {"hGamma", 50},  {"hTemperature", 60}, {"hBrightness", -20}, {"tintAmount", 10}};
// Colour stays within [0, 1] where the HLS step runs (above 1 its saturation has a pole, near which
// the engines' last bits part); the exposure and white balance go without it.
test::Settings const kDevelop{{"blacks", 20}, {"contrast", -20}, {"vibrance", 60}, {"saturation", -25}, {"fill", 10}, {"recovery", 50}};
test::Settings const kDevelopExposure{{"temperature", 30}, {"tint", -20}, {"exposure", 0.5}, {"contrast", 40}, {"recovery", 70}};
test::Settings const kDevelopGamma{{"gamma", 2.2}, {"brightness", -20}, {"tint", 40}};

// High contrast's rule on the file's colours (all within [0, 1]).
Pixel highContrast(Pixel const& p, double contrast, double amount) {
    double const g = contrast / 20 + 1, a = amount / 100;
    auto one = [&](double x) { return float(x * (1 - a) + std::pow(x, g) * a); };
    return Pixel{one(p.r), one(p.g), one(p.b), p.a};
}

std::vector<test::ChartSetting> const kPerPixel = {
    {"grade", "colorCorrect", setsOf(kGrade), [](Pixel const& p) { return test::correctorReference(p, kGrade); }},
    {"highContrast", "highContrast", {}, [](Pixel const& p) { return highContrast(p, 10, 100); }},
    {"highContrastHalf", "highContrast", {"contrast=100", "amount=50"}, [](Pixel const& p) { return highContrast(p, 100, 50); }},
    {"fluorescent", "fluorescent", {"temperature=20"},
     [](Pixel const& p) { return Pixel{p.r * 1.2f, float((p.g - 0.2) * 1.2), float((p.b + 0.2) * 1.2), p.a}; }},
    {"develop", "develop", setsOf(kDevelop), [](Pixel const& p) { return test::developReference(p, kDevelop); }},
    {"developExposure", "develop", setsOf(kDevelopExposure), [](Pixel const& p) { return test::developReference(p, kDevelopExposure); }},
    // The kernel's power is the device's fast one.
    {"developGamma", "develop", setsOf(kDevelopGamma), [](Pixel const& p) { return test::developReference(p, kDevelopGamma); },
     5e-5},
};

TEST_F(ContrastService, ImageFileFollowsTheDefinitionsOnBothEngines) { expectImageFileOnBothEngines(kPerPixel, 2e-5); }

std::vector<test::ChartSetting> const kSettings = {
    {"grade", "colorCorrect", setsOf(kGrade), nullptr},
    {"highContrast", "highContrast", {"contrast=40"}, nullptr},
    {"fluorescent", "fluorescent", {"temperature=12"}, nullptr},
    {"develop", "develop", setsOf(kDevelop), nullptr},
    {"lowContrast", "lowContrast", {}, nullptr},
    // The blurs' recursions forget where a tile's lines began to float precision.
    {"lowContrastBright", "lowContrast", {"light.brightness=300", "light.spread=60", "position=70", "blur=10"}, nullptr,
     1e-5, 1e-6},
};

TEST_F(ContrastService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(kSettings); }

}  // namespace
}  // namespace fxx::contrastEffects_service_ocl_test
