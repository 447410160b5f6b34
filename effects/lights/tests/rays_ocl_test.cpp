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
TEST(RaysOcl, ScaledDomainOnBothEngines) {
    auto const cpu = test::cpuEngine();
    Engine& ocl = test::openclEngine();
    Size const frame{1100, 200};
    ImagePtr const input = test::picture(frame, 9);
    test::Harness op("rays");
    op.input("input", input).param("position", Value(Point2D{0.2f, -0.1f})).param("light.brightness", Value(60.0)).param("blur", Value(3.0));
    test::Result const onCpu = op.eval(Request::whole(frame), *cpu), onOcl = op.eval(Request::whole(frame), ocl);
    ASSERT_TRUE(onCpu.image && onOcl.image);
    EXPECT_LE(test::maxDifference(*onOcl.image, *onCpu.image, input->dod), 1e-4);
    Request const tile = Request::tile(frame, Box(500, 50, 900, 180));
    test::Result const part = op.eval(tile, *cpu);
    ASSERT_TRUE(part.image);
    EXPECT_EQ(test::maxDifference(*part.image, *onCpu.image, tile.roi), 0.0);
}

}  // namespace
}  // namespace fxx::rays_ocl_test
