// The Looks through the whole host road: the service program renders it on an image file and on
// its built-in frame, on the CPU and with OpenCL, whole and in tiles, into float EXR files. At its
// defaults every stage leaves the frame as it is; a white flash at 100 % "Normal" makes every
// colour 1; every other setting's engines and tilings agree. The flash's kernel exists in the
// program "specialEffects".
#include <gtest/gtest.h>

#include <vector>

#include "core/Exception.h"
#include "image/OclEngine.h"
#include "tests/support/ChartService.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::looks_service_ocl_test {
namespace {

using LooksService = test::ChartServiceTest;

constexpr char kLooks[] = "looks";

std::vector<test::ChartSetting> settings() {
    std::vector<test::ChartSetting> v = {
        {"defaults", kLooks, {}, [](Pixel const& p) { return p; }},
        {"whiteFlash", kLooks, {"flash.amount=100"}, [](Pixel const& p) { return Pixel{1, 1, 1, p.a}; }},
        {"everyStage",
         kLooks,
         {"cc.bw=Orange", "cc.saturation=30", "diffusion.amount=60", "diffusion.blur=10", "colorGrad.opacity=70",
          "gel.opacity=40", "gel.preset=12", "bleach.amount=80", "cp.amount=45", "flash.amount=35", "flash.blend=Screen",
          "overexpose.amount=30", "grain.enable=true", "grain.amount=150", "pcc.contrast=15"},
         nullptr},
        {"addFlash", kLooks, {"flash.amount=50", "flash.blend=Add", "flash.color=1,0,0", "bleach.amount=50"}, nullptr},
    };
    for (test::ChartSetting& s : v) s.tiles = 1e-5;
    return v;
}

TEST_F(LooksService, ImageFileOnBothEngines) { expectImageFileOnBothEngines(settings(), 2e-6); }

TEST_F(LooksService, TestCardAndTilesOnBothEngines) { expectTestCardAndTilesOnBothEngines(settings()); }

TEST(LooksOcl, TheFlashKernelExists) {
    Engine& engine = test::openclEngine();
    EXPECT_TRUE(OclEngine::requireKernel(engine, ID("specialEffects.flash"), "test"));
    EXPECT_THROW(OclEngine::requireKernel(engine, ID("specialEffects.flashing"), "test"), ocl::Exception);
}

}  // namespace
}  // namespace fxx::looks_service_ocl_test
