// The Texture Wipe on the host's render road across the frames of a transition: without the
// matte's blur the first frame is the outgoing clip and the last the incoming one; tiles equal
// whole frames on each engine, in float and 8-bit tiles, with the matte's default blur and
// softness; the CPU and OpenCL agree.
#include <string>

#include "transitions/framework/tests/HostRoad.h"

namespace fxx {
namespace {

using test::HostImage;

TEST(MatteWipesOnTheHost, TheEndsAreTheClips) {
    int const w = 48, h = 27;
    HostImage const fg = test::hostPicture(w, h, 2), bg = test::hostPicture(w, h, 9);
    test::TransitionOnTheHost fx("textureWipe", fg, bg, 7);
    fx.parameters().setConstant(fx.hostId("matte.blur"), 0.0);
    EXPECT_LE(test::maxDifference(fx.render(0, false), fg), 1e-6);
    EXPECT_LE(test::maxDifference(fx.render(6, false), bg), 1e-6);
    EXPECT_GT(test::maxDifference(fx.render(3, false), bg), 0.05);
    EXPECT_GT(test::maxDifference(fx.render(3, false), fg), 0.05);
}

TEST(MatteWipesOnTheHost, TilesAndEnginesAgree) {
    HostImage const fg = test::hostPicture(61, 35, 4), bg = test::hostPicture(61, 35, 12);
    test::TransitionOnTheHost fx("textureWipe", fg, bg, 9);
    fx.parameters().setConstant(fx.hostId("matte.choke"), 2.0);
    for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA}) {
        bool const bytes = format == kCVPixelFormatType_32BGRA;
        // The threshold's ramp and the choke's window steepen the children's float differences
        // (1e-5) between the engines; in 8-bit tiles the OpenCL engine keeps the children's
        // pictures in 8 bits, whose steps they steepen to a few.
        double const engines = bytes ? 4.0 / 255 : 1e-3;
        double const tiles = bytes ? 1.0 / 255 : 1e-5;
        for (std::int64_t frame : {0, 3, 5, 8}) {
            HostImage const whole = fx.render(frame, false, format);
            EXPECT_LE(test::maxDifference(fx.render(frame, false, format, 16), whole), tiles) << frame;
            HostImage const onDevice = fx.render(frame, true, format);
            EXPECT_LE(test::maxDifference(onDevice, whole), engines) << frame;
            EXPECT_LE(test::maxDifference(fx.render(frame, true, format, 16), onDevice), tiles) << frame;
        }
    }
}

}  // namespace
}  // namespace fxx
