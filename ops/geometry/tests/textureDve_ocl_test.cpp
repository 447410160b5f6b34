// "textureDve" on the OpenCL engine: equal to the CPU within 1e-4 for Triangle and Catmull-Rom in
// every edge mode and layout, "Bilinear" a bilinear read on both, and no displacement without a
// source on either.
#include <gtest/gtest.h>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::textureDve_ocl_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

struct Case {
    char const* name;
    int filter;
    int edgeMode;
    Image::ChannelMask mask;
    bool pinned;  // a projective corner pin and a crop
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class TextureDveOcl : public ::testing::TestWithParam<Case> {};

TEST_P(TextureDveOcl, EqualsTheCpu) {
    Case const& c = GetParam();
    Size const frame{64, 48};
    ImagePtr const texture = test::geo::noise({50, 40}, Box(0, 0, 50, 40), c.mask, 12);
    Harness h("textureDve");
    h.param("filter", Value(c.filter)).param("edgeMode", Value(c.edgeMode)).param("rotate", Value(-27.0f));
    h.param("scale", Value(Point2D{60, 85})).param("anchor", Value(Point2D{15, 5})).input("input", texture);
    if (c.pinned) {
        h.param("cp2", Value(Point2D{0.42f, -0.55f})).param("cp4", Value(Point2D{-0.5f, 0.38f}));
        h.param("top", Value(12.0f)).param("right", Value(20.0f));
    }
    auto const cpu = test::cpuEngine();
    for (Box const roi : {Box(0, 0, 64, 48), Box(10, 7, 41, 30)}) {
        test::Result const want = h.eval(Request::tile(frame, roi), *cpu);
        test::Result const got = h.eval(Request::tile(frame, roi), test::openclEngine());
        ASSERT_TRUE(got.ok && got.image);
        EXPECT_EQ(got.image->dod, roi);
        EXPECT_EQ(got.image->channelMask, texture->channelMask);
        EXPECT_LT(test::geo::maxDiff(*got.image, *want.image, roi), 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextureDveOcl,
    ::testing::Values(Case{"triangleTransparent", 1, 0, Image::kChannelMask_RGBA, false},
                      Case{"triangleRepeat", 1, 1, Image::kChannelMask_RGBA, true},
                      Case{"triangleReflect", 1, 2, Image::kChannelMask_RGBA, true},
                      Case{"triangleWrap", 1, 3, Image::kChannelMask_RGBA, true},
                      Case{"catromTransparent", 4, 0, Image::kChannelMask_RGBA, true},
                      Case{"catromRepeat", 4, 1, Image::kChannelMask_RGBA, false},
                      Case{"catromReflect", 4, 2, Image::kChannelMask_RGBA, true},
                      Case{"catromWrap", 4, 3, Image::kChannelMask_RGBA, true},
                      Case{"triangleRgb", 1, 2, Image::kChannelMask_RGB, true},
                      Case{"catromRgb", 4, 0, Image::kChannelMask_RGB, true},
                      Case{"triangleOneChannel", 1, 3, Image::kChannelMask_A, true},
                      Case{"mitchell", 6, 1, Image::kChannelMask_RGBA, true},
                      Case{"sinc", 7, 2, Image::kChannelMask_RGBA, true},
                      Case{"quadratic", 2, 3, Image::kChannelMask_RGBA, true},
                      Case{"cubic", 3, 0, Image::kChannelMask_RGBA, true},
                      Case{"gaussian", 5, 1, Image::kChannelMask_RGBA, true}));

// Output (x, y) of a texture the frame's size, moved by -shift pixels, samples at (x, y) + shift.
ImagePtr render(Engine& engine, ImagePtr const& texture, int filter, float shift, ImagePtr const& displaceSource = nullptr,
                float displacement = 0) {
    Size const frame = texture->size;
    Harness h("textureDve");
    h.param("filter", Value(filter)).param("position", Value(Point2D{-shift / float(frame.width), -shift / float(frame.height)}));
    h.param("displacement", Value(displacement)).input("input", texture);
    if (displaceSource) h.input("displaceSource", displaceSource);
    return h.eval(Request::whole(frame), engine).image;
}

// "Bilinear" is a bilinear read on both engines: at (2.3, 5.3) the four pixels around it by their
// weights, at (2, 5) pixel (2, 5) alone.
TEST(TextureDveOcl, BilinearIsABilinearReadOnBothEngines) {
    ImagePtr const texture = test::geo::noise({16, 16}, Box(0, 0, 16, 16), Image::kChannelMask_RGBA, 21);
    auto px = [&](int x, int y) { return double(test::geo::at(*texture, x, y, 0)); };
    auto const cpu = test::cpuEngine();
    double const f = 0.3, between = (1 - f) * (1 - f) * px(2, 5) + f * (1 - f) * (px(3, 5) + px(2, 6)) + f * f * px(3, 6);
    for (Engine* engine : {static_cast<Engine*>(cpu.get()), static_cast<Engine*>(&test::openclEngine())}) {
        EXPECT_NEAR(test::geo::at(*render(*engine, texture, 0, 0.3f), 2, 5, 0), between, 1e-5) << engine->type();
        EXPECT_NEAR(test::geo::at(*render(*engine, texture, 0, 0.0f), 2, 5, 0), px(2, 5), 1e-6) << engine->type();
    }
}

// Without "displaceSource" nothing displaces, on both engines; given a source, both displace alike.
TEST(TextureDveOcl, WithoutASourceNothingDisplaces) {
    Size const frame{40, 20};
    ImagePtr const texture = test::geo::make(frame, Box(0, 0, 40, 20), Image::kChannelMask_RGBA,
                                             [](int x, int, int c) { return c == 3 ? 1.0f : (x < 20 ? 1.0f : 0.0f); });
    auto const cpu = test::cpuEngine();
    EXPECT_EQ(test::geo::maxDiff(*render(*cpu, texture, 4, 0.0f, nullptr, 50), *texture, texture->dod), 0.0);
    EXPECT_LT(test::geo::maxDiff(*render(test::openclEngine(), texture, 4, 0.0f, nullptr, 50), *texture, texture->dod), 1e-6);
    ImagePtr const grey = test::geo::make(frame, Box(0, 0, 40, 20), Image::kChannelMask_RGBA, [](int, int, int) { return 0.75f; });
    EXPECT_LT(test::geo::maxDiff(*render(test::openclEngine(), texture, 4, 0, grey, 50), *render(*cpu, texture, 4, 0, grey, 50),
                                 texture->dod),
              1e-4);
}

// A move by whole pixels (3 right, 3 down) reads every output pixel from one texture pixel with
// weight 1, on both engines to the bit (the kernel leaves the relaxed division by 1 out for affine
// maps).
TEST(TextureDveOcl, AWholePixelMoveCopiesThePixels) {
    ImagePtr const texture = test::geo::noise({32, 16}, Box(0, 0, 32, 16), Image::kChannelMask_RGBA, 5);
    auto const cpu = test::cpuEngine();
    for (int filter : {1, 4}) {
        ImagePtr const moved[2] = {render(*cpu, texture, filter, -3.0f), render(test::openclEngine(), texture, filter, -3.0f)};
        for (ImagePtr const& image : moved)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 32; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(test::geo::at(*image, x, y, c),
                                  x >= 3 && y >= 3 ? test::geo::at(*texture, x - 3, y - 3, c) : 0.0)
                            << filter << ": " << x << "," << y;
    }
}

// A one-channel result is clamped to [0, 1] on the CPU, not in the kernel.
TEST(TextureDveOcl, OnlyTheCpuClampsOneChannel) {
    ImagePtr const texture = test::geo::make({16, 16}, Box(0, 0, 16, 16), Image::kChannelMask_A,
                                             [](int x, int, int) { return x % 2 ? 1.5f : -0.25f; });
    auto const cpu = test::cpuEngine();
    ImagePtr const onCpu = render(*cpu, texture, 1, 0.0f);
    ImagePtr const onOcl = render(test::openclEngine(), texture, 1, 0.0f);
    EXPECT_EQ(test::geo::at(*onCpu, 5, 5, 0), 1.0);
    EXPECT_EQ(test::geo::at(*onCpu, 4, 5, 0), 0.0);
    EXPECT_NEAR(test::geo::at(*onOcl, 5, 5, 0), 1.5, 1e-6);
    EXPECT_NEAR(test::geo::at(*onOcl, 4, 5, 0), -0.25, 1e-6);
}

}  // namespace
}  // namespace fxx::textureDve_ocl_test
