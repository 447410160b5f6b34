// The kernel "perlinNoise.fillImage" against the CPU renderer. Tolerance 1e-5 absolute: the
// program is built with relaxed maths (contracted multiply-adds), the values lie in about [-1, 1]
// and the renderer's octaves add a handful of such roundings.
#include <gtest/gtest.h>

#include <cmath>

#include "image/CpuEngine.h"
#include "imaging/PerlinImprovedNoise.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"

namespace fxx::PerlinImprovedNoise_ocl_test {
namespace {

TEST(PerlinImprovedNoiseOcl, KernelEqualsTheRenderer) {
    OclEngine& engine = test::oclEngine();
    // The box leaves a margin inside the image on all four sides, and both have negative origins,
    // so a kernel that mixes up box, image and buffer coordinates writes to pixels the loop below
    // checks.
    Box const dod(-7, -5, 90, 61), box(-5, -2, 84, 60);  // 89 wide: not a work-group multiple
    Matrix m;
    m[0] = 0.031f, m[4] = 0.006f, m[12] = -3.5f;
    m[1] = -0.005f, m[5] = 0.027f, m[13] = 7.25f;
    // The renderer is given the signed seed and the kernel's tables the unsigned one; -9 becomes
    // 4294967287, and both must end up with the same tables.
    for (int seed : {0, 3, -9}) {
        // Detail maps to detail * 3 + 1 octaves: 0 gives one, 0.37 gives 2.11 and so a faint
        // partial third octave, 1 gives four.
        for (float detail : {0.0f, 0.37f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " detail " << detail);
            boost::intrusive_ptr<Image> cpu(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, dod)));
            for (int y = dod.y0; y < dod.y1; ++y)
                for (int x = dod.x0; x < dod.x1; ++x) test::setComponent<float>(*cpu, x, y, 0, 2.0f);
            // The upload has to come before the render below. The device image then starts as 2.0
            // everywhere; taken afterwards, it would already hold the expected values and a kernel
            // that wrote nothing would pass.
            boost::intrusive_ptr<Image> device = test::toDevice(cpu);
            PerlinImprovedNoiseRenderer(box, cpu, seed).render(m, detail, 1.5f, 0.8f, 0.1f);
            oclPerlinImprovedNoise(engine, *device, box, PerlinImprovedNoise(std::uint32_t(seed)), m, detail, 1.5f, 0.8f,
                                   0.1f);
            boost::intrusive_ptr<Image> got = test::toHost(device);
            for (int y = dod.y0; y < dod.y1; ++y)
                for (int x = dod.x0; x < dod.x1; ++x) {
                    float a = test::component<float>(*got, x, y, 0), b = test::component<float>(*cpu, x, y, 0);
                    // Inside the box the two results differ by rounding; outside it nothing is
                    // computed, so the fill value must come back exactly.
                    if (box.contains(x, y))
                        ASSERT_NEAR(a, b, 1e-5) << x << "," << y;
                    else
                        ASSERT_EQ(a, 2.0f) << "written outside the box at " << x << "," << y;
                }
        }
    }
}

// Image, channel and box are all acceptable here, which leaves the engine as the reason for the
// throw.
TEST(PerlinImprovedNoiseOcl, RefusesTheCpuEngine) {
    CpuEngine cpu;
    Image image(4, 4, Image::kFormat_Float, Image::kChannelMask_A);
    EXPECT_THROW(oclPerlinImprovedNoise(cpu, image, Box(0, 0, 4, 4), PerlinImprovedNoise(1), Matrix(), 0, 0, 1, 0),
                 ocl::Exception);
}

}  // namespace
}  // namespace fxx::PerlinImprovedNoise_ocl_test
