// The dissolves through the service program: two PNG files over five frames, on the CPU and with
// OpenCL. The first file written is the outgoing picture and the last the incoming one, the middle
// differs from both; both engines write the same files but for a step or two.
#include "tests/support/Described.h"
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
        // The smoke's engines differ by up to 2e-2 (its sprites), here over the glow as well.
        {"dissolveAtmosphericGlow", {}, 6},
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

// One frame of an effect through the service as float RGBA (premultiplied, as the EXR file holds
// it), the clip of eleven frames both ways the picture `a.png` of the folder.
boost::intrusive_ptr<Image> renderFloat(test::TempDir const& dir, std::vector<std::string> arguments, char const* engine,
                                        int frame = 5) {
    std::string const out = dir.file(std::string("frame_") + engine + ".exr");
    arguments.insert(arguments.end(), {"-i", dir.file("a.png"), "--clip", "0-10", "--frame", std::to_string(frame),
                                       "--engine", engine, "--depth", "float", "-o", out});
    auto const [log, status] = hosttest::serviceSession().render(arguments);
    EXPECT_EQ(status, 0) << log;
    return status == 0 ? ImageFile::readEXR(String(out), nullptr) : nullptr;
}

// Whether --describe's note of the subject says the words.
bool notes(char const* effect, char const* subject, char const* words) {
    auto const [tsv, status] = hosttest::runService({"--describe", effect, "--format", "tsv"});
    for (test::DescribedNote const& n : test::readDescribed(tsv).notes) {
        if (status == 0 && n.subject == subject && n.text.find(words) != std::string::npos) return true;
    }
    return false;
}

// The Video Glitch Dissolve's white at a strong glitch is its flicker's rule, which --describe
// states: the flicker multiplies the colour by (b + 1.01) / (1.01 - b), b = offset x brightness x
// s^2. With the other stages off and the flicker's randomness and saturation change at 0, the
// middle frame of a clip dissolved into itself at Glitch Intensity 80 is the clip times that
// factor at s = 0.8 (b = 0.64: 4.46), so in 8 bits everything from 58 of 255 up is white; with
// the flicker off it is the clip. Both engines.
TEST(DissolveMembersService, VideoGlitchWhitesOutByItsFlickersFactor) {
    EXPECT_TRUE(notes("dissolveVideoGlitchTransition", "look", "multiplies the colour by up to 201"));
    test::TempDir const dir;
    test::Rgb const a = test::pattern(37, 23, 4);
    test::writePng(a, dir.file("a.png"));
    std::vector<std::string> arguments = {"--render", "dissolveVideoGlitchTransition", "--layer", "background=" + dir.file("a.png")};
    for (char const* s : {"videoGlitch.glitchIntensity=80", "videoGlitch.enableBlockDamage=0", "videoGlitch.enableShift=0",
                          "videoGlitch.enableShake=0", "videoGlitch.flicker.intensityRandomness=0",
                          "videoGlitch.flicker.minimumIntensity=100", "videoGlitch.flicker.brightnessRandomness=0",
                          "videoGlitch.flicker.saturation=0"})
        arguments.insert(arguments.end(), {"--set", s});
    double const b = 0.8 * 0.8, factor = (b + 1.01) / (1.01 - b);
    for (char const* engine : {"cpu", "opencl"}) {
        SCOPED_TRACE(engine);
        for (bool flicker : {true, false}) {
            std::vector<std::string> set = arguments;
            set.insert(set.end(), {"--set", std::string("videoGlitch.enableFlicker=") + (flicker ? "1" : "0")});
            boost::intrusive_ptr<Image> const out = renderFloat(dir, set, engine);
            ASSERT_TRUE(out);
            int white = 0;
            for (int y = 0; y < a.h; ++y)
                for (int x = 0; x < a.w; ++x)
                    for (int c = 0; c < 3; ++c) {
                        double const v = a.at(x, y, c) / 255.0, got = reinterpret_cast<float const*>(out->pixel(x, y))[c];
                        ASSERT_NEAR(got, flicker ? v * factor : v, 1e-4) << x << "," << y << " " << c;
                        white += got >= 1;
                    }
            if (flicker) {
                EXPECT_GT(white, a.w * a.h * 3 / 2);
            }
        }
    }
}

// The Atmospheric Glow Dissolve's Glow view is the Atmospheric Glow's Glow view of the dissolved
// frame at the dissolve's glow (its gentler defaults, Intensity 15 and Threshold 55, at full
// strength in the middle), which --describe explains: a clip dissolved into itself gives, in the
// middle, the effect's own view of that clip at those values, a glow that is there. Both engines.
TEST(DissolveMembersService, AtmosphericGlowViewIsTheGlowOfTheDissolvedFrame) {
    EXPECT_TRUE(notes("dissolveAtmosphericGlow", "view", "show the glow stage alone"));
    test::TempDir const dir;
    test::writePng(test::pattern(37, 23, 6), dir.file("a.png"));
    for (char const* engine : {"cpu", "opencl"}) {
        SCOPED_TRACE(engine);
        boost::intrusive_ptr<Image> const dissolved =
            renderFloat(dir, {"--render", "dissolveAtmosphericGlow", "--layer", "background=" + dir.file("a.png"), "--set",
                              "atmosphericGlow.glow.view=Glow"}, engine);
        boost::intrusive_ptr<Image> const glow = renderFloat(
            dir, {"--render", "atmosphericGlow", "--set", "glow.view=Glow", "--set", "glow.glowIntensity=15", "--set", "glow.glowThreshold=55"},
            engine, 0);
        ASSERT_TRUE(dissolved && glow);
        ASSERT_EQ(dissolved->dod, glow->dod);
        float brightest = 0;
        for (int y = glow->dod.y0; y < glow->dod.y1; ++y)
            for (int x = glow->dod.x0; x < glow->dod.x1; ++x)
                for (int c = 0; c < 4; ++c) {
                    float const want = reinterpret_cast<float const*>(glow->pixel(x, y))[c];
                    ASSERT_NEAR(reinterpret_cast<float const*>(dissolved->pixel(x, y))[c], want, 1e-5) << x << "," << y;
                    if (c == 3) brightest = std::max(brightest, want);
                }
        EXPECT_GT(brightest, 0.05f);
    }
}

}  // namespace
}  // namespace fxx::dissolveMembers_service_ocl_test
