// Super LED through the service program: on the built-in frame on both engines, whole and in tiles
// that equal the whole frame on each engine.
//
// Every stage follows one rule on both engines, so the engines agree to float rounding: within
// 1e-3 of full scale (they stand 2e-4 to 3e-4 apart), half the parity bound, so that a stage whose
// rounding builds up along a line (the closing blur of the working resolution once did: 2e-3)
// shows here. The LED stage alone (no key light, flicker or prism) is one of the settings.
#include <gtest/gtest.h>

#include "tests/support/ChartService.h"

namespace fxx::superLED_service_ocl_test {
namespace {

using LedService = test::ChartServiceTest;

double const kEngines = 1e-3;

TEST_F(LedService, TestCardAndTilesOnBothEngines) {
    std::vector<test::ChartSetting> const settings = {
        {"defaults", "superLED", {}, nullptr, kEngines, 0.0},
        {"ledStageAlone", "superLED", {"keyLight.enable=0", "flicker.enable=0", "prismBlur.enable=0"}, nullptr, kEngines, 0.0},
        {"columnsDeadBlinkingGlowUnder", "superLED",
         {"superLED.stagger=2", "superLED.deadLeds=50", "flicker.blinkLEDs=60", "filmGlow.enable=1", "filmGlow.glowUnderLED=50"},
         nullptr, kEngines, 0.0},
        {"glitch", "superLED", {"videoGlitch.lineShift=1", "videoGlitch.glitchIntensity=90", "videoGlitch.minimumIntensity=100"},
         nullptr, kEngines, 0.0},
        {"gradientFadeMap", "superLED", {"superLED.fadeMap.enable=1", "superLED.fadeMap.srctype=1"}, nullptr, kEngines, 0.0},
    };
    expectTestCardAndTilesOnBothEngines(settings);
}

}  // namespace
}  // namespace fxx::superLED_service_ocl_test
