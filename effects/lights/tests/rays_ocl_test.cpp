// "rays" on the OpenCL engine: the kernels of program "rays" against the CPU rows where the inputs
// cover only part of the run box (both read zero outside), and the whole pipeline on a domain wide
// enough to be scaled for the ray pass, on both engines.
#include <gtest/gtest.h>

#include "effects/lights/RaysPasses.h"
#include "image/Engine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::rays_ocl_test {
namespace {

using test::ImagePtr;
using test::Request;

// Kernel against CPU rows (the same formulas; float rounding).
constexpr double kEngines = 1e-5;

TEST(RaysOcl, PassesReadZeroOutsideTheirInputs) {
    auto const cpu = test::cpuEngine();
    Engine& ocl = test::openclEngine();
    Size const frame{40, 30};
    Box const box(0, 0, 40, 30);
    ImagePtr const src = test::picture(frame, 5, Box(3, 0, 36, 22));
    ImagePtr const bg = test::picture(frame, 6, Box(0, 5, 30, 30));
    ImagePtr const matte = test::picture(frame, 7, Box(6, 4, 40, 20), Image::kChannelMask_A);
    rays::Composite c;
    c.color = Pixel{0.9f, 0.6f, 1.2f, 0.8f};
    c.opacity = 0.7f;
    c.srcOpacity = 0.8f;
    c.underSource = 0.3f;
    for (int pass = 0; pass < 4; ++pass) {
        ImagePtr results[2];
        for (int e = 0; e < 2; ++e) {
            Engine& engine = e ? ocl : *cpu;
            Image::Descriptor d = src->descriptor();
            d.dod = box;
            ImagePtr const out = engine.create(d, Image::kType_Engine);
            ImagePtr const s = engine.ready(src), b = engine.ready(bg), m = engine.ready(matte);
            if (pass == 0) rays::blendLight(engine, *s, *m, *out, box, 0.8f);
            if (pass == 1) rays::blendTexture(engine, *s, *m, *out, box, 0.5f);
            if (pass == 2) rays::compositeRays(engine, *s, *b, *out, box, c);
            if (pass == 3) {
                rays::Composite add = c;
                add.mode = 0;
                add.channelMask = 14;
                rays::compositeRays(engine, *s, *b, *out, box, add);
            }
            results[e] = engine.download(out);
        }
        EXPECT_LE(test::maxDifference(*results[1], *results[0], box), kEngines) << pass;
    }
}

// A domain wider than 1024 pixels: scaled for the ray pass and back, on both engines alike; a tile
// equals that part of the whole frame.
// With a light blended in, the CPU thresholds the whole domain before the reduction; without one
// it thresholds only the pixels the reduction reads (an input smaller than the domain: its edge
// pads with zero), the OpenCL engine always the whole domain.
TEST(RaysOcl, ScaledDomainOnBothEngines) {
    auto const cpu = test::cpuEngine();
    Engine& ocl = test::openclEngine();
    Size const frame{1100, 200};
    struct Case {
        char const* name;
        double light, blur, threshold;
        Box input;
    };
    for (Case const& c : {Case{"light", 60, 3, 0, Box(0, 0, 1100, 200)}, Case{"noLight", 0, 0, 40, Box(0, 0, 1100, 200)},
                          Case{"noLightSmallInput", 0, 2, 20, Box(37, 11, 1061, 187)}}) {
        SCOPED_TRACE(c.name);
        ImagePtr const input = test::picture(frame, 9, c.input);
        test::Harness op("rays");
        op.input("input", input)
            .param("position", Value(Point2D{0.2f, -0.1f}))
            .param("light.brightness", Value(c.light))
            .param("blur", Value(c.blur))
            .param("threshold", Value(c.threshold));
        test::Result const onCpu = op.eval(Request::whole(frame), *cpu), onOcl = op.eval(Request::whole(frame), ocl);
        ASSERT_TRUE(onCpu.image && onOcl.image);
        EXPECT_LE(test::maxDifference(*onOcl.image, *onCpu.image, onCpu.image->dod), 1e-4);
        Request const tile = Request::tile(frame, Box(500, 50, 900, 180));
        test::Result const part = op.eval(tile, *cpu);
        ASSERT_TRUE(part.image);
        EXPECT_EQ(test::maxDifference(*part.image, *onCpu.image, tile.roi), 0.0);
    }
}

}  // namespace
}  // namespace fxx::rays_ocl_test
