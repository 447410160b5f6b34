// The Swish Pan through the service program: two PNG files over five frames, on the CPU and with
// OpenCL. The first file written is the outgoing picture, the last the incoming one; without blur
// the middle frame holds the outgoing picture's right half beside the incoming one's left half;
// both engines write the same files but for a step.
#include "transitions/framework/tests/ServiceRun.h"

namespace fxx::swishPan_service_ocl_test {
namespace {

bool const privateFolders = test::privateUserFolders();

TEST(SwishPanService, PansTwoFilesAcrossTheFrames) {
    ASSERT_TRUE(test::serviceRenders("swishPan"));
    test::TempDir const dir;
    int const w = 40, h = 22;
    test::Rgb const a = test::pattern(w, h, 2), b = test::pattern(w, h, 9);
    std::vector<test::Rgb> const cpu = test::renderTransition(dir, "swishPan", a, b, 5, "cpu", {"blur.blur=0"});
    ASSERT_EQ(cpu.size(), 5u);
    EXPECT_EQ(test::maxSteps(cpu[0], a), 0);
    EXPECT_EQ(test::maxSteps(cpu[4], b), 0);
    test::Rgb halves = a;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                halves.v[std::size_t((y * w + x) * 3 + c)] = x < w / 2 ? a.at(x + w / 2, y, c) : b.at(x - w / 2, y, c);
    EXPECT_EQ(test::maxSteps(cpu[2], halves), 0);
    std::vector<test::Rgb> const ocl = test::renderTransition(dir, "swishPan", a, b, 5, "opencl", {"blur.blur=0"});
    ASSERT_EQ(ocl.size(), 5u);
    for (std::size_t f = 0; f < 5; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), 1) << f;
    // With the blur (the default), the ends are still the pictures.
    std::vector<test::Rgb> const blurred = test::renderTransition(dir, "swishPan", a, b, 5, "cpu", {});
    ASSERT_EQ(blurred.size(), 5u);
    EXPECT_EQ(test::maxSteps(blurred[0], a), 0);
    EXPECT_EQ(test::maxSteps(blurred[4], b), 0);
    EXPECT_GT(test::maxSteps(blurred[2], cpu[2]), 5);
}

}  // namespace
}  // namespace fxx::swishPan_service_ocl_test
