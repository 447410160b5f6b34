// "glow" against a naive loop (the source from the input and the matte, the "blur" block on it,
// the blend written from the definition), over a table of modes, masks, shares and picture
// boxes; its edge rules (brightness 0, mask 14, the unset mask, glow from alpha, screen never
// darkens, the output inside the input's box, the margins); no input; a missing kernel.
#include <gtest/gtest.h>

#include <cstring>

#include "core/Exception.h"
#include "ops/generator/GlowBlend.h"
#include "ops/generator/glow.h"
#include "ops/generator/tests/GlowReference.h"
#include "tests/support/Conformance.h"

namespace fxx::glow_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{64, 48};
Box const kInputBox(2, 3, 60, 44);

struct Case {
    char const* name;
    bool add = false;
    double brightness = 75;
    Point2D blur{20, 20};
    Pixel color{1, 1, 1, 1};
    double fromAlpha = 0;
    double underSource = 0;
    Value mask = Value();      // empty: not set
    Box matte = Box();         // empty: no matte
    Box background = Box();    // empty: no background
    bool straightHost = false;
    bool straightInput = false;  // the input labelled straight (premultiplied unless the host is straight)
    Box roi = Box(0, 0, 64, 48);
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

ImagePtr inputOf(Case const& c) {
    ImagePtr input = test::picture(kFrame, 5, kInputBox);
    if (c.straightInput) input->alphaType = Image::ALPHA_STRAIGHT;
    return input;
}

// The output by the definition, over the request within the input's box.
ImagePtr expected(Case const& c) {
    using namespace kit::pixelmath;
    auto const cpu = test::cpuEngine();
    ImagePtr const input = inputOf(c);
    auto premultiplied = [&](Pixel p) {
        if (!c.straightHost && c.straightInput) p = Pixel{p.r * p.a, p.g * p.a, p.b * p.a, p.a};
        return p;
    };
    ImagePtr const matte = c.matte.isEmpty() ? ImagePtr() : test::picture(kFrame, 9, c.matte, Image::kChannelMask_A);
    ImagePtr const background = c.background.isEmpty() ? ImagePtr() : test::picture(kFrame, 11, c.background);
    Box const region = c.roi.intersect(kInputBox);

    // The source: the input, or weighted by the matte and mixed toward its alpha.
    ImagePtr source = test::pictureOf(kFrame, kInputBox, [&](int x, int y) {
        Pixel const i = premultiplied(pixelAt(*input, x, y));
        if (!matte) return i;
        float const mix = float(c.fromAlpha) * 0.01f;
        float const m = pixelAt(*matte, x, y).r;
        return i * m * (1.0f - mix) + Pixel{i.a, i.a, i.a, i.a} * mix;
    });
    ImagePtr glow = source;
    if (c.brightness != 0 && (c.blur.x != 0 || c.blur.y != 0)) {
        test::Harness blur("blur");
        blur.input("input", source).param("size", Value(c.blur));
        glow = blur.eval(Request::tile(kFrame, region), *cpu).image;
    }
    float const k = float(c.brightness) / 100.0f;
    // The alpha rule's mask: an integer as it is, a fraction truncated, another kind 0, none 15 or 14.
    unsigned mask = 0;
    if (c.mask.empty()) mask = c.straightHost ? 14u : 15u;
    else if (c.mask.type() == Value::kType_Int) mask = c.mask.toUInt();
    else if (c.mask.type() == Value::kType_Double) mask = unsigned(c.mask.toDouble());
    return test::pictureOf(kFrame, region, [&](int x, int y) {
        Pixel const b = background ? pixelAt(*background, x, y) : premultiplied(pixelAt(*input, x, y));
        return test::glowBlend(b, pixelAt(*glow, x, y), c.add, c.color * k, mask, float(c.underSource) / 100.0f);
    });
}

test::Harness glowFor(Case const& c) {
    test::Harness h("glow");
    h.input("input", inputOf(c))
        .param("blendMode", Value(std::int32_t(c.add ? 0 : 1)))
        .param("brightness", Value(c.brightness))
        .param("blur", Value(c.blur))
        .param("color", Value(c.color))
        .param("fromAlpha", Value(c.fromAlpha))
        .param("underSource", Value(c.underSource));
    if (!c.mask.empty()) h.param("channelMask", c.mask);
    if (!c.matte.isEmpty()) h.input("matte", test::picture(kFrame, 9, c.matte, Image::kChannelMask_A));
    if (!c.background.isEmpty()) h.input("background", test::picture(kFrame, 11, c.background));
    return h;
}

Request requestFor(Case const& c) {
    Request r = Request::tile(kFrame, c.roi);
    if (c.straightHost) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
    return r;
}

class GlowDefinition : public ::testing::TestWithParam<Case> {};

TEST_P(GlowDefinition, EqualsTheNaiveLoop) {
    Case const& c = GetParam();
    auto const cpu = test::cpuEngine();
    test::Result const got = glowFor(c).eval(requestFor(c), *cpu);
    ASSERT_TRUE(got.ok && got.image);
    ImagePtr const want = expected(c);
    EXPECT_LE(test::worstAgainst(*got.image, want->dod, [&](int x, int y) { return pixelAt(*want, x, y); }), 2e-6);
}

Box const kAll(0, 0, 64, 48);

INSTANTIATE_TEST_SUITE_P(
    Cases, GlowDefinition,
    ::testing::Values(
        Case{"screenDefaults"},
        Case{"add", true, 120},
        Case{"matte", false, 75, {20, 20}, {1, 1, 1, 1}, 0, 0, Value(), Box(6, 0, 50, 40)},
        Case{"matteFromAlphaHalf", true, 90, {10, 30}, {1, 0.5f, 0.25f, 1}, 50, 0, Value(), kAll},
        Case{"background", false, 200, {20, 20}, {1, 1, 1, 1}, 0, 0, Value(), Box(), Box(0, 5, 64, 48)},
        Case{"underSourceMask15", false, 150, {20, 20}, {1, 1, 1, 1}, 0, 60, Value(std::int32_t(15)), Box(), kAll},
        Case{"underSourceMask14", true, 150, {20, 20}, {1, 1, 1, 1}, 0, 60, Value(std::int32_t(14)), Box(), kAll},
        Case{"maskAsDouble", false, 75, {20, 20}, {1, 1, 1, 1}, 0, 0, Value(14.7)},
        Case{"maskOtherKind", true, 75, {20, 20}, {1, 1, 1, 1}, 0, 0, Value(String("14"))},
        Case{"noBlur", true, 75, {0, 0}, {0.3f, 0.6f, 0.9f, 0.5f}, 0, 0, Value(), Box(10, 10, 30, 30)},
        Case{"straightHost", false, 75, {20, 20}, {1, 1, 1, 1}, 0, 0, Value(), Box(), Box(), true, true},
        Case{"straightInputPremultiplied", true, 75, {20, 20}, {1, 1, 1, 1}, 0, 0, Value(), Box(), Box(), false, true},
        Case{"tile", false, 75, {20, 20}, {1, 1, 1, 1}, 30, 0, Value(), Box(6, 0, 50, 40), Box(0, 5, 64, 48), false,
             false, Box(20, 10, 45, 30)}));

// With a matte, the CPU weighs the source as the blur's row pass reads it and blends over the
// blur's own picture; the pixels are those of the steps one after another, to the bit: the
// weighted source as a picture, the "blur" block on it, and the glow blend of that. Whole frames
// and tiles, both alpha states, one- and four-channel mattes, blurs along one axis or both.
struct StepCase {
    char const* name;
    bool add = false;
    double brightness = 75;
    Point2D blur{20, 20};
    Pixel color{1, 1, 1, 1};
    double fromAlpha = 0;
    double underSource = 0;
    Value mask = Value();
    Image::ChannelMask matteMask = Image::kChannelMask_A;
    Box matte = Box(0, 0, 64, 48);
    bool straightHost = false;
    Box roi = Box(0, 0, 64, 48);
};
void PrintTo(StepCase const& c, std::ostream* os) { *os << c.name; }

class GlowSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(GlowSteps, EqualToTheBitTheStepsOneAfterAnother) {
    StepCase const& c = GetParam();
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 5, kInputBox);
    ImagePtr const matte = test::picture(kFrame, 9, c.matte, c.matteMask);
    Request r = Request::tile(kFrame, c.roi);
    if (c.straightHost) r.flags = Operator::OutputContext::kFlag_StraightAlpha;

    test::Harness h("glow");
    h.input("input", input)
        .input("matte", matte)
        .param("blendMode", Value(std::int32_t(c.add ? 0 : 1)))
        .param("brightness", Value(c.brightness))
        .param("blur", Value(c.blur))
        .param("color", Value(c.color))
        .param("fromAlpha", Value(c.fromAlpha))
        .param("underSource", Value(c.underSource));
    if (!c.mask.empty()) h.param("channelMask", c.mask);
    test::Result const got = h.eval(r, *cpu);
    ASSERT_TRUE(got.ok && got.image);

    // The steps: the source weighted over the whole input, the blur block over the region, the blend.
    Box const region = c.roi.intersect(kInputBox);
    float const mix = float(c.fromAlpha) * 0.01f, keep = 1.0f - mix;
    ImagePtr const source = test::pictureOf(kFrame, kInputBox, [&](int x, int y) {
        Pixel const i = pixelAt(*input, x, y), mp = pixelAt(*matte, x, y);
        float const m = c.matteMask == Image::kChannelMask_A ? mp.r : kit::luminance(mp);
        glowblend::V4 const v = glowblend::toV4(i) * m * keep + i.a * mix;
        return glowblend::toPixel(v);
    });
    test::Harness blur("blur");
    blur.input("input", source).param("size", Value(c.blur));
    Request br = Request::tile(kFrame, region);
    br.flags = r.flags;
    ImagePtr const glow = blur.eval(br, *cpu).image;
    ASSERT_TRUE(glow);
    unsigned mask = c.straightHost ? 14u : 15u;
    if (c.mask.type() == Value::kType_Int) mask = c.mask.toUInt();
    float const k = float(c.brightness) / 100.0f;
    glowblend::Blend const b{c.add ? glowblend::Mode::Add : glowblend::Mode::Screen,
                             Pixel{c.color.r * k, c.color.g * k, c.color.b * k, c.color.a * k}, mask,
                             float(c.underSource) / 100.0f};
    ImagePtr const want = cpu->create(kit::outputDescriptor(*glow, region), Image::kType_Engine);
    glowblend::blend("glow", *cpu, input, glow, want, region, b);

    ASSERT_EQ(got.image->dod, region);
    int differing = 0;
    for (int y = region.y0; y < region.y1; ++y)
        differing += std::memcmp(got.image->pixel(region.x0, y), want->pixel(region.x0, y),
                                 std::size_t(region.width()) * 16) != 0;
    EXPECT_EQ(differing, 0) << "rows that differ";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlowSteps,
    ::testing::Values(
        StepCase{"screenWhole"},
        StepCase{"addFromAlphaTile", true, 120, {30, 10}, {1, 1, 1, 1}, 40, 0, Value(), Image::kChannelMask_A,
                 Box(6, 0, 50, 40), false, Box(20, 10, 45, 30)},
        StepCase{"straightHostTile", false, 200, {20, 20}, {1, 0.5f, 0.25f, 1}, 0, 0, Value(), Image::kChannelMask_A,
                 Box(0, 0, 64, 48), true, Box(0, 20, 40, 48)},
        StepCase{"straightHostWhole", true, 90, {10, 30}, {1, 1, 1, 1}, 0, 60, Value(), Image::kChannelMask_A,
                 Box(4, 4, 60, 40), true},
        StepCase{"underSourceMask15FourChannelMatte", false, 150, {20, 20}, {1, 1, 1, 1}, 0, 60,
                 Value(std::int32_t(15)), Image::kChannelMask_RGBA},
        StepCase{"rowsOnly", true, 75, {30, 0}, {0.3f, 0.6f, 0.9f, 0.5f}, 20, 0, Value(), Image::kChannelMask_A,
                 Box(10, 10, 30, 30), false, Box(5, 5, 50, 40)},
        StepCase{"columnsOnly", false, 75, {0, 25}, {1, 1, 1, 1}, 0, 0, Value(), Image::kChannelMask_RGBA,
                 Box(0, 0, 64, 48), false, Box(10, 0, 40, 48)}));

// A matte handed as rows (ops::Glow::MatteRows) gives the bits the same matte gives as a picture:
// on the CPU road that makes its rows as the blur reads them (whole frames and tiles, mattes
// smaller than the input), and on the roads that make its picture first (no blur, a host in
// straight alpha, a four-channel background that is not the input).
TEST(Glow, AMatteAsRowsGivesThePicturesBits) {
    struct RowsCase {
        char const* name;
        Box matte;
        Box roi;
        Point2D blur{20, 20};
        double fromAlpha = 0;
        bool straightHost = false;
        bool background = false;
    };
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 5, kInputBox);
    for (RowsCase const& c : {RowsCase{"whole", kAll, kAll},
                              RowsCase{"tileFromAlpha", Box(6, 0, 50, 40), Box(20, 10, 45, 30), {30, 10}, 40},
                              RowsCase{"matteInsideTheInput", Box(10, 10, 30, 30), Box(5, 5, 50, 40), {30, 0}},
                              RowsCase{"noBlur", kAll, Box(3, 4, 41, 40), {0, 0}},
                              RowsCase{"straightHost", Box(4, 4, 60, 40), Box(0, 20, 40, 48), {10, 30}, 0, true},
                              RowsCase{"background", kAll, kAll, {20, 20}, 20, false, true}}) {
        SCOPED_TRACE(c.name);
        ImagePtr const picture = test::picture(kFrame, 9, c.matte, Image::kChannelMask_A);
        ImagePtr const rows(new ops::Glow::MatteRows(kFrame, c.matte, [picture](int x, int y, int n, float* to) {
            std::memcpy(to, picture->pixel(x, y), std::size_t(n) * sizeof(float));
        }));
        Request r = Request::tile(kFrame, c.roi);
        if (c.straightHost) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
        auto glow = [&](ImagePtr const& matte) {
            test::Harness h("glow");
            h.input("input", input).input("matte", matte).param("blur", Value(c.blur)).param("fromAlpha", Value(c.fromAlpha));
            if (c.background) h.input("background", test::picture(kFrame, 11, kAll));
            return h.eval(r, *cpu).image;
        };
        ImagePtr const want = glow(picture), got = glow(rows);
        ASSERT_TRUE(want && got);
        ASSERT_EQ(got->dod, want->dod);
        for (int y = want->dod.y0; y < want->dod.y1; ++y)
            ASSERT_EQ(std::memcmp(got->pixel(want->dod.x0, y), want->pixel(want->dod.x0, y),
                                  std::size_t(want->dod.width()) * 16),
                      0)
                << "row " << y;
    }
}

// Brightness 0 adds nothing: Add gives the background exactly (its alpha, clamped, under mask 15).
TEST(Glow, BrightnessZeroAddsNothing) {
    auto const cpu = test::cpuEngine();
    ImagePtr const background = test::picture(kFrame, 11, kAll);
    test::Harness h("glow");
    h.input("input", test::picture(kFrame, 5, kInputBox)).input("background", background);
    h.param("blendMode", Value(std::int32_t(0))).param("brightness", Value(0.0));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, kInputBox);
    EXPECT_EQ(test::maxDifference(*r.image, *background, kInputBox), 0.0);
}

// Mask 14 keeps the background's alpha exactly, whatever the glow.
TEST(Glow, MaskFourteenKeepsTheBackgroundsAlpha) {
    auto const cpu = test::cpuEngine();
    ImagePtr const background = test::picture(kFrame, 11, kAll);
    for (int mode : {0, 1}) {
        test::Harness h("glow");
        h.input("input", test::picture(kFrame, 5, kInputBox)).input("background", background);
        h.param("blendMode", Value(std::int32_t(mode))).param("brightness", Value(400.0)).param("channelMask", Value(std::int32_t(14)));
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        for (int y = kInputBox.y0; y < kInputBox.y1; ++y)
            for (int x = kInputBox.x0; x < kInputBox.x1; ++x)
                ASSERT_EQ(pixelAt(*r.image, x, y).a, pixelAt(*background, x, y).a) << x << "," << y;
    }
}

// An unset mask acts as 15, or as 14 when the host works in straight alpha.
TEST(Glow, AnUnsetMaskFollowsTheHostsAlpha) {
    auto const cpu = test::cpuEngine();
    for (bool straight : {false, true}) {
        test::Harness unset("glow"), set("glow");
        for (test::Harness* h : {&unset, &set}) h->input("input", test::picture(kFrame, 5, kInputBox)).param("brightness", Value(300.0));
        set.param("channelMask", Value(std::int32_t(straight ? 14 : 15)));
        Request r = Request::whole(kFrame);
        if (straight) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
        test::Result const a = unset.eval(r, *cpu), b = set.eval(r, *cpu);
        ASSERT_TRUE(a.image && b.image);
        EXPECT_EQ(test::maxDifference(*a.image, *b.image, kAll), 0.0) << straight;
    }
}

// fromAlpha 100 glows from the input's alpha alone: the matte has no say.
TEST(Glow, FromAlphaHundredIgnoresTheMatte) {
    auto const cpu = test::cpuEngine();
    test::Result results[2];
    for (int i = 0; i < 2; ++i) {
        test::Harness h("glow");
        h.input("input", test::picture(kFrame, 5, kInputBox))
            .input("matte", test::picture(kFrame, 20 + i, kAll, Image::kChannelMask_A))
            .param("fromAlpha", Value(100.0));
        results[i] = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(results[i].image);
    }
    EXPECT_EQ(test::maxDifference(*results[0].image, *results[1].image, kAll), 0.0);
}

// Screen never darkens: every colour channel is at least the background's.
TEST(Glow, ScreenNeverDarkens) {
    auto const cpu = test::cpuEngine();
    ImagePtr const background = test::picture(kFrame, 11, kAll);
    test::Harness h("glow");
    h.input("input", test::picture(kFrame, 5, kInputBox)).input("background", background).param("brightness", Value(800.0));
    h.param("color", Value(Pixel{0.2f, 1.5f, 0.0f, 1.0f}));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.image);
    for (int y = kInputBox.y0; y < kInputBox.y1; ++y)
        for (int x = kInputBox.x0; x < kInputBox.x1; ++x) {
            Pixel const o = pixelAt(*r.image, x, y), b = pixelAt(*background, x, y);
            ASSERT_TRUE(o.r >= b.r && o.g >= b.g && o.b >= b.b) << x << "," << y;
        }
}

// The output stays inside the input's box though the blur spreads the glow, and the margins
// are the blur's: none at brightness 0.
TEST(Glow, RegionsStayInsideTheInputAndReadTheBlursMargin) {
    auto const cpu = test::cpuEngine();
    test::Harness h("glow");
    h.input("input", test::picture(kFrame, 5, Box(10, 10, 30, 30))).param("blur", Value(Point2D{60, 60}));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, Box(10, 10, 30, 30));

    Box const roi(20, 20, 30, 30);
    test::Harness blur("blur");
    blur.param("size", Value(Point2D{60, 60}));
    EXPECT_EQ(h.computeROI(Request::tile(kFrame, roi)), blur.computeROI(Request::tile(kFrame, roi)));
    EXPECT_EQ(h.computeROI(Request::tile(kFrame, roi), "matte"), blur.computeROI(Request::tile(kFrame, roi)));
    EXPECT_EQ(h.computeROI(Request::tile(kFrame, roi), "background"), roi);
    h.param("brightness", Value(0.0));
    EXPECT_EQ(h.computeROI(Request::tile(kFrame, roi)), roi);
}

TEST(Glow, NoInputGivesNoOutput) {
    auto const cpu = test::cpuEngine();
    test::Harness h("glow");
    h.input("background", test::picture(kFrame, 11, kAll));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

// Without kernels the OpenCL path raises an OpenCL error naming the operator, for the host to
// render again on the CPU.
TEST(Glow, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    for (bool matte : {false, true}) {
        test::Harness h("glow");
        h.input("input", test::picture(kFrame, 5, kInputBox)).param("blur", Value(0.0));
        if (matte) h.input("matte", test::picture(kFrame, 9, kAll, Image::kChannelMask_A));
        try {
            h.eval(Request::whole(kFrame), engine);
            ADD_FAILURE() << "no error";
        } catch (ocl::Exception const& e) {
            EXPECT_NE(std::string(e.what()).find("glow"), std::string::npos) << e.what();
        }
    }
}

int const conformance = test::addConformance(
    {"glow",
     {{"defaults", {}},
      {"addWithMatte", {{"blendMode", Value(std::int32_t(0))}, {"fromAlpha", Value(40.0)}, {"blur", Value(Point2D{30, 10})}}},
      {"backgroundUnder", {{"underSource", Value(50.0)}, {"brightness", Value(200.0)}}},
      {"noBlur", {{"blur", Value(0.0)}}}},
     {{"input"}, {"matte", Image::kChannelMask_A}, {"background"}}});

}  // namespace
}  // namespace fxx::glow_test
