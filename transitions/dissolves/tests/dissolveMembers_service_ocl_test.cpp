// The dissolves through the service program: two PNG files over five frames, on the CPU and with
// OpenCL. The first file written is the outgoing picture and the last the incoming one, the middle
// differs from both; both engines write the same files but for a step or two.
#include "transitions/framework/tests/ServiceRun.h"

namespace fxx::dissolveMembers_service_ocl_test {
namespace {

bool const privateFolders = test::privateUserFolders();

struct Member {
    char const* effect;
    std::vector<std::string> settings;
};

std::vector<Member> const& members() {
    static std::vector<Member> const table = {
        {"dissolveBlurTransition", {}},
        {"dissolveLensFlareTransition", {"pointAnimation=1"}},
        {"dissolvePrismTransition", {"prism.applyTo=3"}},
        {"dissolveCrossZoomTransition", {"smear.motionBlur.enabled=1"}},
        {"dissolveSpinBlurTransition", {}},
        {"dissolveCrashZoomTransition", {"prism.motionBlur.amount=0"}},
        {"dissolveSmearBlurTransition", {"smearBlur.transform.scaleEnd=80"}},
    };
    return table;
}

TEST(DissolveMembersService, RenderTwoFilesAcrossTheFrames) {
    test::TempDir const dir;
    test::Rgb const a = test::pattern(37, 23, 1), b = test::pattern(37, 23, 5);
    for (Member const& m : members()) {
        SCOPED_TRACE(m.effect);
        ASSERT_TRUE(test::serviceRenders(m.effect));
        std::vector<test::Rgb> const cpu = test::renderTransition(dir, m.effect, a, b, 5, "cpu", m.settings);
        ASSERT_EQ(cpu.size(), 5u);
        EXPECT_EQ(test::maxSteps(cpu[0], a), 0);
        EXPECT_EQ(test::maxSteps(cpu[4], b), 0);
        EXPECT_GT(test::maxSteps(cpu[2], a), 5);
        EXPECT_GT(test::maxSteps(cpu[2], b), 5);
        std::vector<test::Rgb> const ocl = test::renderTransition(dir, m.effect, a, b, 5, "opencl", m.settings);
        ASSERT_EQ(ocl.size(), 5u);
        for (std::size_t f = 0; f < 5; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), 2) << f;
    }
}

}  // namespace
}  // namespace fxx::dissolveMembers_service_ocl_test
