// "colorSuppress" on the CPU engine against its formula, the known cases, the colour reset of its
// UI definition and the layouts it reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "ops/matte/colorSuppress.h"
#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::colorSuppress_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using Values = test::TypedValues<ops::ColorSuppress>;
using Params = Values::Params;
using Screen = ops::ColorSuppress::Screen;

// Each test builds a small float picture, sets typed parameters through Values, evaluates the
// operator on the CPU engine and compares the result pixel by pixel with the formula worked out
// here. Two tests go round the Harness evaluation: one drives the UI definition with a recording
// context, the other initialises operators for hosts of chosen capability words. The input is read
// back through pixelAt, so expected values start from the components as a kernel would see them.
Size const kFrame{60, 30};

// Colours over [-0.1, 1.2] with alpha over [0, 1], stored as they are (straight or not).
ImagePtr screen(Image::ChannelMask mask = Image::kChannelMask_RGBA) {
    // The periods 13, 11, 17 and 5 differ, so channel differences and alpha vary independently.
    // Colours are not multiplied by alpha despite the premultiplied label. The data box is smaller
    // than the frame, which lets the tests check the output region too.
    return test::image(kFrame, Box(2, 1, 58, 30), mask, Image::ALPHA_PREMULT, [](int x, int y) {
        return Pixel{-0.1f + 1.3f * float((x * 7 + y) % 13) / 12.0f, -0.1f + 1.3f * float((x + y * 5) % 11) / 10.0f,
                     -0.1f + 1.3f * float((x * 3 + y * 2) % 17) / 16.0f, float((x + 2 * y) % 5) / 4.0f};
    });
}

struct Case {
    char const* name;
    Screen suppress;
    Pixel color;
    // Percentages, as the operator's parameters take them; the test divides by 100 before using
    // the formula.
    double amount, range, edge;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

// Adds nothing to the gtest base class; it exists to tie the Case parameter to the suite name.
class ColorSuppressFormula : public ::testing::TestWithParam<Case> {};

// C' = C - s k + k.a (1 - alpha), s the clamped spill, k the colour times the amount.
TEST_P(ColorSuppressFormula, Holds) {
    Case const& c = GetParam();
    ImagePtr const input = screen();
    Harness h("colorSuppress");
    h.input("input", input);
    Values::set(h, {.suppress = c.suppress, .color = c.color, .amount = float(c.amount), .range = float(c.range),
                    .edge = float(c.edge)});
    auto const cpu = test::cpuEngine();
    // The request starts outside the picture and ends inside it, so the output box must be the
    // overlap of (0, 0, 50, 20) and (2, 1, 58, 30).
    test::Result const r = h.eval(Request::tile(kFrame, Box(0, 0, 50, 20)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->dod, Box(2, 1, 50, 20));
    EXPECT_EQ(r.image->alphaType, input->alphaType);
    double const amt = c.amount / 100, range = c.range / 100, e = c.edge / 100;
    // The alpha of the chosen colour takes no part. For "otherColourWithEdge" k is 0.8 * (0.3,
    // 0.2, 0.9) = (0.24, 0.16, 0.72) and the lift is 0.6 * 1.12 / 3 = 0.224; a pixel of alpha 0.25
    // gains 0.168 in each colour channel.
    double const k[3] = {amt * c.color.r, amt * c.color.g, amt * c.color.b};
    double const lift = e * (k[0] + k[1] + k[2]) / 3;
    for (int y = 1; y < 20; ++y)
        for (int x = 2; x < 50; ++x) {
            Pixel const p = test::pixelAt(*input, x, y);
            // Blue is measured against green, but green against red. The range is added before the
            // clamp, so with 0.2 a blue up to 0.2 below green still counts as spill: b 0.5 and g
            // 0.6 give 0.1.
            double const s = std::clamp(c.suppress == Screen::Blue ? double(p.b) + range - p.g : double(p.g) + range - p.r, 0.0, 1.0);
            double const in[3] = {p.r, p.g, p.b};
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(test::at(*r.image, x, y, ch), in[ch] - s * k[ch] + lift * (1 - p.a), 1e-6) << x << "," << y;
            ASSERT_EQ(test::at(*r.image, x, y, 3), p.a);
        }
}

// The result itself is not clamped: at amount 200, b 0.9 over g 0.3 gives 0.9 - 0.6 * 2 = -0.3.
INSTANTIATE_TEST_SUITE_P(Cases, ColorSuppressFormula,
                         ::testing::Values(Case{"blueDefaults", Screen::Blue, {0, 0, 1, 1}, 100, 0, 0},
                                           Case{"green", Screen::Green, {0, 1, 0, 1}, 100, 10, 0},
                                           Case{"doubleAmount", Screen::Blue, {0, 0, 1, 1}, 200, 0, 0},
                                           Case{"otherColourWithEdge", Screen::Blue, {0.3f, 0.2f, 0.9f, 0.5f}, 80, 20, 60},
                                           Case{"greenEdge", Screen::Green, {0, 1, 0, 1}, 100, 0, 100}));

// With the defaults blue is held to green where it rose above it, whatever the alpha.
TEST(ColorSuppress, DefaultsHoldBlueToGreen) {
    // Blue above green, below it, above it at alpha 0, and equal to it. The transparent and
    // half-transparent pixels would show a lift if the default edge were not 0.
    ImagePtr const input = test::row({{0.2f, 0.3f, 0.9f, 1}, {0.2f, 0.6f, 0.4f, 0.5f}, {0, 0, 1, 0}, {0.1f, 0.5f, 0.5f, 1}});
    Harness h("colorSuppress");
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(Size{4, 1}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int x = 0; x < 4; ++x) {
        Pixel const p = test::pixelAt(*input, x, 0);
        // Taking max(0, b - g) away from b leaves min(b, g): 0.9 over 0.3 becomes 0.3, and 0.4
        // under 0.6 stays.
        EXPECT_FLOAT_EQ(test::at(*r.image, x, 0, 2), std::min(p.b, p.g)) << x;
        EXPECT_FLOAT_EQ(test::at(*r.image, x, 0, 0), p.r) << x;
        EXPECT_FLOAT_EQ(test::at(*r.image, x, 0, 1), p.g) << x;
    }
}

// An amount of 0 hands the input itself on, edge or not.
TEST(ColorSuppress, NoAmountHandsTheInputOn) {
    ImagePtr const input = screen();
    Harness h("colorSuppress");
    h.input("input", input);
    // The lift is built from the colour times the amount, so at amount 0 even a full edge adds
    // nothing.
    Values::set(h, {.amount = 0, .edge = 100});
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok);
    // Compares pointers: an equal copy would fail.
    EXPECT_EQ(r.image, input);
}

// Choosing a screen resets the colour to its primary; nothing else is touched.
TEST(ColorSuppress, ChoosingAScreenResetsTheColour) {
    Harness const h("colorSuppress");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_NE(ui, nullptr);
    ID const suppress = Values::id(&Params::suppress);
    Pixel const other{0.3f, 0.2f, 0.9f, 1};
    test::RecordingUiContext ctx;
    // The amount of 150 is there to show that the reset leaves other parameters alone.
    ctx.values = Values::of({.suppress = Screen::Green, .color = other, .amount = 150});
    ui->changed(suppress, ctx);
    Params const green = Values::read(ctx.values);
    EXPECT_EQ(green.color, (Pixel{0, 1, 0, 1}));
    EXPECT_EQ(green.amount, 150.0f);
    ctx.values = Values::of({.suppress = Screen::Blue, .color = other});
    ui->changed(suppress, ctx);
    EXPECT_EQ(Values::read(ctx.values).color, (Pixel{0, 0, 1, 1}));
    // Taken after both resets, so an entry added by the amount change would raise the count.
    std::size_t const writes = ctx.transcript.size();
    ui->changed(Values::id(&Params::amount), ctx);
    EXPECT_EQ(ctx.transcript.size(), writes);
}

// Narrow layouts are read as a kernel reads them (two channels as (r, g, 0, 1), one as its value
// everywhere) and written in their own layout.
TEST(ColorSuppress, ReadsEveryLayoutAsAKernelDoes) {
    auto const cpu = test::cpuEngine();
    for (Image::ChannelMask const mask : {Image::kChannelMask_Dual, Image::kChannelMask_A}) {
        ImagePtr const input = screen(mask);
        Harness h("colorSuppress");
        h.input("input", input);
        // Component 0 is the one both layouts store, so the colour needs some red for the
        // suppression to show there: r 0.3 and g 0.7 give 0.3 - 0.4 * 0.5 = 0.1.
        Values::set(h, {.suppress = Screen::Green, .color = Pixel{0.5f, 1, 0.2f, 1}});
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->channelMask, mask);
        for (int y = 1; y < 30; ++y)
            for (int x = 2; x < 58; ++x) {
                Pixel const p = test::pixelAt(*input, x, y);
                // In a one-channel picture g equals r, so the spill is 0 and the value must come
                // through unchanged.
                float const s = std::clamp(p.g - p.r, 0.0f, 1.0f);
                ASSERT_FLOAT_EQ(test::at(*r.image, x, y, 0), p.r - s * 0.5f);
            }
    }
}

// "edge" belongs to hosts with capability bit 0: any other host neither sees it nor gets the lift.
TEST(ColorSuppress, EdgeOnlyForHostsThatOfferIt) {
    test::FlagsHost const without(0u);
    test::RecordingInitContext declared;
    declared.hostPtr = &without;
    boost::intrusive_ptr<Operator> op(Operator::create("colorSuppress"));
    ASSERT_TRUE(op->init(declared));
    ID const edge = Values::id(&Params::edge);
    ASSERT_TRUE(declared.parameter(edge));
    // The parameter is still declared for such a host, but flagged internal.
    EXPECT_NE(declared.parameter(edge)->definition.flags & ParamDef::kFlag_Internal, 0u);

    ImagePtr const input = test::row({{0.2f, 0.3f, 0.4f, 0.5f}});
    auto const cpu = test::cpuEngine();
    for (std::uint32_t const word : {0u, 1u}) {
        // Declared before the adapter, which is given its address, so the host outlives it. The
        // evaluation context below gets the same host.
        test::FlagsHost const host(word);
        OpAdapter adapter;
        adapter.init(ID(ops::ColorSuppress::kName), &host);
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), input).setParams(Values::of({.edge = 100}));
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::whole(Size{1, 1}), cpu.get());
        ctx.output.host = &host;
        ASSERT_TRUE(ec.evalOp(ID("output"), ctx));
        // Red shows the lift alone, because the default blue has no red to subtract: 0.2 becomes
        // 0.2 + 0.1667 with the bit set and stays 0.2 without it.
        float const lift = word ? 1.0f / 3.0f * 0.5f : 0.0f;  // e (k.r + k.g + k.b) / 3 (1 - alpha)
        EXPECT_NEAR(test::at(*ctx.image, 0, 0, 0), 0.2f + lift, 1e-6) << word;
    }
}

// The constant exists for its initialiser, which registers the settings, inputs and tolerance when
// the program starts.
int const conformance = test::addConformance(
    {"colorSuppress",
     {{"defaults", {}},
      {"greenEdge", {{"suppress", Value(std::int32_t(1))}, {"color", Value(Pixel{0.1f, 0.9f, 0.2f, 1})}, {"range", Value(15.0)}, {"edge", Value(40.0)}}}},
     {{"input"}},
     1e-6});

}  // namespace
}  // namespace fxx::colorSuppress_test
