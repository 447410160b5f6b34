// "extract" on the OpenCL engine against the CPU path, every measure and form: 1e-5.
#include <gtest/gtest.h>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::extract_ocl_test {
namespace {

// One input picture is run through a table of parameter settings and two request regions, each
// evaluated on the CPU engine and then on the OpenCL engine by the same Harness. The CPU result is
// the reference: box and channel layout must be equal before the pixels are compared.
TEST(ExtractOcl, AgreesWithTheCpu) {
    Size const frame{96, 64};
    // Colours with exact greys and primaries in the top rows, the window's position among them.
    test::ImagePtr const input = test::image(frame, Box(4, 2, 90, 60), Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                                             [&](int x, int y) {
                                                 // The data box starts at y = 2, so this covers two
                                                 // rows: greys in steps of 0.05, then a ramp from
                                                 // blue at v = 0 to red at v = 1.
                                                 if (y < 4) {
                                                     float const v = float(x % 21) / 20.0f;
                                                     return y == 2 ? Pixel{v, v, v, 1} : Pixel{v, 0, 1 - v, 1};
                                                 }
                                                 return test::pixelAt(*test::picture(frame, 5), x, y);
                                             });
    struct Setting {
        std::int32_t selection;
        bool linear, premultiply;
        std::int32_t channelMask;
        double position, range;
    };
    // Range 0 takes the window without width, and hue at position 0 the wrap round red. Selection
    // 13 names no measure and measures 0, so a window at position 0 gives a matte of 1 rather than
    // a blank one.
    for (Setting const s : {Setting{0, false, false, 1, 35, 80}, Setting{0, false, false, 1, 35, 0},
                            Setting{1, false, false, 1, 0, 50}, Setting{1, false, false, 1, 70, 20},
                            Setting{1, true, false, 15, 100, 80}, Setting{2, false, true, 1, 40, 60},
                            Setting{3, false, false, 7, 50, 30}, Setting{4, true, false, 15, 100, 80},
                            Setting{7, false, false, 1, 25, 40}, Setting{9, false, true, 15, 80, 10},
                            Setting{10, false, false, 1, 90, 40}, Setting{13, false, false, 1, 0, 50}}) {
        test::Harness h("extract");
        h.param("selection", Value(s.selection))
            .param("linear", Value(s.linear))
            .param("premultiply", Value(s.premultiply))
            .param("channelMask", Value(s.channelMask))
            .param("position", Value(s.position))
            .param("range", Value(s.range))
            .input("input", input);
        // The first region reaches past the input on each side; the second starts above it and
        // cuts through its columns.
        for (Box const roi : {Box(0, 0, 96, 64), Box(20, 1, 50, 30)}) {
            test::Request const request = test::Request::tile(frame, roi);
            auto const cpu = test::cpuEngine();
            test::Result const want = h.eval(request, *cpu);
            test::Result const got = h.eval(request, test::oclEngine());
            ASSERT_TRUE(want.image && got.image);
            // The comparison below walks the CPU result's box in both images, so the boxes must
            // agree first.
            ASSERT_EQ(got.image->dod, want.image->dod);
            ASSERT_EQ(got.image->channelMask, want.image->channelMask);
            EXPECT_LE(test::maxDifference(*got.image, *want.image, want.image->dod), 1e-5)
                << "selection " << s.selection << " linear " << s.linear << " premultiply " << s.premultiply
                << " mask " << s.channelMask << " range " << s.range;
        }
    }
}

}  // namespace
}  // namespace fxx::extract_ocl_test
