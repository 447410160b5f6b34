// The Dissolve through the service program: two PNG files over five frames, on the CPU and with
// OpenCL. The first file written is the outgoing picture, the last the incoming one, the middle
// their average, to the rounding of the 8-bit files; both engines write the same files but for a
// step.
// Skipped while the service leaves the effect out (its identifier rows wait for the colour
// corrector's declarations).
#include "transitions/framework/tests/ServiceRun.h"

namespace fxx {
namespace {

bool const privateFolders = test::privateUserFolders();

TEST(DissolveTransitionService, DissolvesTwoFilesAcrossTheFrames) {
    if (!test::serviceRenders("dissolveTransition")) GTEST_SKIP() << "the service does not render dissolveTransition yet";
    test::TempDir const dir;
    test::Rgb const a = test::pattern(37, 23, 1), b = test::pattern(37, 23, 5);
    std::vector<test::Rgb> const cpu = test::renderTransition(dir, "dissolveTransition", a, b, 5, "cpu");
    ASSERT_EQ(cpu.size(), 5u);
    EXPECT_EQ(test::maxSteps(cpu[0], a), 0);
    EXPECT_EQ(test::maxSteps(cpu[4], b), 0);
    test::Rgb average = a;
    for (std::size_t i = 0; i < a.v.size(); ++i) average.v[i] = (a.v[i] + b.v[i]) / 2;  // within a step of the mean
    EXPECT_LE(test::maxSteps(cpu[2], average), 1);
    std::vector<test::Rgb> const ocl = test::renderTransition(dir, "dissolveTransition", a, b, 5, "opencl");
    for (std::size_t f = 0; f < 5; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), 1) << f;
}

}  // namespace
}  // namespace fxx
