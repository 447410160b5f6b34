// The Texture and Smoke Wipes on the host's render road across the frames of a transition:
// without the matte's blur the texture wipe's first frame is the outgoing clip and its last the
// incoming one; the smoke wipe reveals more of the incoming clip as its smoke grows; tiles equal
// whole frames on each engine, in float and 8-bit tiles; the CPU and OpenCL agree.
#include <cmath>
#include <string>

#include "transitions/framework/tests/HostRoad.h"

namespace fxx::matteWipes_host_ocl_test {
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

// Share of the pixels within 1e-3 of the picture's.
double shareOf(HostImage const& a, HostImage const& b) {
    int same = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            float const* p = a.at(x, y);
            float const* q = b.at(x, y);
            bool equal = true;
            for (int c = 0; c < 4; ++c) equal = equal && std::fabs(p[c] - q[c]) < 1e-3f;
            same += equal;
        }
    return double(same) / (a.width * a.height);
}

TEST(MatteWipesOnTheHost, TheSmokeRevealsMoreAsItGrows) {
    int const w = 64, h = 36;
    HostImage const fg = test::hostPicture(w, h, 2), bg = test::hostPicture(w, h, 9);
    test::TransitionOnTheHost fx("smokeWipe", fg, bg, 9);
    double previous = 2;
    for (std::int64_t frame : {0, 4, 8}) {
        HostImage const out = fx.render(frame, false);
        double const outgoing = shareOf(out, fg);
        EXPECT_LT(outgoing, previous) << frame;
        previous = outgoing;
    }
    EXPECT_GT(shareOf(fx.render(0, false), fg), 0.5);
}

TEST(MatteWipesOnTheHost, SmokeTilesAndEnginesAgree) {
    HostImage const fg = test::hostPicture(61, 35, 4), bg = test::hostPicture(61, 35, 12);
    test::TransitionOnTheHost fx("smokeWipe", fg, bg, 9);
    fx.parameters().setConstant(fx.hostId("matte.blur"), 6.0);
    for (OSType format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_32BGRA}) {
        bool const bytes = format == kCVPixelFormatType_32BGRA;
        double const tiles = bytes ? 1.0 / 255 : 1e-5;
        for (std::int64_t frame : {0, 4, 8}) {
            HostImage const whole = fx.render(frame, false, format);
            EXPECT_LE(test::maxDifference(fx.render(frame, false, format, 16), whole), tiles) << frame;
            HostImage const onDevice = fx.render(frame, true, format);
            // The smoke's engines sample its sprite by different rules (see smokeWipe_test.cpp).
            EXPECT_LE(test::maxDifference(onDevice, whole), 0.05) << frame;
            EXPECT_LE(test::maxDifference(fx.render(frame, true, format, 16), onDevice), tiles) << frame;
        }
    }
}

}  // namespace
}  // namespace fxx::matteWipes_host_ocl_test
