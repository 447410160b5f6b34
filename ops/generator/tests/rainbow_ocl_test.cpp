// The ring of "rainbow" drawn by the kernel "light.rainbow" against the naive loop (the defaults
// on 1920 x 1080, a stretched and tilted ring, displacement beyond the source), and "rainbow"'s
// layers and result on the OpenCL engine against the CPU.
#include <gtest/gtest.h>

#include "ops/generator/tests/GlowReference.h"
#include "ops/generator/tests/RainbowReference.h"

namespace fxx::rainbow_ocl_test {
namespace {

using test::ImagePtr;
using test::Request;

// The ring is read from the output "rainbow", before any compositing, so each pixel can be held
// directly against ringPixel, which computes the same shape on the host from the same source
// picture.
TEST(RainbowOnOpenCL, TheRingEqualsTheNaiveLoop) {
    struct Case {
        char const* name;
        Size frame;
        test::Shape shape;
        // The part of the frame the source picture covers, which may be smaller than the frame.
        Box source;
    };
    // In the last case the source covers only x 40 to 250 and y 30 to 170 of a 320 x 200 frame, so
    // the displacement of 100 also meets pixels without a source, whose luminance counts as 0.
    Case const cases[] = {
        {"defaults on 1920 x 1080", {1920, 1080}, {}, Box(0, 0, 1920, 1080)},
        {"aspect 100, moved, tilted", {320, 200}, {30, 10, 100, {0.1f, -0.05f}, 70, 30, 20}, Box(0, 0, 320, 200)},
        {"displaced beyond the source", {320, 200}, {35, 10, 0, {0, 0}, 80, 10, 8, 100}, Box(40, 30, 250, 170)},
    };
    for (Case const& c : cases) {
        ImagePtr const source = test::picture(c.frame, 3, c.source);
        test::Result const r = test::rainbowFor(c.shape, source).eval(Request::whole(c.frame), test::openclEngine(), "rainbow");
        // Ends the whole test on a failure, since the comparison below dereferences the image.
        ASSERT_TRUE(r.ok && r.image) << c.name;
        EXPECT_LE(test::worstAgainst(*r.image, Box(0, 0, c.frame.width, c.frame.height),
                                     [&](int x, int y) { return test::ringPixel(c.shape, c.frame, source.get(), x, y); }),
                  1e-5)
            << c.name;
    }
}

TEST(RainbowOnOpenCL, LayersEqualTheCpu) {
    Size const frame{160, 100};
    auto const cpu = test::cpuEngine();
    test::Shape s;
    s.radius = 30, s.thickness = 12, s.displacement = 30;
    // A light blur, a matte confinement and a matte blur are all switched on, so that the compared
    // outputs depend on these steps too.
    test::Harness h = test::rainbowFor(s, test::picture(frame, 6),
                                       {.lightBlur = 15, .shape = ops::Rainbow::Shape::Matte, .matteBlur = 10});
    for (char const* output : {"output", "matte", "crop", "rainbow"}) {
        // One harness serves both engines, so input and parameters are identical and a difference
        // can only come from the engine.
        test::Result const want = h.eval(Request::whole(frame), *cpu, output);
        test::Result const got = h.eval(Request::whole(frame), test::openclEngine(), output);
        ASSERT_TRUE(want.image && got.image) << output;
        EXPECT_LE(test::maxDifference(*got.image, *want.image, Box(0, 0, 160, 100)), 1e-5) << output;
    }
}

}  // namespace
}  // namespace fxx::rainbow_ocl_test
