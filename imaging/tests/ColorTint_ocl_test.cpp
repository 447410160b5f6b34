// The kernel "color.tint" against the CPU rule, on colours in [0, 1]. Tolerance 2e-6 absolute: the
// program is built with relaxed maths, so multiply-adds may be contracted and divisions
// approximated within a few units in the last place. (Outside [0, 1] the HLS saturation's
// denominator 2 - max - min can come near 0 and magnify any rounding without bound.)
#include <gtest/gtest.h>

#include <random>

#include "imaging/ColorTint.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"

namespace fxx::ColorTint_ocl_test {
namespace {

TEST(ColorTintOcl, KernelEqualsTheCpuRule) {
    OclEngine& engine = test::oclEngine();
    Box const sd(-4, -3, 70, 50), box(-2, 1, 67, 49);
    boost::intrusive_ptr<Image> src(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, sd)));
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int y = sd.y0; y < sd.y1; ++y)
        for (int x = sd.x0; x < sd.x1; ++x)
            *reinterpret_cast<Pixel*>(src->pixel(x, y)) = Pixel{unit(rng), unit(rng), unit(rng), unit(rng)};
    // Exact greys and pure primaries among them.
    *reinterpret_cast<Pixel*>(src->pixel(0, 1)) = Pixel{0.5f, 0.5f, 0.5f, 1};
    *reinterpret_cast<Pixel*>(src->pixel(1, 1)) = Pixel{0, 1, 0, 1};
    boost::intrusive_ptr<Image> dsrc = test::toDevice(src);
    for (int mode = 0; mode < 6; ++mode)
        for (Pixel colour : {Pixel{0.9f, 0.35f, 0.2f, 1}, Pixel{0.5f, 0.5f, 0.5f, 1}}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " colour " << colour.r);
            Pixel const v = tintVector(mode, colour, 0.7f);
            boost::intrusive_ptr<Image> ddst = engine.create(
                test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box), Image::kType_Engine);
            tintImage(engine, *dsrc, *ddst, box, mode, v);
            boost::intrusive_ptr<Image> got = test::toHost(ddst);
            for (int y = box.y0; y < box.y1; ++y)
                for (int x = box.x0; x < box.x1; ++x) {
                    Pixel want = tintPixel(mode, *reinterpret_cast<Pixel const*>(src->pixel(x, y)), v);
                    Pixel g = *reinterpret_cast<Pixel const*>(got->pixel(x, y));
                    ASSERT_NEAR(g.r, want.r, 2e-6) << x << "," << y;
                    ASSERT_NEAR(g.g, want.g, 2e-6) << x << "," << y;
                    ASSERT_NEAR(g.b, want.b, 2e-6) << x << "," << y;
                    ASSERT_EQ(g.a, want.a);
                }
        }
}

}  // namespace
}  // namespace fxx::ColorTint_ocl_test
