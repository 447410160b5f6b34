// The kernel "philoxRand.generateWhiteNoiseImage" against the host functions: channel 0 times
// (1 - 2^-23) is exactly the CPU white noise (both conversions round the same word once, and the
// scales differ by that factor), channels 1 to 3 are the block's other words scaled by 2^-32.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Exception.h"
#include "image/CpuEngine.h"
#include "imaging/Philox.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OclFixture.h"

namespace fxx::PhiloxWhiteNoise_ocl_test {
namespace {

TEST(PhiloxWhiteNoiseOcl, KernelScaledEqualsTheCpuNoise) {
    OclEngine& engine = test::oclEngine();
    // The box leaves a margin on every side of the image, where the kernel must write nothing, and
    // both have negative origins.
    Box const dod(-6, -4, 75, 40), box(-3, -2, 70, 37);
    // The per-pixel seeds wrap from the second row of the box on: at (31, -1) the sum 0xFFFFF000 +
    // 16384 becomes 0x3000.
    std::uint32_t const seed = 0xFFFFF000u;
    Point const centre{31, -2};

    boost::intrusive_ptr<Image> rgba(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dod)));
    test::fillPattern(*rgba, 3);
    // A host copy of the pattern is kept so that the pixels outside the box can be compared after
    // the kernel has run.
    boost::intrusive_ptr<Image> before(new Image(rgba->descriptor()));
    std::memcpy(before->data, rgba->data, std::size_t(rgba->byteSize()));
    boost::intrusive_ptr<Image> device = test::toDevice(rgba);
    oclPhiloxWhiteNoise(engine, *device, box, seed, centre);
    boost::intrusive_ptr<Image> got = test::toHost(device);

    // The host function takes a one-channel image and refuses RGBA, hence the different channel
    // mask over the same bounds.
    Image cpu(test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, dod));
    philoxWhiteNoise(cpu, box, seed, centre);
    float const scale = 1.0f - std::ldexp(1.0f, -23);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            if (!box.contains(x, y)) {
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(test::component<float>(*got, x, y, c), test::component<float>(*before, x, y, c));
                continue;
            }
            float const k = test::component<float>(*got, x, y, 0);
            ASSERT_EQ(k * scale, test::component<float>(cpu, x, y, 0)) << x << "," << y;
            // The differences are cast before the multiplication so that negative offsets wrap
            // modulo 2^32. The 32-bit sum selects the seed form of philoxBlock, not the counter
            // form.
            PhiloxBlock const b = philoxBlock(std::uint32_t(seed + std::uint32_t(y - centre.y) * 16384u + std::uint32_t(x - centre.x)));
            for (int c = 1; c < 4; ++c) ASSERT_EQ(test::component<float>(*got, x, y, c), std::ldexp(float(b.w[c]), -32));
        }
}

TEST(PhiloxWhiteNoiseOcl, RefusesTheCpuEngine) {
    CpuEngine cpu;
    // Format, channels and box match what the kernel accepts above, which leaves the engine as the
    // reason for the exception.
    Image image(4, 4, Image::kFormat_Float, Image::kChannelMask_RGBA);
    EXPECT_THROW(oclPhiloxWhiteNoise(cpu, image, Box(0, 0, 4, 4), 1, Point{}), ocl::Exception);
}

}  // namespace
}  // namespace fxx::PhiloxWhiteNoise_ocl_test
