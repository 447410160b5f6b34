// "alphaToColor": the colour with its alpha times the input's alpha, over the request itself
// (transparent colour where the input has no pixels), for pictures and mattes.
#include <gtest/gtest.h>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::alphaToColor_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Placed away from the origin and inside the frame, so a request can reach past it and a result
// that lost the input's offset would fail.
Box const kBox(10, 5, 40, 30);
Size const kFrame{160, 90};

TEST(AlphaToColor, ColourTimesAlphaOverTheRequest) {
    auto const cpu = test::cpuEngine();
    Pixel const colour{1.0f, 0.0f, 0.3f, 0.5f};
    Box const roi(0, 0, 50, 20);  // reaches past the input on three sides
    for (int channels : {4, 1}) {
        SCOPED_TRACE(channels);
        // The matte is built opaque whatever alpha state is passed, and its values spread over
        // -0.2 to 1.4 rather than 0 to 1. The alpha expected below is therefore unclamped: a matte
        // value of 1.4 gives 0.5 * 1.4 = 0.7.
        ImagePtr const input = test::chart(kBox, channels, 2, -0.2f, 1.4f, Image::ALPHA_PREMULT);
        Harness h("alphaToColor");
        h.param("color", Value(colour)).input("input", input);
        test::Result const r = h.eval(Request::tile(kFrame, roi), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(r.image->dod, roi);
        EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGBA);
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) {
                // Coverage is component 3 of a picture but component 0 of a matte. The box test
                // guards the read, as the input holds no pixels outside kBox; there only alpha
                // drops to 0, and the colour is still expected in full.
                float const m = kBox.contains(x, y) ? test::at(*input, x, y, channels == 1 ? 0 : 3) : 0.0f;
                ASSERT_EQ(test::at(*r.image, x, y, 0), colour.r);
                ASSERT_EQ(test::at(*r.image, x, y, 1), colour.g);
                ASSERT_EQ(test::at(*r.image, x, y, 2), colour.b);
                ASSERT_EQ(test::at(*r.image, x, y, 3), colour.a * m) << x << "," << y;
            }
    }
}

TEST(AlphaToColor, DefaultsUnboundedRequestAndMissingInput) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 2);
    // No colour is set, so the exact match with the input's alpha further down also pins the
    // default colour's alpha to 1.
    Harness h("alphaToColor");
    h.input("input", input);
    test::Result r = h.eval(Request::tile(kFrame, Box::infiniteBox()), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, kBox);  // an unbounded request covers the input
    EXPECT_EQ(test::at(*r.image, 20, 20, 0), 1.0f);
    EXPECT_EQ(test::at(*r.image, 20, 20, 3), test::at(*input, 20, 20, 3));  // white at the input's alpha
    Harness none("alphaToColor");
    r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

// Registered during static initialisation; the int only gives the call a place to run.
int const conformance =
    test::addConformance({"alphaToColor", {{"white", {}}, {"red", {{"color", Value(Pixel{1, 0, 0, 0.5f})}}}}});
// A separate entry because the input's channel mask applies to the whole entry, not to one case.
int const matte = test::addConformance(
    {"alphaToColor", {{"matte", {{"color", Value(Pixel{0.2f, 0.4f, 0.6f, 0.8f})}}}}, {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::alphaToColor_test
