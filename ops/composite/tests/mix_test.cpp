// "mix": a F + (1 - a) B against the direct formula at several amounts; the pictures themselves at
// 0 and 100; premultiplication unless the host works in straight alpha; the alpha mix and the
// other channel masks; regions and missing pictures; the conformance table.
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::mix_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{40, 30};
Box const kAll(0, 0, 40, 30);

// The harness is returned before it is evaluated, so a test can still add a channel mask or choose
// its own request and engine.
test::Harness mix(double amount, ImagePtr const& fg, ImagePtr const& bg) {
    test::Harness h("mix");
    h.param("amount", Value(amount)).input("foreground", fg).input("background", bg);
    return h;
}

TEST(Mix, IsTheWeightedSumOfThePictures) {
    auto cpu = test::cpuEngine();
    // The two boxes overlap in part, so the output's box is smaller than either picture's.
    ImagePtr const fg = test::picture(kFrame, 1, Box(2, 1, 40, 30)), bg = test::picture(kFrame, 2, Box(0, 3, 35, 28));
    // Amounts outside 0 to 100 are extrapolated and not clamped: 120 weighs the foreground by 1.2
    // and the background by -0.2, and -30 by -0.3 and 1.3.
    for (double amount : {50.0, 12.5, 99.0, 120.0, -30.0}) {
        SCOPED_TRACE(amount);
        test::Result const r = mix(amount, fg, bg).eval(Request::tile(kFrame, Box(1, 0, 38, 29)), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        // The mix exists where both pictures have pixels, so the boxes are intersected: here to
        // (2, 3, 35, 28). A pixel held by one picture alone is not output.
        Box const want = Box(1, 0, 38, 29).intersect(fg->dod).intersect(bg->dod);
        ASSERT_EQ(r.image->dod, want);
        float const a = float(amount) / 100.0f;
        for (int y = want.y0; y < want.y1; ++y)
            for (int x = want.x0; x < want.x1; ++x) {
                Pixel const f = pixelAt(*fg, x, y), b = pixelAt(*bg, x, y);
                Pixel const e{a * f.r + (1 - a) * b.r, a * f.g + (1 - a) * b.g, a * f.b + (1 - a) * b.b,
                              a * f.a + (1 - a) * b.a};
                ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), e, 1e-6)) << x << "," << y;
            }
    }
}

TEST(Mix, HandsOnAPictureItselfAtZeroAndAHundred) {
    auto cpu = test::cpuEngine();
    // White at alpha 0.5 marked straight would change if it were premultiplied, and its box
    // reaches past both the tile and the frame, so any conversion or crop would show.
    ImagePtr const fg = test::flat(Box(-5, 0, 60, 20), Pixel{1, 1, 1, 0.5f}, Image::ALPHA_STRAIGHT);
    ImagePtr const bg = test::flat(Box(0, 0, 10, 10), Pixel{0, 0, 0, 1});
    Request const tile = Request::tile(kFrame, Box(0, 0, 8, 8));
    // The other picture is not even needed.
    EXPECT_EQ(mix(100, fg, nullptr).eval(tile, *cpu).image.get(), fg.get());
    // At 0 the foreground may be missing, just as the background may be at 100.
    EXPECT_EQ(mix(0, nullptr, bg).eval(tile, *cpu).image.get(), bg.get());
    test::Result const r = mix(100, fg, bg).eval(tile, *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.image.get(), fg.get());  // straight, not premultiplied, its own data box
}

TEST(Mix, PremultipliesStraightPicturesUnlessTheHostWorksStraight) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 4, 4);
    ImagePtr const fg = test::flat(box, Pixel{1, 1, 1, 0.5f}, Image::ALPHA_STRAIGHT);
    ImagePtr const black = test::flat(box, Pixel{0, 0, 0, 1}, Image::ALPHA_OPAQUE);
    // The foreground becomes 0.5 in every channel before mixing. Half of it over opaque black
    // gives 0.25 in the colours and 0.5 * 0.5 + 0.5 * 1 = 0.75 in alpha.
    test::Result r = mix(50, fg, black).eval(Request::whole(Size{4, 4}), *cpu);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 1, 1), Pixel{0.25f, 0.25f, 0.25f, 0.75f}));
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_PREMULT);

    Request straight = Request::whole(Size{4, 4});
    // With this flag the same two pictures are mixed as they stand, so the colours come to 0.5 and
    // not 0.25. The alpha stays 0.75, since premultiplying does not touch it.
    straight.flags = Operator::OutputContext::kFlag_StraightAlpha;
    r = mix(50, fg, black).eval(straight, *cpu);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 1, 1), Pixel{0.5f, 0.5f, 0.5f, 0.75f}));
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);

    ImagePtr const red = test::flat(box, Pixel{1, 0, 0, 1});
    // Mixing with a fully transparent picture fades alpha and colour together, so red at half
    // amount is 0.5 at alpha 0.5.
    r = mix(50, red, test::flat(box, Pixel{})).eval(Request::whole(Size{4, 4}), *cpu);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 3, 3), Pixel{0.5f, 0, 0, 0.5f}));
}

TEST(Mix, ChannelMasksPickTheOutputsChannels) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 5, 3);
    Size const size{5, 3};
    ImagePtr const rgba = test::flat(box, Pixel{0.2f, 0.4f, 0.6f, 0.8f});
    ImagePtr const other = test::flat(box, Pixel{0.1f, 0.3f, 0.5f, 0.4f});
    ImagePtr const matte = test::flat(box, Pixel{0.3f, 0, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    struct Case {
        char const* name;
        ImagePtr fg, bg;
        std::int32_t mask;
        double amount;
        Image::ChannelMask out;
        Pixel want;  // as the output is read
    };
    // Mask 1 selects alpha, 14 the three colours and 15 all four channels. In "alpha, matte
    // foreground" the amount of 25 gives 0.25 * 0.3 + 0.75 * 0.8 = 0.675. The amounts of 0 and 100
    // are there to show that an input comes back as itself only when no other channel layout is
    // asked for.
    Case const cases[] = {
        // One channel: the alphas mixed; no hand-on at 0.
        {"alpha, matte background at 0", rgba, matte, 1, 0, Image::kChannelMask_A, Pixel{0.3f, 0.3f, 0.3f, 0.3f}},
        {"alpha, matte foreground", matte, rgba, 1, 25, Image::kChannelMask_A, Pixel{0.675f, 0.675f, 0.675f, 0.675f}},
        // Two pictures of one layout: still the alphas (the kernel's formula).
        {"alpha, two pictures", rgba, other, 1, 50, Image::kChannelMask_A, Pixel{0.6f, 0.6f, 0.6f, 0.6f}},
        {"alpha, two mattes", matte, matte, 1, 50, Image::kChannelMask_A, Pixel{0.3f, 0.3f, 0.3f, 0.3f}},
        // Another mask: the four-channel mix into it, no hand-on at 100.
        {"colour only at 100", rgba, other, 14, 100, Image::kChannelMask_RGB, Pixel{0.2f, 0.4f, 0.6f, 0.8f}},
        // A one-channel picture in the four-channel mix reads as four equal channels.
        {"matte in the four-channel mix", matte, rgba, 15, 50, Image::kChannelMask_RGBA,
         Pixel{0.25f, 0.35f, 0.45f, 0.55f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h = mix(c.amount, c.fg, c.bg);
        h.param("channelMask", Value(c.mask));
        test::Result const r = h.eval(Request::whole(size), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        // The output's own mask is checked apart from the pixel, because a one-channel result
        // reads as four equal channels and its value alone would not tell the layouts apart.
        EXPECT_EQ(r.image->channelMask, c.out);
        EXPECT_TRUE(test::near(pixelAt(*r.image, 2, 1), c.want));
    }
    // A mask of 0, a number outside the accepted masks and a text value must each be refused with
    // an exception.
    for (Value const& bad : {Value(std::int32_t(0)), Value(std::int32_t(4096)), Value(String("alpha"))}) {
        test::Harness h = mix(50, rgba, other);
        h.param("channelMask", bad);
        // The exception is caught by hand because its message is checked too; the failure after
        // eval() is reached only if nothing was thrown.
        try {
            h.eval(Request::whole(size), *cpu);
            ADD_FAILURE() << "rendered";
        } catch (Exception const& e) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // that the message begins with the operator and parameter names.
            EXPECT_EQ(std::string(e.what()).rfind("mix: \"channelMask\" ", 0), 0u) << e.what();
        }
    }
}

TEST(Mix, RegionsAndMissingPictures) {
    auto cpu = test::cpuEngine();
    // The boxes do not touch, so their intersection is empty. That is still a successful result,
    // with a picture whose data box is empty.
    ImagePtr const fg = test::picture(kFrame, 1, Box(0, 0, 10, 10)), bg = test::picture(kFrame, 2, Box(20, 20, 30, 30));
    test::Result r = mix(50, fg, bg).eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);  // apart: an output without pixels
    EXPECT_TRUE(r.image->dod.isEmpty());
    // At an amount between the ends both pictures are needed, and a missing one is a failure
    // without an image; unlike "lerp", the other picture is not handed on.
    r = mix(50, fg, nullptr).eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
    r = mix(50, nullptr, bg).eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.ok);
}

TEST(Mix, AnEngineWithoutTheKernelRaisesAnOpenClError) {
    test::KernelLessEngine engine;
    // An amount of 50 needs the kernel, whereas 0 or 100 could hand on a picture without it.
    EXPECT_THROW(mix(50, test::picture(kFrame, 1), test::picture(kFrame, 2)).eval(Request::whole(kFrame), engine),
                 ocl::Exception);
}

// The amounts stay clear of 0 and 100, so each case really mixes; the last one covers the
// one-channel alpha output.
int const conformance =
    test::addConformance({"mix",
                          {{"half", {{"amount", Value(50.0)}}},
                           {"amount13", {{"amount", Value(13.0)}}},
                           {"alpha", {{"amount", Value(40.0)}, {"channelMask", Value(std::int32_t(1))}}}},
                          {{"foreground"}, {"background"}},
                          1e-6});

}  // namespace
}  // namespace fxx::mix_test
