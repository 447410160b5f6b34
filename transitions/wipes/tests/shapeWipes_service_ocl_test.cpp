// The Radial, Vignette and Rectangular Wipes through the service program: two PNG files over five
// frames without softness, on the CPU and with OpenCL: the first file is the outgoing picture, the
// last the incoming one, the middle mixes both; the engines agree but for a step.
#include "transitions/framework/tests/ServiceRun.h"

namespace fxx::shapeWipes_service_ocl_test {
namespace {

bool const privateFolders = test::privateUserFolders();

TEST(ShapeWipesService, WipeTwoFilesAcrossTheFrames) {
    test::TempDir const dir;
    int const w = 40, h = 22;
    test::Rgb const a = test::pattern(w, h, 2), b = test::pattern(w, h, 9);
    for (char const* effect : {"radialWipe", "vignetteWipe", "rectangularWipe"}) {
        SCOPED_TRACE(effect);
        ASSERT_TRUE(test::serviceRenders(effect));
        // Square corners, so that the rectangle reaches the frame's corners at the end.
        std::vector<std::string> const settings = std::string(effect) == "rectangularWipe"
                                                      ? std::vector<std::string>{"blur=0", "roundness=0"}
                                                      : std::vector<std::string>{"blur=0"};
        std::vector<test::Rgb> const cpu = test::renderTransition(dir, effect, a, b, 5, "cpu", settings);
        ASSERT_EQ(cpu.size(), 5u);
        EXPECT_EQ(test::maxSteps(cpu[0], a), 0);
        EXPECT_EQ(test::maxSteps(cpu[4], b), 0);
        EXPECT_GT(test::maxSteps(cpu[2], a), 10);
        EXPECT_GT(test::maxSteps(cpu[2], b), 10);
        std::vector<test::Rgb> const ocl = test::renderTransition(dir, effect, a, b, 5, "opencl", settings);
        ASSERT_EQ(ocl.size(), 5u);
        for (std::size_t f = 0; f < 5; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), 1) << f;
    }
}

}  // namespace
}  // namespace fxx::shapeWipes_service_ocl_test
