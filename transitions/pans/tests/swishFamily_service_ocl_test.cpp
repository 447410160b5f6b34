// The swish family through the service program: two PNG files over five frames, on the CPU and
// with OpenCL. Each transition's first file is the outgoing picture and its last the incoming one
// (every faded feature is 0 there); the middle differs from the plain Swish Pan's (the feature is
// on); both engines write the same files but for a few steps (the features' children agree
// within 1e-4 of full scale, the 8-bit files round them).
#include "transitions/framework/tests/ServiceRun.h"

namespace fxx::swishFamily_service_ocl_test {
namespace {

bool const privateFolders = test::privateUserFolders();

struct Member {
    char const* effect;
    std::vector<std::string> settings;
};

TEST(SwishFamilyService, EachMemberRollsTwoFilesAcrossTheFrames) {
    test::TempDir const dir;
    int const w = 40, h = 22;
    test::Rgb const a = test::pattern(w, h, 3), b = test::pattern(w, h, 8);
    std::vector<test::Rgb> const pan = test::renderTransition(dir, "swishPan", a, b, 5, "cpu", {});
    ASSERT_EQ(pan.size(), 5u);
    for (Member const& m : {Member{"swishWarp", {"wideAngleLens.amount=30"}},
                            Member{"swishPrism", {"prism.depthDelta=-3", "prism.prismShift=60"}},
                            Member{"swishGlow", {"filmGlow.glowThreshold=10"}}, Member{"swishFilmRoll", {}}}) {
        SCOPED_TRACE(m.effect);
        ASSERT_TRUE(test::serviceRenders(m.effect));
        std::vector<test::Rgb> const cpu = test::renderTransition(dir, m.effect, a, b, 5, "cpu", m.settings);
        ASSERT_EQ(cpu.size(), 5u);
        EXPECT_EQ(test::maxSteps(cpu[0], a), 0);
        EXPECT_EQ(test::maxSteps(cpu[4], b), 0);
        EXPECT_GT(test::maxSteps(cpu[2], pan[2]), 5);
        std::vector<test::Rgb> const ocl = test::renderTransition(dir, m.effect, a, b, 5, "opencl", m.settings);
        ASSERT_EQ(ocl.size(), 5u);
        for (std::size_t f = 0; f < 5; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), 2) << f;
    }
}

}  // namespace
}  // namespace fxx::swishFamily_service_ocl_test
