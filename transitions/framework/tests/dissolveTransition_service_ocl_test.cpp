// The Dissolve through the service program: two PNG files over five frames, on the CPU and with
// OpenCL. The first file written is the outgoing picture, the last the incoming one, the middle
// their average, to the rounding of the 8-bit files; both engines write the same files but for a
// step. With the colour correction set, the ends (peak 0) are still the clips themselves and the
// middle (peak 1) is corrected.
#include "transitions/framework/tests/ServiceRun.h"

namespace fxx::dissolveTransition_service_ocl_test {
namespace {

bool const privateFolders = test::privateUserFolders();

TEST(DissolveTransitionService, DissolvesTwoFilesAcrossTheFrames) {
    ASSERT_TRUE(test::serviceRenders("dissolveTransition"));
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

    std::vector<std::string> const correction = {"cc.brightness=40", "cc.saturation=-60", "cc.hue=90"};
    for (char const* engine : {"cpu", "opencl"}) {
        SCOPED_TRACE(engine);
        std::vector<test::Rgb> const cc = test::renderTransition(dir, "dissolveTransition", a, b, 5, engine, correction);
        ASSERT_EQ(cc.size(), 5u);
        EXPECT_EQ(test::maxSteps(cc[0], a), 0);
        EXPECT_EQ(test::maxSteps(cc[4], b), 0);
        EXPECT_GT(test::maxSteps(cc[2], cpu[2]), 10);
    }
}

}  // namespace
}  // namespace fxx::dissolveTransition_service_ocl_test
