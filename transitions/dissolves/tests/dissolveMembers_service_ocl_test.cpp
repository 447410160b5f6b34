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
    int steps = 2;  // CPU against OpenCL, 8-bit steps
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
        {"dissolveMultiStarTransition", {"multiStar.matte.range=60"}},
        {"dissolveFilmGlowTransition", {"filmGlow.glowThreshold=20"}},
        {"dissolveRaysTransition", {"rays.applyTo=1"}},
        {"dissolveChannelMultiBlurTransition", {}},
        {"dissolveDirectionalBlurTransition", {"directionalBlur.angle=30"}},
        {"dissolveSmokeAndFog", {"smoke.seed=4"}, 4},  // the engines sample the sprites by different rules
        {"dissolveOrbs", {"prism.enable=1"}},
        {"dissolveRackFocusTransition", {"rackFocus.matte.position=50"}},
        {"dissolveCameraShakeTransition", {"cameraShake.randomize=3.3", "cameraShake.motionBlur.samples=4"}},
        {"dissolveLightLeaksTransition", {}},
        {"dissolveMosaic", {}},
        {"dissolveMosaic", {"style=1", "mosaic.size=60"}},
        {"dissolveVideoGlitchTransition", {"videoGlitch.glitchIntensity=100"}},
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
        for (std::size_t f = 0; f < 5; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), m.steps) << f;
    }
}

// The flutter cut on two files over eight frames: without a flash it cuts two frames each way;
// with the glitch at full intensity the clip frames flash, the colour frames never; both engines
// write the same files but for a step or two.
TEST(DissolveMembersService, FlutterCutCutsAndFlashesAcrossTheFrames) {
    test::TempDir const dir;
    test::Rgb const a = test::pattern(37, 23, 2), b = test::pattern(37, 23, 6);
    ASSERT_TRUE(test::serviceRenders("flutterCut"));
    std::vector<test::Rgb> const plain = test::renderTransition(dir, "flutterCut", a, b, 8, "cpu", {"flutter.effects.type=0"});
    ASSERT_EQ(plain.size(), 8u);
    for (int f = 0; f < 8; ++f) EXPECT_EQ(test::maxSteps(plain[std::size_t(f)], f % 4 < 2 ? a : b), 0) << f;
    std::vector<std::string> const glitch = {"videoGlitch.glitchIntensity=100", "flutter.colors.frames.1=1",
                                             "flutter.colors.order.1=3"};
    std::vector<test::Rgb> const cpu = test::renderTransition(dir, "flutterCut", a, b, 8, "cpu", glitch);
    std::vector<test::Rgb> const ocl = test::renderTransition(dir, "flutterCut", a, b, 8, "opencl", glitch);
    ASSERT_EQ(cpu.size(), 8u);
    ASSERT_EQ(ocl.size(), 8u);
    // The cycle outgoing 2, incoming 2, colour 1: frame 4 is white, frames 1 and 3 flashed.
    EXPECT_EQ(test::maxSteps(cpu[4], test::Rgb{a.w, a.h, std::vector<int>(a.v.size(), 255)}), 0);
    EXPECT_GT(test::maxSteps(cpu[1], a), 5);
    EXPECT_GT(test::maxSteps(cpu[3], b), 5);
    for (std::size_t f = 0; f < 8; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), 2) << f;
}

// The composite dissolve on two files over five frames: the first frame is the blend-mode
// composite (not the outgoing picture), the last the incoming picture; both engines agree.
TEST(DissolveMembersService, CompositeDissolveRevealsTheIncomingFile) {
    test::TempDir const dir;
    test::Rgb const a = test::pattern(37, 23, 3), b = test::pattern(37, 23, 7);
    ASSERT_TRUE(test::serviceRenders("compositeTransition"));
    for (std::vector<std::string> const& settings : {std::vector<std::string>{}, std::vector<std::string>{"alphaComposite.mode=5"}}) {
        std::vector<test::Rgb> const cpu = test::renderTransition(dir, "compositeTransition", a, b, 5, "cpu", settings, "alphaComposite.background");
        std::vector<test::Rgb> const ocl = test::renderTransition(dir, "compositeTransition", a, b, 5, "opencl", settings, "alphaComposite.background");
        ASSERT_EQ(cpu.size(), 5u);
        ASSERT_EQ(ocl.size(), 5u);
        EXPECT_GT(test::maxSteps(cpu[0], a), 5);
        EXPECT_EQ(test::maxSteps(cpu[4], b), 0);
        EXPECT_GT(test::maxSteps(cpu[2], b), 5);
        for (std::size_t f = 0; f < 5; ++f) EXPECT_LE(test::maxSteps(ocl[f], cpu[f]), 2) << f;
    }
}

}  // namespace
}  // namespace fxx::dissolveMembers_service_ocl_test
