// The Light Flicker through the whole host road: the service program renders it on an image file
// and on its built-in frame, on the CPU and with OpenCL, whole and in tiles, into float EXR files;
// OpenCL against the CPU, tiles against the whole frame.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/ChartService.h"

namespace fxx::lightFlicker_service_ocl_test {
namespace {

using LightFlickerService = test::ChartServiceTest;

std::vector<test::ChartSetting> settings() {
    auto setting = [](char const* name, std::vector<std::string> sets) {
        test::ChartSetting c{name, "lightFlicker", std::move(sets), nullptr};
        c.tiles = 1e-5;
        return c;
    };
    return {setting("defaults", {"flicker.amount=70", "flicker.speed=150"}),
            setting("prism and correction", {"flicker.amount=40", "prism.enable=1", "prism.amount=200", "colorCorrect.enable=1",
                                             "colorCorrect.hue=60"}),
            setting("curve", {"flicker.curveView=1", "prism.enable=1"})};
}

TEST_F(LightFlickerService, ImageFileOnBothEngines) { expectImageFileOnBothEngines(settings(), 1.0); }

TEST_F(LightFlickerService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(settings()); }

}  // namespace
}  // namespace fxx::lightFlicker_service_ocl_test
