// The Radial, Vignette and Rectangular Wipes on the host's render road across the frames of a
// transition: without softness the first frame is the outgoing clip and the last the incoming one;
// tiles equal whole frames on each engine, with the default softness and the borders on; the CPU
// and OpenCL agree.
#include <string>

#include "transitions/framework/tests/HostRoad.h"

namespace fxx::shapeWipes_host_ocl_test {
namespace {

using test::HostImage;

TEST(ShapeWipesOnTheHost, TheEndsAreTheClips) {
    int const w = 48, h = 27;
    HostImage const fg = test::hostPicture(w, h, 2), bg = test::hostPicture(w, h, 9);
    for (char const* effect : {"radialWipe", "vignetteWipe", "rectangularWipe"}) {
        SCOPED_TRACE(effect);
        test::TransitionOnTheHost fx(effect, fg, bg, 7);
        fx.parameters().setConstant(fx.hostId("blur"), 0.0);
        // The rectangle's rounded corners leave the frame's corners open at the end (documented:
        // "scaleOverride" closes them); square ones reach them.
        if (std::string(effect) == "rectangularWipe") fx.parameters().setConstant(fx.hostId("roundness"), 0.0);
        EXPECT_LE(test::maxDifference(fx.render(0, false), fg), 1e-6);
        EXPECT_LE(test::maxDifference(fx.render(6, false), bg), 1e-6);
        EXPECT_GT(test::maxDifference(fx.render(3, false), bg), 0.05);
    }
}

TEST(ShapeWipesOnTheHost, TilesAndEnginesAgree) {
    HostImage const fg = test::hostPicture(61, 35, 4), bg = test::hostPicture(61, 35, 12);
    for (char const* effect : {"radialWipe", "vignetteWipe", "rectangularWipe"}) {
        SCOPED_TRACE(effect);
        test::TransitionOnTheHost fx(effect, fg, bg, 9);
        fx.parameters().setConstant(fx.hostId("borders.enable"), true);
        fx.parameters().setConstant(fx.hostId("rotation"), 25.0);
        for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA}) {
            bool const bytes = format == kCVPixelFormatType_32BGRA;
            double const engines = 2e-3 + (bytes ? 1.0 / 255 : 0.0);
            double const tiles = 1e-5;
            for (std::int64_t frame : {0, 4, 8}) {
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
}  // namespace fxx::shapeWipes_host_ocl_test
