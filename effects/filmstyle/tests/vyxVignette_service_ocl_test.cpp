// The Vignette through the whole host road: the service program, driven by its headless host from
// the command line, renders it on an image file and on its built-in frame, on the CPU and with
// OpenCL, whole and in tiles. Float EXR output; settings with a per-pixel definition (no strength:
// the frame itself; no shape: the colour everywhere) are checked against it on the decoded input,
// every setting's engines and tilings against each other within the tolerance it states.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/System.h"
#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "tests/support/ChartService.h"

namespace fxx::vyxVignette_service_ocl_test {
namespace {

using VignetteService = test::ChartServiceTest;

constexpr char kVignette[] = "vyxVignette";

std::vector<test::ChartSetting> settings() {
    // Tiles against the whole frame within 1e-5 throughout.
    std::vector<test::ChartSetting> v = {
        {"defaults", kVignette, {}, nullptr},
        {"gaussianMultiply", kVignette, {"blur=60,30", "applyMode=Multiply", "color=0.9,0.4,0.2", "opacity=70"}, nullptr},
        {"blurOnly", kVignette, {"blur=40", "opacity=0", "vignette.size=60", "vignette.roundness=30"}, nullptr},
        // The SLT blur's engines agree within 1e-4 (effects/blur/sltBlur.cpp).
        {"sltPyramid", kVignette, {"sltBlur=true", "blur=50,25", "vignette.pos=0.1,-0.1", "applyMode=Screen"}, nullptr, 1e-4},
        {"noStrength", kVignette, {"opacity=0"}, [](Pixel const& p) { return p; }},
        {"noShape", kVignette, {"vignette.size=0", "color=1,0,0", "opacity=100"}, [](Pixel const&) { return Pixel{1, 0, 0, 1}; }},
    };
    for (test::ChartSetting& s : v) s.tiles = 1e-5;
    return v;
}

TEST_F(VignetteService, ImageFileOnBothEngines) { expectImageFileOnBothEngines(settings(), 2e-6); }

TEST_F(VignetteService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(settings()); }

}  // namespace
}  // namespace fxx::vyxVignette_service_ocl_test
