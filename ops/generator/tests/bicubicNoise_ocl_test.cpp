// "bicubicNoise" on the OpenCL engine: the unfiltered noise equals the independent Philox
// reference (the kernel scales words by 2^-32, the host just below it: within 1e-6), and the
// enlargement equals the CPU's within 1e-5.
#include <gtest/gtest.h>

#include "ops/generator/tests/BicubicNoiseReference.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::bicubicNoise_ocl_test {
namespace {

using test::Request;
namespace ref = test::bicubic;

Size const kFrame{45, 31};

TEST(BicubicNoiseOnOpenCL, UnfilteredNoiseIsPhiloxAndOutputEqualsTheCpu) {
    struct Case {
        std::int32_t seed;
        double frame;
        Point2D scale;
        Box box;
    };
    Case const cases[] = {{0, 0, {1, 1}, Box(0, 0, 45, 31)}, {77, 10.2, {5, 2}, Box(0, 0, 45, 31)}, {3, -4, {3, 3}, Box(-7, 4, 20, 30)}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        Request r = Request::tile(kFrame, c.box);
        r.time = c.frame;
        test::Harness h("bicubicNoise");
        h.param("seed", Value(c.seed)).param("scale", Value(c.scale));
        test::Result const noise = h.eval(r, test::openclEngine(), "unfilteredNoise");
        ASSERT_TRUE(noise.ok);
        std::uint32_t const k = ref::key(std::uint32_t(c.seed), c.frame);
        for (int y = c.box.y0; y < c.box.y1; ++y)
            for (int x = c.box.x0; x < c.box.x1; ++x)
                ASSERT_NEAR(test::pixelAt(*noise.image, x, y).a, ref::noiseAt(k, c.box, x, y), 1e-6) << x << "," << y;
        auto const cpu = test::cpuEngine();
        test::Result const gpu = h.eval(r, test::openclEngine()), host = h.eval(r, *cpu);
        ASSERT_TRUE(gpu.ok && host.ok);
        EXPECT_LE(test::maxDifference(*gpu.image, *host.image, c.box), 1e-5);
    }
}

}  // namespace
}  // namespace fxx::bicubicNoise_ocl_test
