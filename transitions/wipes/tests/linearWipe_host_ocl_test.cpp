// The Linear Wipe on the host's render road across the frames of a transition: without softness at
// the default rotation the first frame is the outgoing clip, the last the incoming one, and in the
// middle the edge stands at the centre with the incoming clip on its right; tiles equal whole
// frames on each engine, with softness and borders too; the CPU and OpenCL agree.
#include "transitions/framework/tests/HostRoad.h"

namespace fxx::linearWipe_host_ocl_test {
namespace {

using test::HostImage;

TEST(LinearWipeOnTheHost, WipesAcrossTheFrames) {
    int const w = 48, h = 27;
    HostImage const fg = test::hostPicture(w, h, 2), bg = test::hostPicture(w, h, 9);
    test::TransitionOnTheHost fx("linearWipe", fg, bg, 7);
    fx.parameters().setConstant(fx.hostId("blur"), 0.0);
    EXPECT_LE(test::maxDifference(fx.render(0, false), fg), 1e-6);
    EXPECT_LE(test::maxDifference(fx.render(6, false), bg), 1e-6);
    HostImage const middle = fx.render(3, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x == w / 2 - 1 || x == w / 2) continue;  // the edge's own columns
            HostImage const& want = x < w / 2 ? fg : bg;
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(middle.at(x, y)[c], want.at(x, y)[c], 1e-6) << x << "," << y;
        }
}

TEST(LinearWipeOnTheHost, TilesAndEnginesAgree) {
    HostImage const fg = test::hostPicture(61, 35, 4), bg = test::hostPicture(61, 35, 12);
    test::TransitionOnTheHost fx("linearWipe", fg, bg, 9);
    fx.parameters().setConstant(fx.hostId("rotation"), 35.0);
    fx.parameters().setConstant(fx.hostId("borders.enable"), true);
    for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA}) {
        double const engines = 2e-3 + (format == kCVPixelFormatType_32BGRA ? 1.0 / 255 : 0.0);
        for (std::int64_t frame : {0, 4, 7}) {
            HostImage const whole = fx.render(frame, false, format);
            EXPECT_LE(test::maxDifference(fx.render(frame, false, format, 16), whole), 1e-5) << frame;
            HostImage const onDevice = fx.render(frame, true, format);
            EXPECT_LE(test::maxDifference(onDevice, whole), engines) << frame;
            EXPECT_LE(test::maxDifference(fx.render(frame, true, format, 16), onDevice), 1e-5) << frame;
        }
    }
}

}  // namespace
}  // namespace fxx::linearWipe_host_ocl_test
