// Every transition through the service program at its manual percentage: "Manual Pct Done" at 50 %
// renders what Auto renders at the middle frame of a transition three frames long (completion
// 1 / 2), to the bit, on the CPU; among them the looks that follow the previous frame's change
// (the crash zoom's motion blur), whose previous frame is then a frame of the transition earlier.
#include "transitions/framework/tests/ServiceRun.h"

namespace fxx::manualPercent_service_ocl_test {
namespace {

bool const privateFolders = test::privateUserFolders();

struct Transition {
    char const* effect;
    char const* percent;                 // the parameter of the manual completion
    char const* layer = "background";  // the incoming clip's
};

TEST(ManualPercentService, FiftyPercentIsTheAutomaticMiddleFrame) {
    std::vector<Transition> const transitions = {
        {"dissolveTransition", "amount"},           {"dissolveBlurTransition", "amount"},
        {"compositeTransition", "amount", "alphaComposite.background"},          {"dissolveFilmGlowTransition", "amount"},
        {"dissolveChannelMultiBlurTransition", "amount"}, {"dissolveDirectionalBlurTransition", "amount"},
        {"dissolveSmearBlurTransition", "amount"},  {"dissolvePrismTransition", "amount"},
        {"dissolveLensFlareTransition", "amount"},  {"dissolveMultiStarTransition", "amount"},
        {"dissolveRaysTransition", "amount"},       {"dissolveCrashZoomTransition", "amount"},
        {"dissolveCrossZoomTransition", "amount"},  {"dissolveSpinBlurTransition", "amount"},
        {"dissolveRackFocusTransition", "amount"},  {"dissolveCameraShakeTransition", "amount"},
        {"dissolveLightLeaksTransition", "amount"}, {"dissolveVideoGlitchTransition", "amount"},
        {"flutterCut", "amount"},                   {"dissolveMosaic", "amount"},
        {"dissolveSmokeAndFog", "amount"},          {"dissolveAtmosphericGlow", "amount"},
        {"dissolveOrbs", "amount"},                 {"swishPan", "percentDone"},
        {"radialWipe", "percentDone"},              {"vignetteWipe", "percentDone"},
        {"rectangularWipe", "percentDone"},         {"linearWipe", "percentDone"},
        {"textureWipe", "percentDone"},             {"swishGlow", "percentDone"},
        {"swishPrism", "percentDone"},              {"swishWarp", "percentDone"},
        {"swishFilmRoll", "percentDone"},           {"smokeWipe", "percentDone"},
    };
    test::TempDir const dir;
    test::Rgb const a = test::pattern(48, 32, 3), b = test::pattern(48, 32, 8);
    for (Transition const& t : transitions) {
        SCOPED_TRACE(t.effect);
        std::vector<test::Rgb> const automatic = test::renderTransition(dir, t.effect, a, b, 3, "cpu", {}, t.layer);
        std::vector<test::Rgb> const manual = test::renderTransition(
            dir, t.effect, a, b, 3, "cpu", {"transition.mode=Manual Pct Done", std::string(t.percent) + "=50"}, t.layer);
        ASSERT_EQ(automatic.size(), 3u);
        ASSERT_EQ(manual.size(), 3u);
        EXPECT_EQ(test::maxSteps(manual[1], automatic[1]), 0);
    }
}

}  // namespace
}  // namespace fxx::manualPercent_service_ocl_test
