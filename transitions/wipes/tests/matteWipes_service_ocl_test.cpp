// The Texture Wipe through the service program: two PNG files over five frames without the
// matte's blur, on the CPU and with OpenCL: the first file is the outgoing picture, the last the
// incoming one, the middle mixes both; the engines agree but for a step; the matte shown instead.
#include "transitions/framework/tests/ServiceRun.h"

namespace fxx {
namespace {

bool const privateFolders = test::privateUserFolders();

TEST(MatteWipesService, TextureWipeTwoFilesAcrossTheFrames) {
    test::TempDir const dir;
    int const w = 40, h = 22;
    test::Rgb const a = test::pattern(w, h, 2), b = test::pattern(w, h, 9);
    ASSERT_TRUE(test::serviceRenders("textureWipe"));
    std::vector<std::string> const settings{"matte.blur=0", "matte.channel=Red"};
    std::vector<test::Rgb> const cpu = test::renderTransition(dir, "textureWipe", a, b, 5, "cpu", settings);
    ASSERT_EQ(cpu.size(), 5u);
    EXPECT_EQ(test::maxSteps(cpu[0], a), 0);
    EXPECT_EQ(test::maxSteps(cpu[4], b), 0);
    EXPECT_GT(test::maxSteps(cpu[2], a), 10);
    EXPECT_GT(test::maxSteps(cpu[2], b), 10);
    std::vector<test::Rgb> const ocl = test::renderTransition(dir, "textureWipe", a, b, 5, "opencl", settings);
    ASSERT_EQ(ocl.size(), 5u);
    for (std::size_t f = 0; f < 5; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), 1) << f;

    // The matte itself: grey, full where the outgoing picture still shows at the start.
    std::vector<test::Rgb> const matte =
        test::renderTransition(dir, "textureWipe", a, b, 3, "cpu", {"matte.blur=0", "matte.viewMatte=true"});
    ASSERT_EQ(matte.size(), 3u);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(matte[0].at(5, 5, c), 255);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(matte[2].at(5, 5, c), 0);
}

}  // namespace
}  // namespace fxx
