// The flare element base: ports and "blend", regions, what render is handed, and the two ways of
// laying a finished image over the background (blend, colorize) against their per-pixel rules.
#include "effects/flare/FlareElement.h"

#include <gtest/gtest.h>

#include <cmath>

#include "image/CpuEngine.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::FlareElement_test {
namespace {

using BlendMode = FlareElement::BlendMode;
using test::flat;
using test::ImagePtr;
using test::pixelAt;

// The disc as the element whose base is tested.
FlareElement& element(test::Harness const& h) { return dynamic_cast<FlareElement&>(h.op()); }

// Fills in only the output part of the context. The image is left to the test, since blend() and
// colorize() take it from ctx.image and put their result back there. The context is given the
// address of the engine, so the engine has to outlive it.
Operator::EvalContext contextOn(Engine& engine, Box const& roi, Size frame = Size{200, 200}) {
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(test::Request::tile(frame, roi), &engine);
    return ctx;
}

TEST(FlareElementBase, DeclaresItsPortsAndBlendFirst) {
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("flare_disc"), static_cast<Host const*>(nullptr)));
    EXPECT_EQ(adapter.inputs().count(ID("input")), 1u);
    EXPECT_EQ(adapter.outputs().count(ID("output")), 1u);
    EXPECT_EQ(adapter.outputs().count(ID("element")), 1u);
    // The value is an index into blendModes(), checked below, so the order of that list is part of
    // what a stored flare means.
    EXPECT_EQ(adapter.getParam(ID("blend")).toInt(), 1);  // Screen
    EXPECT_EQ(FlareElement::blendModes(), (StringList{String("Add"), String("Screen")}));
}

TEST(FlareElementBase, RegionsFollowTheInputOrAreUnbounded) {
    test::Harness disc("flare_disc");
    test::Request r = test::Request::whole({1920, 1080});
    // An empty box stands for no input region, and the element then claims the whole plane. The
    // same request is used again below with a real box, which must come back unchanged.
    r.dod = Box();
    auto const [ok, out] = disc.prepare(r);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out.dod.isInfinite());
    // 15 is 1 + 2 + 4 + 8, one bit for each of the four channels.
    EXPECT_EQ(out.channelMask, 15u);
    r.dod = Box(0, 0, 1920, 1080);
    EXPECT_EQ(disc.prepare(r).second.dod, Box(0, 0, 1920, 1080));
}

TEST(FlareElementBase, TheElementOutputDrawsAloneAndTheInputArrivesStraight) {
    auto const cpu = test::cpuEngine();
    Box const frame(0, 0, 40, 30);
    // A background marked premultiplied: (0.2, 0.2, 0.2, 0.5) is straight (0.4, 0.4, 0.4, 0.5);
    // a disc with brightness 0 adds nothing, so "output" is that background premultiplied again,
    // and "element" is the empty disc alone.
    test::Harness disc("flare_disc");
    disc.param("brightness", Value(0.0)).input("input", flat(frame, Pixel{0.2f, 0.2f, 0.2f, 0.5f}));
    test::Result const over = disc.eval(test::Request::whole({40, 30}), *cpu);
    // Catches a missing conversion on either side: without the division on the way in the colour
    // would be 0.2 * 0.5 = 0.1, without the multiplication on the way out 0.4. The tolerance
    // allows for the rounding of the two steps.
    EXPECT_TRUE(test::near(pixelAt(*over.image, 5, 5), Pixel{0.2f, 0.2f, 0.2f, 0.5f}, 1e-6));
    // The third argument names the output to evaluate. An alpha of 0 here shows that the
    // background, whose alpha is 0.5, had no part in it.
    test::Result const alone = disc.eval(test::Request::whole({40, 30}), *cpu, "element");
    EXPECT_TRUE(test::near(pixelAt(*alone.image, 5, 5), Pixel{0, 0, 0, 0}));
}

TEST(FlareElementBlend, TheRegionIsWhereBothHavePixels) {
    test::Harness disc("flare_disc");
    auto const cpu = test::cpuEngine();
    // With an unbounded region asked for, only the boxes of the two images can limit the result: 0
    // to 100 and 50 to 200 have 50 to 100 in common.
    Operator::EvalContext ctx = contextOn(*cpu, Box::infiniteBox());
    ctx.image = flat(Box(0, 0, 100, 100), Pixel{0.5f, 0.5f, 0.5f, 0.5f});
    element(disc).blend(flat(Box(50, 50, 200, 200), Pixel{0.5f, 0.5f, 0.5f, 1}, Image::ALPHA_STRAIGHT), ctx,
                        BlendMode::Screen);
    ASSERT_TRUE(ctx.image);
    EXPECT_EQ(ctx.image->dod, Box(50, 50, 100, 100));
    EXPECT_EQ(ctx.image->alphaType, Image::ALPHA_STRAIGHT);  // the background's state
    // Either image missing: nothing changes.
    ImagePtr const kept = ctx.image;
    element(disc).blend(nullptr, ctx, BlendMode::Add);
    // Compares the pointers, so the image must be the same object and not an equal copy.
    EXPECT_EQ(ctx.image, kept);
}

struct PixelCase {
    char const* name;
    BlendMode mode;
    // The foreground is what ctx.image holds before the call, the background what is passed to
    // blend().
    Pixel fg, bg, want;
};
void PrintTo(PixelCase const& c, std::ostream* os) { *os << c.name; }

class FlareElementBlendPixels : public ::testing::TestWithParam<PixelCase> {};

// The CPU rule: screen max(max(F, B), F + B - F B) or the sum on colour, the screen of the alphas.
TEST_P(FlareElementBlendPixels, OnTheCpu) {
    PixelCase const& c = GetParam();
    test::Harness disc("flare_disc");
    auto const cpu = test::cpuEngine();
    Operator::EvalContext ctx = contextOn(*cpu, Box(0, 0, 8, 8));
    ctx.image = flat(Box(0, 0, 8, 8), c.fg);
    element(disc).blend(flat(Box(0, 0, 8, 8), c.bg), ctx, c.mode);
    EXPECT_TRUE(test::near(pixelAt(*ctx.image, 3, 4), c.want, 1e-6));
}

// Screen of two halves is 0.5 + 0.5 - 0.25 = 0.75. In addScreensAlpha the colours sum to 0.5 while
// the alphas give 0.75 and not 1. A red of 2 over 0.5 would fall to 2 + 0.5 - 1 = 1.5, so the
// larger value 2 is kept; alpha has no such floor and does become 1.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlareElementBlendPixels,
    ::testing::Values(PixelCase{"screenHalves", BlendMode::Screen, {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 1}, {0.75f, 0.75f, 0.75f, 1}},
                      PixelCase{"addScreensAlpha", BlendMode::Add, {0.2f, 0.2f, 0.2f, 0.5f}, {0.3f, 0.3f, 0.3f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.75f}},
                      PixelCase{"screenAboveOneKeepsTheLarger", BlendMode::Screen, {2, 0.25f, 0, 0.5f}, {0.5f, 0.5f, 0, 0.5f}, {2, 0.625f, 0, 0.75f}},
                      PixelCase{"screenAlphaAboveOne", BlendMode::Screen, {0, 0, 0, 2}, {0, 0, 0, 0.5f}, {0, 0, 0, 1.5f}}),
    [](::testing::TestParamInfo<PixelCase> const& info) { return std::string(info.param.name); });

TEST(FlareElementColorize, IntensityTimesColourAloneOrOverTheBackground) {
    test::Harness disc("flare_disc");
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, 6, 5);
    // The image has a single channel, and flat() is given its value in the first component of the
    // pixel.
    ImagePtr const intensity = flat(box, Pixel{0.5f, 0, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    Pixel const colour{1, 0.5f, 0, 1};
    {
        Operator::EvalContext ctx = contextOn(*cpu, box);
        ctx.image = intensity;
        // With no background the result is the product alone, 0.5 * (1, 0.5, 0, 1) = (0.5, 0.25,
        // 0, 0.5), and the mode has no influence on the expected value.
        element(disc).colorize(nullptr, ctx, colour, BlendMode::Screen);
        EXPECT_TRUE(test::near(pixelAt(*ctx.image, 2, 2), Pixel{0.5f, 0.25f, 0, 0.5f}));
        EXPECT_EQ(ctx.image->alphaType, Image::ALPHA_PREMULT);
    }
    Pixel const under{0.25f, 0.5f, 1.5f, 0.5f};
    for (BlendMode mode : {BlendMode::Add, BlendMode::Screen}) {
        // A new context for each mode, because colorize() replaces ctx.image and the second pass
        // needs the intensity again.
        Operator::EvalContext ctx = contextOn(*cpu, Box::infiniteBox());
        ctx.image = intensity;
        element(disc).colorize(flat(Box(2, 1, 9, 9), under), ctx, colour, mode);
        EXPECT_EQ(ctx.image->dod, Box(2, 1, 6, 5));
        // The background was premultiplied; so is the result (its colour is in that form).
        EXPECT_EQ(ctx.image->alphaType, Image::ALPHA_PREMULT);
        Pixel const t{0.5f, 0.25f, 0, 0.5f};
        auto screen = [](float f, float b) { return std::fmax(std::fmax(f, b), f + b - f * b); };
        // Add sums the alphas too, 0.5 + 0.5 = 1, unlike blend(), which screens them in both
        // modes. With Screen the alpha is 0.75 and red is 0.5 + 0.25 - 0.125 = 0.625, while a blue
        // of 1.5 over 0 stays 1.5.
        Pixel const want = mode == BlendMode::Add ? Pixel{t.r + under.r, t.g + under.g, t.b + under.b, t.a + under.a}
                                                  : Pixel{screen(t.r, under.r), screen(t.g, under.g), screen(t.b, under.b),
                                                          screen(t.a, under.a)};
        EXPECT_TRUE(test::near(pixelAt(*ctx.image, 3, 3), want));
    }
}

}  // namespace
}  // namespace fxx::FlareElement_test
