// "unpremultiply": colour divided by alpha in float and in 8-bit integers, the threshold, the
// division of an already straight input, the regions.
#include <gtest/gtest.h>

#include <cstdint>

#include "ops/colour/tests/Chart.h"
#include "ops/colour/tests/ColourDrive.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::unpremultiply_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{160, 90};

ImagePtr floats(std::initializer_list<Pixel> pixels, Image::AlphaType alpha) {
    ImagePtr image = test::chart(Box(0, 0, int(pixels.size()), 1), 4, 1, 0, 1, alpha);
    int x = 0;
    for (Pixel const& p : pixels) {
        float* f = reinterpret_cast<float*>(image->pixel(x++, 0));
        f[0] = p.r, f[1] = p.g, f[2] = p.b, f[3] = p.a;
    }
    return image;
}

TEST(Unpremultiply, DividesFloatColourByAlpha) {
    auto const cpu = test::cpuEngine();
    // The second pixel lies below the threshold, the third exactly on it.
    ImagePtr const input = floats({{0.2f, 0.1f, 0, 0.5f}, {0.2f, 0.1f, 0, 0.00005f}, {0.00005f, 0, 0, 0.0001f}},
                                  Image::ALPHA_PREMULT);
    Harness h("unpremultiply");
    h.input("input", input);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
    float const want[3][4] = {{0.4f, 0.2f, 0, 0.5f}, {0, 0, 0, 0}, {0.00005f / 0.0001f, 0, 0, 0.0001f}};
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(test::at(*r.image, x, 0, c), want[x][c]) << x << " c " << c;
}

TEST(Unpremultiply, StraightInputIsDividedAgain) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = floats({{0.2f, 0.1f, 0, 0.5f}}, Image::ALPHA_STRAIGHT);
    Harness h("unpremultiply");
    h.input("input", input);
    EXPECT_FLOAT_EQ(test::at(*h.eval(Request::whole(kFrame), *cpu).image, 0, 0, 0), 0.4f);
}

// On the CPU engine 8-bit pixels are divided in integers: v x 255 / a, truncated.
TEST(Unpremultiply, BytesInIntegers) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, Box(0, 0, 2, 1),
                                                    Image::ALPHA_PREMULT)));
    std::uint8_t* p = input->pixel(0, 0);  // stored blue, green, red, alpha
    p[0] = 0, p[1] = 50, p[2] = 100, p[3] = 128;
    p[4] = 9, p[5] = 8, p[6] = 7, p[7] = 0;
    test::ColourDrive drive("unpremultiply");  // the image as made, not converted to float
    Operator::EvalContext const ctx = drive.eval(*cpu, Box(0, 0, 2, 1), {{"input", input}});
    ASSERT_TRUE(ctx.image);
    ASSERT_EQ(ctx.image->format, Image::kFormat_UInt8);
    std::uint8_t const* q = ctx.image->pixel(0, 0);
    EXPECT_EQ(q[2], 199);
    EXPECT_EQ(q[1], 99);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[3], 128);
    for (int c = 4; c < 8; ++c) EXPECT_EQ(q[c], 0) << c;
}

TEST(Unpremultiply, RegionsAndMissingInput) {
    auto const cpu = test::cpuEngine();
    Harness h("unpremultiply");
    h.input("input", test::chart(Box(0, 0, 40, 30), 4, 2, 0, 1, Image::ALPHA_PREMULT));
    test::Result r = h.eval(Request::tile(kFrame, Box(20, 10, 60, 60)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, Box(20, 10, 40, 30));
    r = h.eval(Request::tile(kFrame, Box(60, 40, 70, 50)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
    Harness none("unpremultiply");
    r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

int const conformance = test::addConformance({"unpremultiply", {{"picture", {}}}});

}  // namespace
}  // namespace fxx::unpremultiply_test
