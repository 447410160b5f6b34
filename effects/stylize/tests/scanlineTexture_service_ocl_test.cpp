// Scanline and Mosaic through the service program: on an image file and on the built-in frame, on
// both engines, whole and in tiles that equal the whole frame on each engine. On opaque input,
// outside the apply mode "None" and without noise, Scanline's engines agree within 1e-4 (float
// rounding of the mapping and of the children's own engines); Mosaic's within 1e-4 (its blur and
// placement on each engine).
#include <gtest/gtest.h>

#include "tests/support/ChartService.h"

namespace fxx::scanlineTexture_service_ocl_test {
namespace {

using StylizeService = test::ChartServiceTest;

std::vector<test::ChartSetting> const kSettings = {
    {"scanline", "scanlineTexture", {}, nullptr, 1e-4, 0.0},
    {"scanlineTurnedSoftRolled", "scanlineTexture", {"angle=30", "softness=85", "rollR=40", "applymode=4"}, nullptr, 1e-4, 0.0},
    {"mosaic", "mosaic", {}, nullptr, 1e-4, 0.0},
    {"mosaicScrambled", "mosaic", {"scramble=60"}, nullptr, 1e-4, 0.0},
};

TEST_F(StylizeService, FileOnBothEngines) { expectImageFileOnBothEngines(kSettings, 0); }

TEST_F(StylizeService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(kSettings); }

}  // namespace
}  // namespace fxx::scanlineTexture_service_ocl_test
