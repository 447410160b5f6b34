// "lchKeyer" on the OpenCL engine against the CPU: the foreground is keyed on both (the inputs
// differ here), for the matte and the mix, on pictures with hues all round and values beyond
// 0..1. Tolerance 1e-4 of the key.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/OperatorHarness.h"

namespace fxx::lchKeyer_ocl_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// The CPU result is the reference. Every combination of output, softness and region is evaluated
// on both engines with the same harness, so a difference can only come from the engine. The two
// pictures overlap in x 0..110 and y 2..70, less than the frame, so the full-frame request also
// has margins where no result is due.
TEST(LchKeyerOcl, KeysTheForegroundOnBothEngines) {
    Size const frame{120, 80};
    ImagePtr const fg = test::picture(frame, 5, Box(-3, 2, 110, 77));
    ImagePtr const bg = test::picture(frame, 31, Box(0, 0, 120, 70));
    for (char const* output : {"matte", "output"})
        for (double soft : {25.0, 0.0, 90.0}) {
            SCOPED_TRACE(testing::Message() << output << " softness " << soft);
            Harness h("lchKeyer");
            h.param("hSoftness", Value(soft)).param("cSoftness", Value(soft)).param("lSoftness", Value(soft));
            // Softness 25 runs with the operator's own default key colours, since color1 and
            // color2 stay unset. The other two softnesses run with a green pair.
            if (soft != 25.0)
                h.param("color1", Value(Pixel{0.3f, 0.5f, 0.2f, 1})).param("color2", Value(Pixel{0.5f, 0.6f, 0.3f, 1}));
            h.input("foreground", fg).input("background", bg);
            auto const cpu = test::cpuEngine();
            // The second region starts away from the origin, so an engine that confuses tile
            // coordinates with frame coordinates shows up here.
            for (Box const roi : {Box(0, 0, 120, 80), Box(20, 10, 70, 50)}) {
                test::Result const want = h.eval(Request::tile(frame, roi), *cpu, output);
                test::Result const got = h.eval(Request::tile(frame, roi), test::openclEngine(), output);
                ASSERT_TRUE(want.ok && got.ok && want.image && got.image);
                ASSERT_EQ(got.image->dod, want.image->dod);
                ASSERT_EQ(got.image->channelMask, want.image->channelMask);
                Box const b = want.image->dod;
                double worst = 0;
                int wx = 0, wy = 0;
                for (int y = b.y0; y < b.y1; ++y)
                    for (int x = b.x0; x < b.x1; ++x) {
                        // Comparing one-pixel boxes gives the position of the worst pixel, which a
                        // single call over the whole box would not.
                        double const d = test::maxDifference(*got.image, *want.image, Box(x, y, x + 1, y + 1));
                        if (d > worst) worst = d, wx = x, wy = y;
                    }
                float const* p = reinterpret_cast<float const*>(fg->pixel(wx, wy));
                // The streamed values are read only when the check fails. They show the first
                // channel of each result.
                EXPECT_LE(worst, 1e-4) << "at " << wx << "," << wy << " foreground " << p[0] << " " << p[1] << " "
                                      << p[2] << " cpu " << reinterpret_cast<float const*>(want.image->pixel(wx, wy))[0]
                                      << " ocl " << reinterpret_cast<float const*>(got.image->pixel(wx, wy))[0];
            }
        }
}

}  // namespace
}  // namespace fxx::lchKeyer_ocl_test
