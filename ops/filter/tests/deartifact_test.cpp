// "deartifact": luma and alpha pass, the two chroma channels are U and V blurred by hand by the
// blur child at the pixel size turned into its thousandths of the frame height, (0, 0) is the YUV
// round trip; the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::deartifact_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

ImagePtr yuvOf(ImagePtr const& rgb, Request const& r, Engine& engine, char const* mode = "RGB2YUV") {
    test::Harness convert("convert");
    convert.param("mode", Value(String(mode))).input("input", rgb);
    return convert.eval(r, engine).image;
}

// One channel of the picture, blurred by the blur child over the request.
ImagePtr blurredChannel(ImagePtr const& yuv, int channel, Point2D size, Request const& r, Engine& engine) {
    test::Harness get("getChannel");
    get.param("channel", Value(std::int32_t(channel))).input("input", yuv);
    Request wide = r;
    wide.roi = Box(0, 0, r.frame.width, r.frame.height);
    ImagePtr const plane = get.eval(wide, engine).image;
    test::Harness blur("blur");
    blur.param("size", Value(size)).input("input", plane);
    return blur.eval(r, engine).image;
}

struct Case {
    char const* name;
    Size frame;
    Point2D blur;  // pixels
    Point2D size;  // what the blur child is to be given
    Box inputBox, roi;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class DeartifactChroma : public ::testing::TestWithParam<Case> {};

TEST_P(DeartifactChroma, IsUAndVBlurredByHandWithLumaAndAlphaKept) {
    Case const& c = GetParam();
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(c.frame, 31, c.inputBox);
    test::Harness h("deartifact");
    h.param("blur", Value(c.blur)).input("input", input);
    Request const r = Request::tile(c.frame, c.roi);
    test::Result const got = h.eval(r, *cpu);
    ASSERT_TRUE(got.ok && got.image);
    Box const box = c.roi.intersect(c.inputBox);
    ASSERT_EQ(got.image->dod, box);

    // The expected picture: the input's luma and alpha with U and V blurred by hand, back in RGB.
    ImagePtr const yuvIn = yuvOf(input, Request::whole(c.frame), *cpu);
    ImagePtr const u = blurredChannel(yuvIn, 1, c.size, r, *cpu), v = blurredChannel(yuvIn, 2, c.size, r, *cpu);
    ImagePtr const want = test::picture(c.frame, 1, box);
    double blurredAway = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Pixel const i = pixelAt(*yuvIn, x, y);
            float* w = want->row<float>(y) + 4 * (x - box.x0);
            w[0] = i.r, w[1] = pixelAt(*u, x, y).r, w[2] = pixelAt(*v, x, y).r, w[3] = i.a;
            blurredAway = std::max(blurredAway, double(std::fabs(w[1] - i.g)));
        }
    want->alphaType = input->alphaType;
    ImagePtr const rgb = yuvOf(want, r, *cpu, "YUV2RGB");
    EXPECT_LT(test::maxDifference(*got.image, *rgb, box), 1e-5);
    if (c.blur.x > 0 || c.blur.y > 0) {
        EXPECT_GT(blurredAway, 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeartifactChroma,
    ::testing::Values(
        Case{"defaults", {1920, 1080}, {4, 0}, {3.7037037f, 0}, Box(0, 0, 96, 64), Box(0, 0, 96, 64)},
        Case{"fourByTwoAt1080Lines",
             {1920, 1080},
             {4, 2},
             {3.7037037f, 1.8518519f},
             Box(0, 0, 96, 64),
             Box(0, 0, 96, 64)},
        Case{"fourByTwoAt540Lines", {960, 540}, {4, 2}, {7.4074074f, 3.7037037f}, Box(0, 0, 96, 64), Box(0, 0, 96, 64)},
        Case{"aTile", {1920, 1080}, {6, 3}, {5.5555556f, 2.7777778f}, Box(0, 0, 96, 64), Box(20, 10, 70, 50)},
        Case{"beyondTheInput", {1920, 1080}, {6, 3}, {5.5555556f, 2.7777778f}, Box(8, 4, 90, 60), Box(0, 0, 96, 64)}));

TEST(Deartifact, NoBlurIsTheYuvRoundTrip) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 40};
    ImagePtr const input = test::picture(frame, 3);
    test::Harness h("deartifact");
    h.param("blur", Value(Point2D{0, 0})).input("input", input);
    Request const r = Request::whole(frame);
    test::Result const got = h.eval(r, *cpu);
    ASSERT_TRUE(got.image);
    ImagePtr const roundTrip = yuvOf(yuvOf(input, r, *cpu), r, *cpu, "YUV2RGB");
    EXPECT_EQ(test::maxDifference(*got.image, *roundTrip, r.roi), 0.0);
    EXPECT_FALSE(test::Harness("deartifact").eval(r, *cpu).image);
}

int const conformance = test::addConformance(
    {"deartifact", {{"defaults", {}}, {"both", {{"blur", Value(Point2D{5, 3})}}}}, {{"input"}}, 2e-5});

}  // namespace
}  // namespace fxx::deartifact_test
