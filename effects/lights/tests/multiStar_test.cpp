// "multiStar": the region grown by the star's reach; the stars against the children run by hand
// (the highlight matte laid on as alpha, premultiplied, convolved with the star at strength
// brightness / 100 k) and the result against the colour blend by hand, with the small-star dimming;
// size 0 hands the input on and gives transparent, finite stars; no input; the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "ops/generator/variStar.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{96, 64};

// The request grows by ceil(rx), ceil(ry): ry = H size / 100, rx = ry / aspect; an empty or
// unbounded request stays as it is.
TEST(MultiStar, ReadsTheStarsReachAroundTheRequest) {
    for (auto [size, aspect, rx, ry] : {std::tuple{20.0, 1.0f, 13, 13}, std::tuple{6.25, 2.0f, 2, 4}, std::tuple{5.0, 1.0f, 4, 4}}) {
        Harness h("multiStar");
        h.param("size", Value(size));
        Request r = Request::tile(kFrame, Box(10, 10, 30, 20));
        r.pixelAspect = aspect;
        EXPECT_EQ(h.computeROI(r), Box(10 - rx, 10 - ry, 30 + rx, 20 + ry)) << size;
        EXPECT_TRUE(h.computeROI(Request::tile(kFrame, Box())).isEmpty());
    }
}

// The highlights laid on as alpha and premultiplied, by hand.
ImagePtr highlightsByHand(ImagePtr const& source) {
    auto const cpu = test::cpuEngine();
    Harness extract("extract");
    ImagePtr const matte = extract.input("input", source).param("position", Value(90.0)).param("range", Value(15.0))
                               .eval(Request::whole(kFrame), *cpu).image;
    Harness setAlpha("setAlpha");
    ImagePtr const lit = setAlpha.input("input", source).input("matte", matte).param("multiply", Value(true))
                             .eval(Request::whole(kFrame), *cpu).image;
    return cpu->premultiply(cpu->ready(lit));
}

// brightness 200 with ry >= 10 convolves at scale 0.5 and blends at 200; ry = 5 dims both by 0.5.
TEST(MultiStar, ConvolvesAndBlendsAtTheStarsStrength) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 31);
    for (auto [size, scale, amount] : {std::tuple{20.0, 0.5f, 200.0f}, std::tuple{5.0 * 100.0 / 64.0, 1.0f, 100.0f}}) {
        SCOPED_TRACE(size);
        float const ry = float(kFrame.height) * float(size) / 100.0f;
        Harness fft("fft");
        fft.input("input", highlightsByHand(source)).input("kernel", op_variStar::starKernel(ry, ry, 4, 0.0f));
        ImagePtr const stars = fft.param("scale", Value(scale)).param("channelMask", Value(std::int32_t(15))).eval(Request::whole(kFrame), *cpu).image;
        Harness star("multiStar");
        star.input("input", source).param("size", Value(size));
        test::Result const got = star.eval(Request::whole(kFrame), *cpu, "stars");
        ASSERT_TRUE(got.image && stars);
        Box const all(0, 0, kFrame.width, kFrame.height);
        EXPECT_LT(test::maxDifference(*got.image, *stars, all), 1e-6);
        EXPECT_GT(test::maxDifference(*got.image, *source, all), 0.0);

        Harness blend("colorBlend");
        blend.input("background", cpu->premultiply(source)).input("foreground", cpu->premultiply(stars));
        blend.param("mode", Value(std::int32_t(1))).param("amount", Value(amount)).param("color", Value(Pixel{1, 1, 1, 1}));
        blend.param("channelMask", Value(std::int32_t(15))).param("underSource", Value(0.0));
        ImagePtr const expected = blend.eval(Request::whole(kFrame), *cpu).image;
        test::Result const out = star.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(out.image && expected);
        EXPECT_LT(test::maxDifference(*out.image, *expected, all), 1e-6);
    }
}

// Size 0 hands the input itself on; its stars are transparent and finite (the strength is 0).
TEST(MultiStar, SizeZeroGivesTransparentStars) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 32);
    Harness star("multiStar");
    star.input("input", source).param("size", Value(0.0));
    test::Result const out = star.eval(Request::whole(kFrame), *cpu);
    EXPECT_EQ(out.image.get(), source.get());
    test::Result const stars = star.eval(Request::whole(kFrame), *cpu, "stars");
    ASSERT_TRUE(stars.image);
    Box const all(0, 0, kFrame.width, kFrame.height);
    EXPECT_TRUE(test::allFinite(*stars.image, all));
    ImagePtr const black = test::picture(kFrame, 32);
    cpu->clear(*black);
    EXPECT_EQ(test::maxDifference(*stars.image, *black, all), 0.0);
    Harness none("multiStar");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).ok);
}

// OpenCL against the CPU: 1e-4, for "Screen"; with "Add" the colour blend's engines give different
// alpha (its own documented difference), so the table's cases screen.
int const conformance = test::addConformance(
    {"multiStar",
     {{"defaults", {}},
      {"sixSmall", {{"spokes", Value(std::int32_t(6))}, {"size", Value(8.0)}, {"angle", Value(30.0)},
                       {"matte.position", Value(60.0)}, {"matte.range", Value(40.0)}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx
