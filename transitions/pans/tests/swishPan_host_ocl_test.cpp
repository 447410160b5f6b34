// The Swish Pan on the host's render road across the frames of a transition: the first frame is
// the outgoing clip, the last the incoming one, and in the middle (eased completion 0.5, no blur)
// the outgoing clip's right half stands beside the incoming clip's left half; tiles equal whole
// frames on each engine, with the blur, gaps, speeds and directions; the CPU and OpenCL agree.
#include "transitions/framework/tests/HostRoad.h"

namespace fxx::swishPan_host_ocl_test {
namespace {

using test::HostImage;

TEST(SwishPanOnTheHost, PansAcrossTheFrames) {
    int const w = 48, h = 27;
    HostImage const fg = test::hostPicture(w, h, 2), bg = test::hostPicture(w, h, 9);
    test::TransitionOnTheHost fx("swishPan", fg, bg, 7);
    EXPECT_LE(test::maxDifference(fx.render(0, false), fg), 1e-5);
    EXPECT_LE(test::maxDifference(fx.render(6, false), bg), 1e-5);
    fx.parameters().setConstant(fx.hostId("blur.blur"), 0.0);
    HostImage const middle = fx.render(3, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float const* want = x < w / 2 ? fg.at(x + w / 2, y) : bg.at(x - w / 2, y);
            // The easing finds the middle to 1e-6: the seam resamples a trace off the whole pixel.
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(middle.at(x, y)[c], want[c], 1e-4) << x << "," << y;
        }
}

TEST(SwishPanOnTheHost, TilesAndEnginesAgree) {
    HostImage const fg = test::hostPicture(61, 35, 4), bg = test::hostPicture(61, 35, 12);
    test::TransitionOnTheHost fx("swishPan", fg, bg, 9);
    struct Setting {
        std::int32_t direction, speed;
        double separation;
        bool expand;
    };
    for (Setting s : {Setting{0, 1, 0, true}, Setting{1, 2, 20, true}, Setting{2, 3, 10, false}, Setting{3, 1, 0, false}}) {
        SCOPED_TRACE(s.direction);
        fx.parameters().setConstant(fx.hostId("panDirection"), s.direction);
        fx.parameters().setConstant(fx.hostId("rollSpeed"), s.speed);
        fx.parameters().setConstant(fx.hostId("separation"), s.separation);
        fx.parameters().setConstant(fx.hostId("expandEdge"), s.expand);
        for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA}) {
            // On the OpenCL road the host hands the layers over in half floats: 2e-3 of full scale,
            // plus a step of 8-bit tiles.
            bool const bytes = format == kCVPixelFormatType_32BGRA;
            double const engines = 2e-3 + (bytes ? 1.0 / 255 : 0.0);
            // A tile's blur sums in another order than the whole frame's (1e-6): in 8-bit tiles a
            // value on a rounding edge may take the step beside it.
            double const tiles = bytes ? 1.0 / 255 + 1e-6 : 1e-5;
            for (std::int64_t frame : {0, 3, 5}) {
                HostImage const whole = fx.render(frame, false, format);
                EXPECT_LE(test::maxDifference(fx.render(frame, false, format, 16), whole), tiles) << frame;
                HostImage const onDevice = fx.render(frame, true, format);
                EXPECT_LE(test::maxDifference(onDevice, whole), engines) << frame;
                EXPECT_LE(test::maxDifference(fx.render(frame, true, format, 16), onDevice), tiles) << frame;
            }
        }
    }
}

}  // namespace
}  // namespace fxx::swishPan_host_ocl_test
