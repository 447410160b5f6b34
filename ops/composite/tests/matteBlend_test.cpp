// "matteBlend": Screen, Multiply, Darken and Lighten against W3C separable blending at amount
// 100; every mode against its formula at other amounts, clamped; how "mode" is read; missing
// mattes, regions and layouts; the mode list; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/Exception.h"
#include "ops/composite/matteBlend.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::matteBlend_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// The box starts at the origin and matches kSize, so the pixel loops below can run from 0 to its
// x1 and y1.
Box const kBox(0, 0, 32, 16);
Size const kSize{32, 16};

// A matte of values spread over [0, 1] (some exactly 0 and 1).
ImagePtr randomMatte(std::uint32_t seed, Box const& dod = kBox) {
    ImagePtr m = test::flat(dod, Pixel{}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    std::mt19937 rng(seed);
    // Drawing from a range 0.1 wider at each end and clamping sends about one value in twelve to
    // exactly 0 and as many to exactly 1, where the modes have their edge cases.
    std::uniform_real_distribution<float> u(-0.1f, 1.1f);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x)
            reinterpret_cast<float*>(m->pixel(x, y))[0] = std::clamp(u(rng), 0.0f, 1.0f);
    return m;
}

test::Result blend(Value const& mode, double amount, ImagePtr const& fg, ImagePtr const& bg, Box roi = kBox) {
    test::Harness h("matteBlend");
    // An empty mode is left unset, which is how a test reaches the operator's default.
    if (!mode.empty()) h.param("mode", mode);
    h.param("amount", Value(amount)).input("foreground", fg).input("background", bg);
    auto cpu = test::cpuEngine();
    return h.eval(Request::tile(kSize, roi), *cpu);
}

// This is applied to the expected value, since the formulas below can leave [0, 1].
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

TEST(MatteBlend, SeparableModesEqualW3cBlendingAtFullAmount) {
    // W3C Compositing and Blending, separable blend modes B(cb, cs) with cs the foreground.
    struct Case {
        char const* name;
        std::int32_t mode;
        // The backdrop comes first here, the reverse of the foreground-first order in the next
        // test's formulas.
        float (*w3c)(float cb, float cs);
    };
    // The numbers are positions in the mode list. Difference has no place here: its formula b + f
    // - 2 f b gives 0.5 for two mattes at 0.5, where the W3C mode |cb - cs| gives 0.
    Case const cases[] = {
        {"Multiply", 2, [](float cb, float cs) { return cb * cs; }},
        {"Screen", 3, [](float cb, float cs) { return cb + cs - cb * cs; }},
        {"Darken", 5, [](float cb, float cs) { return std::min(cb, cs); }},
        {"Lighten", 6, [](float cb, float cs) { return std::max(cb, cs); }},
    };
    ImagePtr const fg = randomMatte(1), bg = randomMatte(2);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Result const r = blend(Value(c.mode), 100, fg, bg);
        ASSERT_TRUE(r.ok && r.image);
        for (int y = 0; y < kBox.y1; ++y)
            for (int x = 0; x < kBox.x1; ++x)
                ASSERT_NEAR(pixelAt(*r.image, x, y).r, c.w3c(pixelAt(*bg, x, y).r, pixelAt(*fg, x, y).r), 1e-6)
                    << x << "," << y;
    }
}

TEST(MatteBlend, EveryModeAtAnyAmountIsItsFormulaClamped) {
    using Formula = float (*)(float f, float b, float a);
    // The index is the mode number, so the entries must keep the order of the mode list. The
    // amount scales the foreground before Darken and Lighten compare; at amount 0 Darken therefore
    // gives 0, while the other six give the background.
    Formula const formulas[] = {
        [](float f, float b, float a) { return f * a + b; },                  // Add
        [](float f, float b, float a) { return b - f * a; },                  // Subtract
        [](float f, float b, float a) { return f * b * a + b * (1 - a); },    // Multiply
        [](float f, float b, float a) { return f * a + b - f * a * b; },      // Screen
        [](float f, float b, float a) { return b + f * a - 2 * f * a * b; },  // Difference
        [](float f, float b, float a) { return std::min(f * a, b); },         // Darken
        [](float f, float b, float a) { return std::max(f * a, b); },         // Lighten
    };
    ImagePtr const fg = randomMatte(3), bg = randomMatte(4);
    for (std::int32_t mode = 0; mode < 7; ++mode)
        for (double amount : {0.0, 37.0, 100.0, 200.0}) {
            SCOPED_TRACE(std::to_string(mode) + " at " + std::to_string(amount));
            test::Result const r = blend(Value(mode), amount, fg, bg);
            // The amount is not limited to 1: 200 gives 2. Multiply then becomes 2 f b - b, which
            // is negative for a foreground below 0.5 and has to come out as 0.
            float const a = float(amount) / 100.0f;
            for (int y = 0; y < kBox.y1; ++y)
                for (int x = 0; x < kBox.x1; ++x) {
                    // The clamp comes last, on the finished formula. Add at 200 with f = 0.8 and b
                    // = 0.3 reaches 1.9 and is expected as 1.
                    float const want = clamp01(formulas[mode](pixelAt(*fg, x, y).r, pixelAt(*bg, x, y).r, a));
                    ASSERT_NEAR(pixelAt(*r.image, x, y).r, want, 1e-6) << x << "," << y;
                }
        }
}

TEST(MatteBlend, DocumentedValues) {
    Box const box(0, 0, 2, 2);
    // Both mattes are flat, so the single pixel read back speaks for the whole result.
    auto one = [&](Value const& mode, double amount, float f, float b) {
        test::Result const r = blend(mode, amount, test::flat(box, Pixel{f}, Image::ALPHA_OPAQUE, Image::kChannelMask_A),
                                     test::flat(box, Pixel{b}, Image::ALPHA_OPAQUE, Image::kChannelMask_A), box);
        return pixelAt(*r.image, 1, 1).r;
    };
    EXPECT_NEAR(one(Value(), 100, 0.5f, 0.5f), 0.75f, 1e-6);                  // the default: Screen at 100
    EXPECT_NEAR(one(Value(std::int32_t(4)), 100, 1.0f, 0.3f), 0.7f, 1e-6);    // Difference: 1 - bg
    EXPECT_NEAR(one(Value(std::int32_t(5)), 0, 0.5f, 0.3f), 0.0f, 1e-6);      // Darken at 0: 0
    // 0.3 - 0.8 is -0.5, which is clamped to 0.
    EXPECT_NEAR(one(Value(std::int32_t(1)), 100, 0.8f, 0.3f), 0.0f, 1e-6);    // Subtract below 0
    EXPECT_NEAR(one(Value(std::int32_t(0)), 100, 0.8f, 0.3f), 1.0f, 1e-6);    // Add above 1
    // Clamping the result alone would not do: 1.5 + 1.5 - 2.25 is 0.75. The expected 1 is what
    // Screen gives when values above 1 count as 1.
    EXPECT_NEAR(one(Value(std::int32_t(3)), 100, 1.5f, 1.5f), 1.0f, 1e-6);    // Screen beyond 1 on the CPU
    // "mode" by name; a name of no mode, or a number outside the list, is Add.
    EXPECT_NEAR(one(Value(String("Darken")), 100, 0.5f, 0.3f), 0.3f, 1e-6);
    // Add gives 0.5 + 0.3 = 0.8, where the default Screen would give 0.65, so the number shows
    // that an unknown name does not fall back to the default mode.
    EXPECT_NEAR(one(Value(String("Overlay")), 100, 0.5f, 0.3f), 0.8f, 1e-6);
    EXPECT_NEAR(one(Value(std::int32_t(9)), 100, 0.5f, 0.3f), 0.8f, 1e-6);
    EXPECT_NEAR(one(Value(std::int32_t(-1)), 100, 0.5f, 0.3f), 0.8f, 1e-6);
}

TEST(MatteBlend, RegionsMissingMattesAndLayouts) {
    // The foreground covers columns 0 to 19 and the background 12 to 31, so each has a stretch to
    // itself.
    ImagePtr const fg = randomMatte(5, Box(0, 0, 20, 16)), bg = randomMatte(6, Box(12, 0, 32, 16));
    // The union of the data boxes; each matte 0 outside its own.
    test::Result r = blend(Value(std::int32_t(0)), 100, fg, bg, Box(0, 0, 30, 10));
    // The union spans the whole 32 by 16 frame and is cut to the requested region.
    ASSERT_EQ(r.image->dod, Box(0, 0, 30, 10));
    // Column 3 lies outside the background and column 25 outside the foreground, so Add returns
    // the one matte that is there.
    EXPECT_NEAR(pixelAt(*r.image, 3, 3).r, pixelAt(*fg, 3, 3).r, 1e-6);
    EXPECT_NEAR(pixelAt(*r.image, 25, 3).r, pixelAt(*bg, 25, 3).r, 1e-6);
    r = blend(Value(std::int32_t(2)), 100, fg, bg, Box(0, 0, 30, 10));
    // Multiply with a background of 0 gives exactly 0, and the pixel is still part of the output.
    EXPECT_EQ(pixelAt(*r.image, 3, 3).r, 0.0f);
    // One matte missing: the other one itself, whatever the mode and amount.
    EXPECT_EQ(blend(Value(std::int32_t(1)), 50, nullptr, bg).image.get(), bg.get());
    // Comparing pointers shows that the amount of 50 is not applied to the picture handed on.
    EXPECT_EQ(blend(Value(std::int32_t(1)), 50, fg, nullptr).image.get(), fg.get());
    r = blend(Value(std::int32_t(1)), 50, nullptr, nullptr);
    EXPECT_FALSE(r.ok || r.image);
    // Pictures with more channels give their alpha; the result fills every channel.
    ImagePtr const rgba = test::flat(kBox, Pixel{0.9f, 0.9f, 0.9f, 0.4f});
    // Add takes the alpha: 0.4 + 0.25 = 0.65. Had it read the colour, 0.9 + 0.25 would have been
    // clamped to 1.
    r = blend(Value(std::int32_t(0)), 100, rgba, test::flat(kBox, Pixel{0.25f}, Image::ALPHA_OPAQUE, Image::kChannelMask_A));
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGBA);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 4, 4), Pixel{0.65f, 0.65f, 0.65f, 0.65f}));
}

TEST(MatteBlend, ModeListKeepsItsOrder) {
    // A mode's position in this list is the number "mode" takes, so a name inserted in the middle
    // would change what the later numbers select.
    StringList const modes = op_matteBlend::modeList();
    char const* const want[] = {"Add", "Subtract", "Multiply", "Screen", "Difference", "Darken", "Lighten"};
    // The sizes must agree before the loop, which indexes the expected names by the list's own
    // length.
    ASSERT_EQ(modes.size(), std::size(want));
    for (std::size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(modes[i].str(), want[i]);
}

TEST(MatteBlend, AnEngineWithoutTheKernelRaisesAnOpenClError) {
    test::KernelLessEngine engine;
    test::Harness h("matteBlend");
    // Both mattes are given, because with one missing the other would be handed on without any
    // blending.
    h.input("foreground", randomMatte(1)).input("background", randomMatte(2));
    EXPECT_THROW(h.eval(Request::whole(kSize), engine), ocl::Exception);
}

// "screen" sets no parameter and so relies on the default mode and amount, which DocumentedValues
// pins to Screen at 100.
int const conformance = test::addConformance({"matteBlend",
                                              {{"screen", {}},
                                               {"multiply60", {{"mode", Value(std::int32_t(2))}, {"amount", Value(60.0)}}},
                                               {"difference", {{"mode", Value(std::int32_t(4))}}}},
                                              {{"foreground", Image::kChannelMask_A}, {"background", Image::kChannelMask_A}},
                                              1e-6});

}  // namespace
}  // namespace fxx::matteBlend_test
