// "turbDistort" on the OpenCL engine: every pixel equals the reference taken with the kernel's own
// sampling (pixel centres at half-integers: the four pixels around the displaced position less
// half a pixel), for RGBA and one-channel inputs, within 1e-4 (single-precision noise).
#include <gtest/gtest.h>

#include "ops/generator/tests/TurbDistortReference.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::turbDistort_ocl_test {
namespace {

namespace ref = test::turb;

TEST(TurbDistortOnOpenCL, SamplesHalfAPixelAsDocumented) {
    Size const frame{50, 36};
    for (Image::ChannelMask mask : {Image::kChannelMask_RGBA, Image::kChannelMask_A}) {
        SCOPED_TRACE(testing::Message() << "mask " << unsigned(mask));
        test::ImagePtr const src = test::picture(frame, 6, Box(), mask);
        test::Harness h("turbDistort");
        h.input("input", src).param("angle", Value(20.0f)).param("amount", Value(800.0f)).param("scale", Value(14.0f));
        test::Request r = test::Request::whole(frame);
        r.time = 3;
        test::Result const out = h.eval(r, test::openclEngine());
        ASSERT_TRUE(out.ok);
        ref::Setting const s{.scale = 14, .angle = 20, .amount = 800, .frame = 3};
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                double qx, qy, want[4];
                ref::displaced(s, x, y, 0.5, qx, qy);
                ref::bilinear(*src, qx, qy, want);
                ASSERT_TRUE(test::near(test::pixelAt(*out.image, x, y), Pixel{float(want[0]), float(want[1]), float(want[2]), float(want[3])}, 1e-4))
                    << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace fxx::turbDistort_ocl_test
