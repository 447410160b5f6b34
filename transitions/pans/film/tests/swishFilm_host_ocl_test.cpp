// The swish glow and the film roll on the host's render road: the ends are the clips, tiles equal
// whole frames on each engine, and the CPU and OpenCL agree, with the glow and the grunge at work.
#include "transitions/framework/tests/HostRoad.h"

namespace fxx::swishFilm_host_ocl_test {
namespace {

using test::HostImage;

struct Member {
    char const* effect;
    std::vector<std::pair<char const*, headless::ParameterValue>> settings;
};

TEST(SwishFilmOnTheHost, EndsTilesAndEngines) {
    HostImage const fg = test::hostPicture(57, 33, 5), bg = test::hostPicture(57, 33, 13);
    for (Member const& m : {Member{"swishGlow", {{"filmGlow.glowThreshold", 10.0}}},
                            Member{"swishGlow", {{"panDirection", std::int32_t(2)}, {"filmGlow.glowRadius", 60.0}}},
                            Member{"swishFilmRoll", {}}}) {
        SCOPED_TRACE(m.effect);
        test::TransitionOnTheHost fx(m.effect, fg, bg, 7);
        for (auto const& [id, value] : m.settings) fx.parameters().setConstant(fx.hostId(id), value);
        EXPECT_LE(test::maxDifference(fx.render(0, false), fg), 1e-5);
        EXPECT_LE(test::maxDifference(fx.render(6, false), bg), 1e-5);
        // The OpenCL road hands the layers over in half floats: 2e-3 of full scale.
        test::expectTilesAndEnginesAgree(fx, {2, 3}, {kCVPixelFormatType_128RGBAFloat}, 2e-3, 1e-5);
    }
}

}  // namespace
}  // namespace fxx::swishFilm_host_ocl_test
