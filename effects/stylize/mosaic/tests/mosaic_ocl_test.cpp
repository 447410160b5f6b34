// The program "mosaic" on the OpenCL engine: its two colour kernels, which other effects run by
// name, against their formulas computed here in double precision (within 1e-6: one float multiply
// and add per component).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "framework/Filter.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::mosaic_ocl_test {
namespace {

using test::ImagePtr;

Size const kFrame{37, 23};

// A straight picture with components below 0 and above 1, so both caps are seen.
ImagePtr outOfRange() {
    ImagePtr image = test::picture(kFrame, 11);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            for (int c = 0; c < 4; ++c) p[c] = p[c] * 2.6f - 0.8f;
        }
    return image;
}

// Runs one kernel of the program over `box` from `source` into a new picture like it.
template <class... Scalars>
ImagePtr run(char const* name, ImagePtr const& source, Box const& box, Scalars const&... scalars) {
    Engine& engine = test::openclEngine();
    ImagePtr const src = engine.upload(source);
    ImagePtr const dst = engine.create(kit::floatDescriptor(*source, box), Image::kType_Engine);
    ocl::Kernel::Runner(kit::kernel("mosaic", engine, name)).args(*src, *dst, scalars...).execute(box);
    return engine.download(dst);
}

TEST(MosaicOcl, ColourKernelsEqualTheirFormulas) {
    ImagePtr const source = outOfRange();
    Box const box(3, 2, 31, 20);
    struct Case {
        Pixel colour;
        float opacity;
    };
    for (Case const& c : {Case{{0.2f, 0.9f, 1.4f, 1.0f}, 0.35f}, Case{{1.5f, -0.5f, 0.0f, 0.5f}, 1.0f},
                          Case{{0.7f, 0.1f, 0.3f, 0.0f}, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.opacity);
        cl_float4 const colour{{c.colour.r, c.colour.g, c.colour.b, c.colour.a}};
        ImagePtr const got = run("mosaic.compositeWithColor", source, box, colour, c.opacity);
        double worst = 0;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                Pixel const s = test::pixelAt(*source, x, y), g = test::pixelAt(*got, x, y);
                for (int k = 0; k < 4; ++k) {
                    double want = (1.0 - c.opacity) * (&s.r)[k] + double(c.opacity) * (&c.colour.r)[k];
                    if (k < 3) want = std::min(want, 1.0);
                    worst = std::max(worst, std::fabs(want - (&g.r)[k]));
                }
            }
        EXPECT_LT(worst, 1e-6);
    }
    ImagePtr const got = run("mosaic.clampColor", source, box);
    double worst = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Pixel const s = test::pixelAt(*source, x, y), g = test::pixelAt(*got, x, y);
            for (int k = 0; k < 4; ++k) {
                double const want = k < 3 ? std::clamp(double((&s.r)[k]), 0.0, 1.0) : double(s.a);
                worst = std::max(worst, std::fabs(want - (&g.r)[k]));
            }
        }
    EXPECT_EQ(worst, 0.0);
}

}  // namespace
}  // namespace fxx::mosaic_ocl_test
