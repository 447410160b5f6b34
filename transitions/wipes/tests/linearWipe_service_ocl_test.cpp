// The Linear Wipe through the service program: two PNG files over five frames without softness,
// on the CPU and with OpenCL. The first file written is the outgoing picture, the last the
// incoming one, the middle the outgoing one left of the centre and the incoming one right of it;
// both engines write the same files but for a step. With the colour correction set, the ends
// (peak 0) are still the clips themselves and the middle is corrected.
#include "transitions/framework/tests/ServiceRun.h"

namespace fxx::linearWipe_service_ocl_test {
namespace {

bool const privateFolders = test::privateUserFolders();

TEST(LinearWipeService, WipesTwoFilesAcrossTheFrames) {
    ASSERT_TRUE(test::serviceRenders("linearWipe"));
    test::TempDir const dir;
    int const w = 40, h = 22;
    test::Rgb const a = test::pattern(w, h, 2), b = test::pattern(w, h, 9);
    std::vector<test::Rgb> const cpu = test::renderTransition(dir, "linearWipe", a, b, 5, "cpu", {"blur=0"});
    ASSERT_EQ(cpu.size(), 5u);
    EXPECT_EQ(test::maxSteps(cpu[0], a), 0);
    EXPECT_EQ(test::maxSteps(cpu[4], b), 0);
    test::Rgb halves = a;
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            for (int c = 0; c < 3; ++c) halves.v[std::size_t((y * w + x) * 3 + c)] = b.at(x, y, c);
    EXPECT_EQ(test::maxSteps(cpu[2], halves), 0);
    std::vector<test::Rgb> const ocl = test::renderTransition(dir, "linearWipe", a, b, 5, "opencl", {"blur=0"});
    for (std::size_t f = 0; f < 5; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), 1) << f;

    for (char const* engine : {"cpu", "opencl"}) {
        SCOPED_TRACE(engine);
        std::vector<test::Rgb> const cc =
            test::renderTransition(dir, "linearWipe", a, b, 5, engine, {"blur=0", "cc.brightness=40", "cc.gamma=-50"});
        ASSERT_EQ(cc.size(), 5u);
        EXPECT_EQ(test::maxSteps(cc[0], a), 0);
        EXPECT_EQ(test::maxSteps(cc[4], b), 0);
        EXPECT_GT(test::maxSteps(cc[2], cpu[2]), 10);
    }
}

}  // namespace
}  // namespace fxx::linearWipe_service_ocl_test
