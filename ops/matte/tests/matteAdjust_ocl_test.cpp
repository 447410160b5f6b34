// "matteAdjust" on the OpenCL engine against the CPU path: levels, whole and fractional shrinks
// and grows, with the blur child: 1e-5.
#include <gtest/gtest.h>

#include <cmath>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::matteAdjust_ocl_test {
namespace {

// Both engines run from the same harness and request, so a setting's two results differ only by
// engine; the CPU image is the reference.
TEST(MatteAdjustOcl, AgreesWithTheCpu) {
    Size const frame{96, 64};
    // The data box is smaller than the frame, so the whole-frame region below also covers pixels
    // without data. The waves run from about -0.1 to 1.1, past both ends of [0, 1], and the
    // scattered pixels of 1 give shrinks and grows sharp peaks to work on.
    test::ImagePtr const input = test::matte(frame, Box(4, 2, 90, 60), [](int x, int y) {
        float const v = 0.5f + 0.6f * std::sin(float(x) * 0.31f) * std::cos(float(y) * 0.23f);
        return (x * 5 + y * 3) % 13 == 0 ? 1.0f : v;
    });
    struct Setting {
        char const* name;
        double opacity, clipBlack, clipWhite, adjust;
        bool invert;
        Point2D blur;
        Point2D renderScale;
        // Last and defaulted, so that only the "wrapped" row has to name it.
        double wrap = 0;
    };
    // "growScaled" turns 3 into radii of 1.5 across and 2.25 down, fractional and unequal.
    for (Setting const& s : {Setting{"levels", 60, 10, 30, 0, true, {}, {1, 1}},
                            Setting{"clipsMeet", 100, 50, 50, 0, false, {}, {1, 1}},
                            Setting{"shrink", 100, 0, 0, -3, false, {}, {1, 1}},
                            Setting{"shrinkFraction", 100, 0, 0, -2.3, false, {}, {1, 1}},
                            Setting{"grow", 100, 0, 0, 2, false, {}, {1, 1}},
                            Setting{"growFraction", 100, 0, 0, 1.5, false, {}, {1, 1}},
                            Setting{"growScaled", 100, 0, 0, 3, true, {}, {0.5f, 0.75f}},
                            Setting{"blurred", 100, 20, 0, 0, false, {30, 10}, {1, 1}},
                            Setting{"wrapped", 100, 0, 0, -1, false, {10, 10}, {1, 1}, 6}}) {
        test::Harness h("matteAdjust");
        h.param("opacity", Value(s.opacity))
            .param("clipBlack", Value(s.clipBlack))
            .param("clipWhite", Value(s.clipWhite))
            .param("adjust", Value(s.adjust))
            .param("invert", Value(s.invert))
            .param("blur", Value(s.blur))
            .param("wrap", Value(s.wrap))
            .input("input", input);
        // The second region starts one row above the data and lies inside it on the other three
        // sides, where shrinks, grows and blurs must read past the region.
        for (Box const roi : {Box(0, 0, 96, 64), Box(20, 1, 50, 30)}) {
            test::Request request = test::Request::tile(frame, roi);
            request.renderScale = s.renderScale;
            auto const cpu = test::cpuEngine();
            test::Result const want = h.eval(request, *cpu);
            test::Result const got = h.eval(request, test::oclEngine());
            ASSERT_TRUE(want.image && got.image) << s.name;
            // The boxes must match first, because the difference is then measured over the CPU's
            // box alone.
            ASSERT_EQ(got.image->dod, want.image->dod) << s.name;
            EXPECT_LE(test::maxDifference(*got.image, *want.image, want.image->dod), 1e-5) << s.name;
        }
    }
}

}  // namespace
}  // namespace fxx::matteAdjust_ocl_test
