// The Atmospheric Glow Dissolve on the host's render road across the frames of a transition: the
// first frame is the outgoing clip and the last the incoming one (every magnitude 0); tiles equal
// whole frames on each engine, in float and 8-bit tiles; the CPU and OpenCL agree.
#include <string>
#include <utility>
#include <vector>

#include "transitions/framework/tests/HostRoad.h"

namespace fxx::dissolveAtmosphericGlow_host_ocl_test {
namespace {

using test::HostImage;
using Settings = std::vector<std::pair<char const*, headless::ParameterValue>>;

struct Case {
    Settings settings;
    // CPU against OpenCL on float tiles, of full scale: the host hands the layer over in half
    // floats on the OpenCL road (2e-3), plus the smoke's sprites, which the engines sample by
    // different rules.
    double engines;
};

std::vector<Case> const& cases() {
    static std::vector<Case> const table = {
        {{}, 2e-2},
        {{{"style", std::int32_t(0)}, {"pointAnimation", std::int32_t(1)}}, 2e-2},
        {{{"atmosphericGlow.smoke.configuration", std::int32_t(2)}, {"atmosphericGlow.smoke.addSmoke", 25.0}}, 2e-2},
        {{{"atmosphericGlow.smoke.enable", false}, {"atmosphericGlow.prism.enable", false}}, 4e-3},
    };
    return table;
}

void setAll(test::TransitionOnTheHost& fx, Case const& c) {
    // The rays keep what is brighter than their threshold, with a hard edge: a pixel of the half-float
    // OpenCL layer on one side of it and of the float CPU layer on the other starts a whole streak
    // on one engine only. Every pixel is a source at threshold 0, so the engines compare the rays.
    fx.parameters().setConstant(fx.hostId("atmosphericGlow.rays.threshold"), 0.0);
    for (auto const& [id, value] : c.settings) fx.parameters().setConstant(fx.hostId(id), value);
}

TEST(DissolveAtmosphericGlowOnTheHost, TheEndsAreTheClips) {
    int const w = 41, h = 29;
    HostImage const fg = test::hostPicture(w, h, 1), bg = test::hostPicture(w, h, 7);
    for (Case const& c : cases()) {
        SCOPED_TRACE(c.settings.empty() ? "defaults" : c.settings.front().first);
        test::TransitionOnTheHost fx("dissolveAtmosphericGlow", fg, bg, 7);
        setAll(fx, c);
        EXPECT_LE(test::maxDifference(fx.render(0, false), fg), 2e-6);
        EXPECT_LE(test::maxDifference(fx.render(6, false), bg), 2e-6);
        EXPECT_GT(test::maxDifference(fx.render(3, false), fg), 0.01);
    }
}

TEST(DissolveAtmosphericGlowOnTheHost, TilesAndEnginesAgree) {
    HostImage const fg = test::hostPicture(53, 37, 3), bg = test::hostPicture(53, 37, 11);
    for (Case const& c : cases()) {
        SCOPED_TRACE(c.settings.empty() ? "defaults" : c.settings.front().first);
        test::TransitionOnTheHost fx("dissolveAtmosphericGlow", fg, bg, 9);
        setAll(fx, c);
        test::expectTilesAndEnginesAgree(fx, {0, 3, 5}, {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA},
                                         c.engines, 1e-5);
    }
}

}  // namespace
}  // namespace fxx::dissolveAtmosphericGlow_host_ocl_test
