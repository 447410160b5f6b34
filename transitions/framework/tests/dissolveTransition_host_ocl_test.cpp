// The Dissolve effect on the host's render road across the frames of a transition: the first frame
// is the outgoing clip, the last the incoming one, the middle their average ((1 - r) F + r B of
// the premultiplied clips); tiles equal whole frames on each engine, float and 8-bit tiles; the
// CPU and OpenCL agree.
#include "transitions/framework/tests/HostRoad.h"

namespace fxx::dissolveTransition_host_ocl_test {
namespace {

using test::HostImage;

TEST(DissolveTransitionOnTheHost, DissolvesAcrossTheFrames) {
    int const w = 41, h = 29;
    HostImage const fg = test::hostPicture(w, h, 1), bg = test::hostPicture(w, h, 7);
    test::TransitionOnTheHost fx("dissolveTransition", fg, bg, 5);
    struct Frame {
        std::int64_t frame;
        float r;
    };
    for (Frame f : {Frame{0, 0}, Frame{1, 0.25f}, Frame{2, 0.5f}, Frame{4, 1}}) {
        SCOPED_TRACE(f.frame);
        HostImage const out = fx.render(f.frame, false);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(out.at(x, y)[c], (1 - f.r) * fg.at(x, y)[c] + f.r * bg.at(x, y)[c], 2e-6) << x << "," << y;
    }
}

TEST(DissolveTransitionOnTheHost, TilesAndEnginesAgree) {
    HostImage const fg = test::hostPicture(53, 37, 3), bg = test::hostPicture(53, 37, 11);
    test::TransitionOnTheHost fx("dissolveTransition", fg, bg, 9);
    for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA}) {
        // On the OpenCL road the host hands the layer's picture over in half floats: 2e-3 of full
        // scale, plus a step of 8-bit tiles.
        double const engines = 2e-3 + (format == kCVPixelFormatType_32BGRA ? 1.0 / 255 : 0.0);
        for (std::int64_t frame : {0, 3, 8}) {
            HostImage const whole = fx.render(frame, false, format);
            EXPECT_LE(test::maxDifference(fx.render(frame, false, format, 16), whole), 1e-6) << frame;
            HostImage const onDevice = fx.render(frame, true, format);
            EXPECT_LE(test::maxDifference(onDevice, whole), engines) << frame;
            EXPECT_LE(test::maxDifference(fx.render(frame, true, format, 16), onDevice), 1e-6) << frame;
        }
    }
}

}  // namespace
}  // namespace fxx::dissolveTransition_host_ocl_test
