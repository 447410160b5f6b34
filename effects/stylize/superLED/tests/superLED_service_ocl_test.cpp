// Super LED through the service program: on the built-in frame on both engines, whole and in tiles
// that equal the whole frame on each engine.
//
// The engines agree where the effect's passes follow one rule. Where they follow rules of their own
// (superLED.h), the frames differ at those pixels, by the tolerances below: the masked sample leaves
// the shape texture's transparent texels out on OpenCL, which changes the coverage next to the
// texture's border, at the LEDs' rims (1e-2 of full scale for round LEDs); the others are named at
// their settings. The square's centre (half a texel apart) and the polygon's filtering start
// (raised to 0 on the CPU only) move whole rims, so those shapes are checked per engine against
// their own rules (superLED_test.cpp, superLED_ocl_test.cpp), not against each other.
#include <gtest/gtest.h>

#include "tests/support/ChartService.h"

namespace fxx::superLED_service_ocl_test {
namespace {

using LedService = test::ChartServiceTest;

TEST_F(LedService, TestCardAndTilesOnBothEngines) {
    std::vector<test::ChartSetting> const settings = {
        {"defaults", "superLED", {}, nullptr, 1e-2, 0.0},
        {"columnsDeadBlinkingGlowUnder", "superLED",
         {"superLED.stagger=2", "superLED.deadLeds=50", "flicker.blinkLEDs=60", "filmGlow.enable=1", "filmGlow.glowUnderLED=50"},
         nullptr, 1e-2, 0.0},
        // Over glitched (partly transparent) cells the band edges weigh by the picture's alpha on
        // the CPU, by the gap's share on OpenCL.
        {"glitch", "superLED", {"videoGlitch.lineShift=1", "videoGlitch.glitchIntensity=90", "videoGlitch.minimumIntensity=100"},
         nullptr, 4e-2, 0.0},
        // The fade map: Catmull-Rom on the CPU, the tent on OpenCL.
        {"gradientFadeMap", "superLED", {"superLED.fadeMap.enable=1", "superLED.fadeMap.srctype=1"}, nullptr, 1e-1, 0.0},
    };
    expectTestCardAndTilesOnBothEngines(settings);
}

}  // namespace
}  // namespace fxx::superLED_service_ocl_test
