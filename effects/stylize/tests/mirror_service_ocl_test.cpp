// The Mirror effect through the service program: on an image file and on the built-in frame, on
// both engines (they agree), whole and in tiles that equal the whole frame.
#include <gtest/gtest.h>

#include "tests/support/ChartService.h"

namespace fxx::mirror_service_ocl_test {
namespace {

using MirrorService = test::ChartServiceTest;

std::vector<test::ChartSetting> const kSettings = {
    {"tilted", "mirror", {"angle=30", "centerXY=0.1,-0.05"}, nullptr, 1e-5, 0.0},
    {"tiledBeyond", "mirror", {"angle=-120", "centerXY=-0.3,0.2", "edgeMode=1"}, nullptr, 1e-5, 0.0},
    {"reflectOnly", "mirror", {"angle=200", "centerXY=0.2,0", "edgeMode=2", "mirrorOnly=1"}, nullptr, 1e-5, 0.0},
};

TEST_F(MirrorService, FileOnBothEngines) { expectImageFileOnBothEngines(kSettings, 0); }

TEST_F(MirrorService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(kSettings); }

}  // namespace
}  // namespace fxx::mirror_service_ocl_test
