// Beauty Studio through the whole host road: the service program, driven by its headless host
// from the command line, renders it on an image file and on its built-in frame, on the CPU and with
// OpenCL, whole and in tiles. What it computes is checked against its children run by hand in
// beautyStudio_test.cpp; here the engines and the tilings agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::colourEffects3_service_ocl_test {
namespace {

using BeautyService = test::ChartServiceTest;

// The guided filter's box means (2e-5 of full scale per band, several bands summed with weights up
// to 1.5), the key's softness and the glow's blur differ between the engines in their last bits.
constexpr double kBeautyEngines = 1e-3;
// The blurs' recursions and the box sums forget where a tile's lines began to float precision.
constexpr double kBeautyTiles = 1e-5;

std::vector<test::ChartSetting> const kSettings = {
    // The chart is 64 lines high: radii in the filter's 1080-line units this large reach pixels.
    {"beautyStudio", "beautyStudio", {"radiusScale=300"}, nullptr, kBeautyEngines, kBeautyTiles},
    {"beautyStudioStages", "beautyStudio",
     {"radiusScale=200", "detailLevels=5", "matte.choke=2", "matte.blur=3", "matte.invert=1", "color.enable=1",
      "color.master.saturation=40", "glow.enable=1", "glow.useMatte=1", "glow.blur=10", "glow.blendMode=Add"},
     nullptr, kBeautyEngines, kBeautyTiles},
};

TEST_F(BeautyService, ImageFileOnBothEngines) { expectImageFileOnBothEngines(kSettings, 0); }

TEST_F(BeautyService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(kSettings); }

}  // namespace
}  // namespace fxx::colourEffects3_service_ocl_test
