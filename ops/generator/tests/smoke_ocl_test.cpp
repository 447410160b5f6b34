// "smoke" on the OpenCL engine: the layer against a naive sum over every record of the sampling
// rule both engines follow (texel centres at integer positions, zero beyond the sprite), within
// 1e-4.
#include <gtest/gtest.h>

#include "ops/generator/tests/SmokeReference.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::smoke_ocl_test {
namespace {

using test::pixelAt;
namespace ref = test::smoke;

TEST(SmokeOnOpenCL, TheLayerEqualsTheNaiveSumOfTheSampling) {
    Size const frame{120, 80};
    struct Case {
        int sprite;
        double density, scale, contrast;
        int seed;
    };
    // Density, scale and contrast are in percent, as the operator takes them; the reference below
    // converts them itself.
    Case const cases[] = {{0, 50, 75, 10, 0}, {1, 100, 20, 60, 3}, {2, 10, 200, -40, 8}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "sprite " << c.sprite << " seed " << c.seed);
        test::Harness h("smoke");
        h.input("input", test::picture(frame, 5))
            .param("spriteNum", Value(std::int32_t(c.sprite)))
            .param("density", Value(float(c.density)))
            .param("scale", Value(float(c.scale)))
            .param("contrast", Value(c.contrast))
            .param("seed", Value(std::int32_t(c.seed)))
            .param("color", Value(Pixel{0.8f, 0.6f, 0.4f, 0.9f}))
            .param("fogOpacity", Value(0.0f))
            .param("blendMode", Value(std::int32_t(0)));
        test::Request r = test::Request::whole(frame);
        // The operator finds its sprites through the request's resources; with no sprite it would
        // hand on the source instead of a layer.
        r.resources = &ref::shipped().manager;
        test::Result const out = h.eval(r, test::openclEngine());
        ASSERT_TRUE(out.ok && out.image);

        auto const cpu = test::cpuEngine();
        // The reference samples the same sprite on the host, so it is made ready by the CPU
        // engine.
        auto const sprite = cpu->ready(smoke::loadSprite(&ref::shipped().manager, c.sprite));
        smoke::Field f;
        // Percent become fractions here: density 50 gives 0.5, which is 1000 particles. Fields not
        // set here, such as coherence, keep their defaults, which must agree with the operator's,
        // as the harness leaves those parameters alone too.
        f.density = float(c.density / 100), f.scale = float(c.scale / 100), f.seed = c.seed, f.frame = frame;
        f.sprite = Size{sprite->dod.width(), sprite->dod.height()};
        auto const records = smoke::place(f);
        // Maps -100..100 to 0..1: 10 gives 0.55, 60 gives 0.8 and -40 gives 0.3.
        float const contrast = float((c.contrast / 100 + 1) * 0.5);
        // Only alpha is compared; the 0.9 handed to naiveAlpha is the alpha of the colour set
        // above and must change with it.
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                ASSERT_NEAR(pixelAt(*out.image, x, y).a,
                            ref::naiveAlpha(*sprite, records, 0.9, contrast, x, y, ref::cpuDensity), 1e-4)
                    << x << "," << y;
    }
}

}  // namespace
}  // namespace fxx::smoke_ocl_test
