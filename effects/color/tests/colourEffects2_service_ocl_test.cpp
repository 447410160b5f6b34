// F-Stop, Selective Saturation, Shadows/Highlights, Haze, Enhancing, Polarizer, Kelvin, DeBand, DeBlock and
// Magic Sharp through the whole host road: the service program, driven by its headless host from
// the command line, renders each on an image file and on its built-in frame, on the CPU and with
// OpenCL, whole and in tiles. What each computes is checked against its children run by hand or
// its definition in the effects' own tests; here the engines and the tilings agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::colourEffects2_service_ocl_test {
namespace {

using ToneService = test::ChartServiceTest;

// The solver's transforms and the guided filter's box means differ between the engines in their
// last bits; tiles of the picture's solve lie on the frame's grid and equal the whole frame.
constexpr double kSolver = 1e-4;
// The blurs' recursions forget where a tile's lines began to float precision.
constexpr double kBlurTiles = 1e-6;
// The guided filter's box sums start where a tile's rows begin (float rounding), and its engines
// agree to 2e-5 of full scale: the sharpening multiplies both by up to k s = 2.
constexpr double kSharpTiles = 2e-6;
constexpr double kSharpEngines = 2e-4;

std::vector<test::ChartSetting> const kSettings = {
    {"fstop", "fstop", {}, nullptr},
    // pow and exp2 of the two engines
    {"fstopGraded", "fstop", {"master.red=1", "shadows.blue=-2", "highlights.green=1.5", "midtones.pos=40"}, nullptr, 1e-4},
    {"selectiveSaturation", "selectiveSaturation", {}, nullptr},
    {"selectiveSaturationBands", "selectiveSaturation",
     {"shadows.saturation=-60", "midtones.saturation=40", "midtones.position=40", "highlights.saturation=80", "highlights.range=30"},
     nullptr},
    {"shadowsHighlights", "shadowsHighlights", {}, nullptr},
    {"shadowsHighlightsStrong", "shadowsHighlights", {"shadows.gamma=80", "highlights.gamma=60", "shadows.range=50"}, nullptr},
    {"haze", "haze", {}, nullptr},
    {"hazeWarm", "haze", {"haze=50", "temperature=20"}, nullptr},
    {"enhancing", "enhancing", {}, nullptr},
    {"enhancingGreen", "enhancing", {"amount=80", "color=0.2,0.9,0.3", "range=60", "blur=10"}, nullptr, 1e-5, kBlurTiles},
    {"polarizer", "polarizer", {}, nullptr},
    {"polarizerGraded", "polarizer", {"grad.enable=1", "matte.blur=5", "matte.range=50", "warming.opacity=30", "cc.contrast=20"},
     nullptr, 1e-5, kBlurTiles},
    {"kelvin", "kelvin", {"sourceKelvin=5600"}, nullptr},
    {"kelvinGraded", "kelvin", {"destKelvin=5600", "grad.enable=1", "opacity=70"}, nullptr},
    {"deband", "deband", {}, nullptr, kSolver},
    {"debandStrong", "deband", {"strength=40"}, nullptr, kSolver},
    {"deblock", "deblock", {}, nullptr, kSolver},
    // The chart is 64 lines high: radii in pixels of a 1080-line frame this large reach a pixel.
    {"magicSharp", "magicSharp", {"radius=10"}, nullptr, kSharpEngines, kSharpTiles},
    {"magicSharpBands", "magicSharp", {"enable2=1", "enable3=1", "sharpen3=50", "amount=100", "radius=8", "chroma=50"}, nullptr,
     kSharpEngines, kSharpTiles},
};

TEST_F(ToneService, ImageFileOnBothEngines) { expectImageFileOnBothEngines(kSettings, 0); }

TEST_F(ToneService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(kSettings); }

}  // namespace
}  // namespace fxx::colourEffects2_service_ocl_test
