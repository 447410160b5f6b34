// The dissolves on the host's render road across the frames of a transition: the first frame is
// the outgoing clip and the last the incoming one (every child at strength 0); tiles equal whole
// frames on each engine, in float and 8-bit tiles; the CPU and OpenCL agree.
#include <string>
#include <utility>
#include <vector>

#include "transitions/framework/tests/HostRoad.h"

namespace fxx::dissolveMembers_host_ocl_test {
namespace {

using test::HostImage;

struct Member {
    char const* effect;
    // Parameters set through the host for the run (host identifier of the dissolve's own id).
    std::vector<std::pair<char const*, headless::ParameterValue>> settings;
    // CPU against OpenCL on float tiles, of full scale: the host hands the layer over in half
    // floats on the OpenCL road (2e-3), plus what the children's kernels differ by.
    double engines;
    // Tiles against the whole frame on float tiles.
    double tiles = 1e-5;
};

std::vector<Member> const& members() {
    static std::vector<Member> const table = {
        {"dissolveBlurTransition", {}, 4e-3},
        {"dissolveLensFlareTransition", {{"pointAnimation", std::int32_t(1)}}, 4e-3},
        {"dissolvePrismTransition", {{"prism.applyTo", std::int32_t(3)}, {"prism.angleDelta", 30.0}}, 4e-3},
        {"dissolvePrismTransition", {}, 4e-3},
        {"dissolveCrossZoomTransition", {{"smear.motionBlur.enabled", true}, {"smear.outAspect", 30.0}}, 4e-3},
        {"dissolveSpinBlurTransition", {{"prism.angleDelta", 90.0}, {"prism.zoomDelta", 0.3}}, 4e-3},
        {"dissolveCrashZoomTransition", {{"prism.motionBlur.amount", 0.0}, {"prism.angleDelta", 30.0}}, 4e-3},
        {"dissolveSmearBlurTransition", {{"smearBlur.transform.angleEnd", 20.0}}, 4e-3},
        {"dissolveMultiStarTransition", {{"multiStar.matte.range", 60.0}}, 4e-3},
        // The glow's pyramid blur, as the leaks' below.
        {"dissolveFilmGlowTransition", {{"filmGlow.glowRadius", 40.0}}, 5e-3, 2e-4},
        {"dissolveRaysTransition", {{"pointAnimation", std::int32_t(1)}}, 4e-3},
        {"dissolveRaysTransition", {{"rays.applyTo", std::int32_t(1)}}, 4e-3},
        // The blurs' running sums start at each tile's reach (their conformance tables: 3e-5).
        {"dissolveChannelMultiBlurTransition", {{"channelMultiBlur.blur", 60.0}}, 4e-3, 3e-5},
        {"dissolveDirectionalBlurTransition", {{"directionalBlur.blur", 60.0}}, 4e-3, 3e-5},
        {"dissolveSmokeAndFog", {}, 2e-2},  // the engines sample the smoke's sprites by different rules
        {"dissolveOrbs", {{"prism.enable", true}, {"orbs.numOrbs", std::int32_t(40)}}, 4e-3},
        {"dissolveOrbs", {{"style", std::int32_t(1)}}, 4e-3},
        {"dissolveRackFocusTransition", {{"rackFocus.matte.position", 50.0}}, 4e-3},
        {"dissolveCameraShakeTransition", {{"cameraShake.randomize", 3.3}, {"cameraShake.motionBlur.samples", std::int32_t(4)}}, 4e-3},
        // The leaks' pyramid blurs: 5e-4 between the engines, 2e-4 between tilings (their service test).
        {"dissolveLightLeaksTransition", {}, 5e-3, 2e-4},
        {"flutterCut", {{"flutter.effects.type", std::int32_t(0)}}, 4e-3},
        {"dissolveMosaic", {}, 4e-3},
        {"dissolveMosaic", {{"style", std::int32_t(1)}, {"mosaic.shiftDriftXY", 300.0}}, 4e-3},
        {"dissolveMosaic", {{"style", std::int32_t(2)}, {"prism.enable", false}, {"mosaic.colorSmoothness", 8.0}}, 4e-3},
        // The flicker brightens up to some ten times, and the half-float layer's steps with it.
        {"dissolveVideoGlitchTransition", {{"videoGlitch.glitchIntensity", 100.0}}, 1.5e-2},
    };
    return table;
}

void setAll(test::TransitionOnTheHost& fx, Member const& m) {
    for (auto const& [id, value] : m.settings) fx.parameters().setConstant(fx.hostId(id), value);
}

TEST(DissolveMembersOnTheHost, TheEndsAreTheClips) {
    int const w = 41, h = 29;
    HostImage const fg = test::hostPicture(w, h, 1), bg = test::hostPicture(w, h, 7);
    for (Member const& m : members()) {
        SCOPED_TRACE(m.effect);
        test::TransitionOnTheHost fx(m.effect, fg, bg, 7);
        setAll(fx, m);
        EXPECT_LE(test::maxDifference(fx.render(0, false), fg), 2e-6);
        EXPECT_LE(test::maxDifference(fx.render(6, false), bg), 2e-6);
        EXPECT_GT(test::maxDifference(fx.render(3, false), fg), 0.01);
    }
}

TEST(DissolveMembersOnTheHost, TilesAndEnginesAgree) {
    HostImage const fg = test::hostPicture(53, 37, 3), bg = test::hostPicture(53, 37, 11);
    for (Member const& m : members()) {
        SCOPED_TRACE(m.effect);
        test::TransitionOnTheHost fx(m.effect, fg, bg, 9);
        setAll(fx, m);
        test::expectTilesAndEnginesAgree(fx, {0, 3, 5}, {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA},
                                         m.engines, m.tiles);
    }
}

}  // namespace
}  // namespace fxx::dissolveMembers_host_ocl_test

namespace fxx::dissolveMembers_host_ocl_test {
namespace {

// The transitions whose ends are not both the clips on the host's road: the flutter cut's flashes
// (the glitch, whose shift reads whole rows and other rows; the directional blur, which reads
// around the region; the x-ray) with fades, and the composite dissolve in two blend modes with
// its colour correction; tiles equal whole frames on each engine, and the engines agree.
TEST(TransitionsOnTheHost, FramesAgreeInTilesAndOnBothEngines) {
    HostImage const fg = test::hostPicture(53, 37, 5), bg = test::hostPicture(53, 37, 13);
    using Settings = std::vector<std::pair<char const*, headless::ParameterValue>>;
    struct Case {
        char const* effect;
        Settings settings;
    };
    for (Case const& c :
         {Case{"flutterCut", {{"videoGlitch.glitchIntensity", 100.0}, {"flutter.colors.frames.1", std::int32_t(1)}}},
          Case{"flutterCut", {{"flutter.effects.type", std::int32_t(1)}, {"flutter.outgoing.fade", 60.0}}},
          Case{"flutterCut", {{"flutter.effects.type", std::int32_t(7)}, {"flutter.effects.target", std::int32_t(3)},
                              {"flutter.incoming.fade", 50.0}}},
          Case{"compositeTransition", {}},
          Case{"compositeTransition", {{"alphaComposite.mode", std::int32_t(15)}, {"cc.saturation", 40.0}}}}) {
        bool const composite = std::string(c.effect) == "compositeTransition";
        test::TransitionOnTheHost fx(c.effect, fg, bg, 9, composite ? "alphaComposite.background" : "background");
        for (auto const& [id, value] : c.settings) fx.parameters().setConstant(fx.hostId(id), value);
        for (std::int64_t frame : {0, 1, 2, 5, 7}) {
            SCOPED_TRACE(::testing::Message() << c.effect << " " << (c.settings.empty() ? "" : c.settings.front().first)
                                              << " frame " << frame);
            HostImage const whole = fx.render(frame, false);
            EXPECT_LE(test::maxDifference(fx.render(frame, false, kCVPixelFormatType_128RGBAFloat, 16), whole), 1e-5);
            HostImage const onDevice = fx.render(frame, true);
            EXPECT_LE(test::maxDifference(onDevice, whole), 4e-3);
            EXPECT_LE(test::maxDifference(fx.render(frame, true, kCVPixelFormatType_128RGBAFloat, 16), onDevice), 1e-5);
        }
        if (composite) {
            EXPECT_LE(test::maxDifference(fx.render(8, false), bg), 2e-6);
            EXPECT_GT(test::maxDifference(fx.render(0, false), fg), 0.01);
        }
    }
}

}  // namespace
}  // namespace fxx::dissolveMembers_host_ocl_test
