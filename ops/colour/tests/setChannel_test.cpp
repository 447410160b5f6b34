// "setChannel": one channel replaced by a matte's value, bit for bit; the round trip with
// "getChannel"; the channels and alpha state of the output; missing inputs and regions.
#include <gtest/gtest.h>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::setChannel_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Box const kBox(0, 0, 40, 30);
Size const kFrame{160, 90};

TEST(SetChannel, ReplacesOneChannelWithinBothInputs) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 3, -0.2f, 1.3f, Image::ALPHA_PREMULT);
    ImagePtr const matte = test::chart(Box(10, 5, 60, 22), 1, 4);
    // The expected box is the intersection of input, matte and request: input (0,0,40,30) with
    // matte (10,5,60,22) gives (10,5,40,22), and the tile's right edge at 35 trims that to
    // (10,5,35,22). Each of the three boxes therefore decides at least one edge.
    Box const want(10, 5, 35, 22);
    for (int k = 0; k < 4; ++k) {
        Harness h("setChannel");
        h.param("channel", Value(std::int32_t(k))).input("input", input).input("matte", matte);
        // The tile is taller than either input and narrower than both, so the request limits x
        // while the matte limits y.
        test::Result const r = h.eval(Request::tile(kFrame, Box(0, 0, 35, 90)), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(r.image->dod, want);
        EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGBA);
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_PREMULT);
        // The comparison is exact, with no tolerance, because a replaced channel is a copy of the
        // matte's single value and the other three are copies of the input's. For k = 1, component
        // 1 must come from the matte and 0, 2 and 3 from the input.
        for (int y = want.y0; y < want.y1; ++y)
            for (int x = want.x0; x < want.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(test::at(*r.image, x, y, c), c == k ? test::at(*matte, x, y, 0) : test::at(*input, x, y, c))
                        << k << " at " << x << "," << y << " c " << c;
    }
}

TEST(SetChannel, GetChannelThenSetChannelGivesTheInputBack) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 9, -0.2f, 1.3f, Image::ALPHA_PREMULT);
    for (int k = 0; k < 4; ++k) {
        Harness get("getChannel"), set("setChannel");
        get.param("channel", Value(std::int32_t(k))).input("input", input);
        test::Result const channel = get.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(channel.image);
        // The extracted image is passed on as it came from getChannel, so its data box has to
        // cover the input's; otherwise the box of the result would shrink below kBox.
        set.param("channel", Value(std::int32_t(k))).input("input", input).input("matte", channel.image);
        test::Result const back = set.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(back.image);
        EXPECT_EQ(back.image->dod, kBox);
        EXPECT_EQ(test::maxDifference(*back.image, *input, kBox), 0.0) << k;
    }
}

// The channel parameter is left unset for the first evaluation, so the test also fixes alpha as
// the default. Writing alpha has to widen the mask from RGB to RGBA, yet the alpha type stays
// opaque.
TEST(SetChannel, AlphaMakesAnRgbPictureRgbaAndOpaque) {
    auto const cpu = test::cpuEngine();
    ImagePtr const rgb = test::chart(kBox, 4, 1);
    // The chart is made with four components and relabelled afterwards, so the descriptor says RGB
    // and opaque before the operator sees the image.
    rgb->channelMask = Image::kChannelMask_RGB, rgb->alphaType = Image::ALPHA_OPAQUE;
    ImagePtr const matte = test::chart(kBox, 1, 2);
    Harness h("setChannel");
    h.input("input", rgb).input("matte", matte);
    test::Result r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGBA);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_OPAQUE);
    // The same harness is evaluated again with only the channel changed, here chosen by its name
    // instead of its number. Replacing green gives no reason to add alpha, so the mask stays RGB.
    h.param("channel", Value("Green"));
    r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGB);
}

// With just one of the two inputs connected, that input is the result. The pointers are compared,
// so an equal copy would fail.
TEST(SetChannel, MissingInputsAndRegions) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 1), matte = test::chart(kBox, 1, 2);
    Harness h("setChannel");
    h.input("input", input);
    EXPECT_EQ(h.eval(Request::whole(kFrame), *cpu).image.get(), input.get());
    h.clearInputs().input("matte", matte);
    EXPECT_EQ(h.eval(Request::whole(kFrame), *cpu).image.get(), matte.get());
    h.input("input", input);
    // The tile starts at x 100 and y 50, beyond both 40 by 30 inputs. That is a success with an
    // empty data box, not a failed evaluation and not a null image.
    test::Result const r = h.eval(Request::tile(kFrame, Box(100, 50, 120, 60)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
    // With neither input there is nothing to pass through, so no image may come back.
    Harness none("setChannel");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).image);
}

// The constant exists for its initialiser, which registers the cases while the program's static
// objects are set up. The matte is declared as a one-channel input.
int const conformance = test::addConformance({"setChannel",
                                              {{"alpha", {}}, {"green", {{"channel", Value(std::int32_t(1))}}}},
                                              {{"input"}, {"matte", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::setChannel_test
