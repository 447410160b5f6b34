// The Texture and Smoke Wipes through the service program: two PNG files over five frames, on the
// CPU and with OpenCL. Without the matte's blur the texture wipe's first frame is the outgoing
// picture and its last the incoming one, the middle mixes both, the engines agree but for a step,
// and the matte shows instead when asked; the smoke wipe, with a sprite chosen by its name, shows
// more of the incoming picture frame by frame, its engines within the smoke's tolerance.
#include "transitions/framework/tests/ServiceRun.h"

namespace fxx::matteWipes_service_ocl_test {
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

// Pixels whose colour is the picture's.
int pixelsLike(test::Rgb const& a, test::Rgb const& b) {
    int n = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) n += a.at(x, y, 0) == b.at(x, y, 0) && a.at(x, y, 1) == b.at(x, y, 1) && a.at(x, y, 2) == b.at(x, y, 2);
    return n;
}

TEST(MatteWipesService, SmokeWipeTwoFilesAcrossTheFrames) {
    test::TempDir const dir;
    int const w = 48, h = 30;
    test::Rgb const a = test::pattern(w, h, 3), b = test::pattern(w, h, 11);
    ASSERT_TRUE(test::serviceRenders("smokeWipe"));
    std::vector<std::string> const settings{"smoke.spriteNum=Billow", "matte.blur=4"};
    std::vector<test::Rgb> const cpu = test::renderTransition(dir, "smokeWipe", a, b, 5, "cpu", settings);
    ASSERT_EQ(cpu.size(), 5u);
    EXPECT_GT(pixelsLike(cpu[0], a), w * h / 2);
    EXPECT_GT(pixelsLike(cpu[4], b), pixelsLike(cpu[0], b));
    EXPECT_LT(pixelsLike(cpu[4], a), pixelsLike(cpu[0], a));
    std::vector<test::Rgb> const ocl = test::renderTransition(dir, "smokeWipe", a, b, 5, "opencl", settings);
    ASSERT_EQ(ocl.size(), 5u);
    // The smoke's engines sample its sprite by different rules (see smokeWipe_test.cpp).
    for (std::size_t f = 0; f < 5; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), 13) << f;
}

}  // namespace
}  // namespace fxx::matteWipes_service_ocl_test
