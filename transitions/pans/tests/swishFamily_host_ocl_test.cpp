// The swish family on the host's render road across the frames of a transition: the ends are the
// clips, tiles equal whole frames on each engine, and the CPU and OpenCL agree, for every member
// with its feature at work.
#include <string>

#include "transitions/framework/tests/HostRoad.h"

namespace fxx::swishFamily_host_ocl_test {
namespace {

using test::HostImage;

struct Member {
    char const* effect;
    std::vector<std::pair<char const*, headless::ParameterValue>> settings;
};

TEST(SwishFamilyOnTheHost, EndsTilesAndEngines) {
    HostImage const fg = test::hostPicture(57, 33, 5), bg = test::hostPicture(57, 33, 13);
    for (Member const& m : {Member{"swishWarp", {{"wideAngleLens.amount", 25.0}, {"panDirection", std::int32_t(1)}}},
                            Member{"swishWarp", {{"wideAngleLens.edgeMode", std::int32_t(3)}, {"expandEdge", false}}},
                            Member{"swishPrism", {{"prism.depthDelta", 4.0}, {"prism.falloff", 30.0}}},
                            Member{"swishPrism", {{"panDirection", std::int32_t(3)}, {"expandEdge", false}, {"prism.prismShift", 90.0}}}}) {
        SCOPED_TRACE(m.effect);
        test::TransitionOnTheHost fx(m.effect, fg, bg, 7);
        for (auto const& [id, value] : m.settings) fx.parameters().setConstant(fx.hostId(id), value);
        EXPECT_LE(test::maxDifference(fx.render(0, false), fg), 1e-5);
        EXPECT_LE(test::maxDifference(fx.render(6, false), bg), 1e-5);
        for (std::int64_t frame : {2, 3}) {
            HostImage const whole = fx.render(frame, false);
            EXPECT_LE(test::maxDifference(fx.render(frame, false, kCVPixelFormatType_128RGBAFloat, 16), whole), 1e-5) << frame;
            HostImage const onDevice = fx.render(frame, true);
            // The OpenCL road hands the layers over in half floats: 2e-3 of full scale.
            EXPECT_LE(test::maxDifference(onDevice, whole), 2e-3) << frame;
            // The Swish Prism blurs what its smear reads of each tile, and the directional blur's
            // sums start at each region's reach: 3e-5 apart on the device, as its own tiles are.
            double const deviceTiles = std::string(m.effect) == "swishPrism" ? 3e-5 : 1e-5;
            EXPECT_LE(test::maxDifference(fx.render(frame, true, kCVPixelFormatType_128RGBAFloat, 16), onDevice), deviceTiles)
                << frame;
        }
    }
}

}  // namespace
}  // namespace fxx::swishFamily_host_ocl_test
