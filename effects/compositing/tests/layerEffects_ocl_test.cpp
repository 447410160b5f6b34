// Holdout Composite, Non-Additive Mix, Color Paste and Optical Dissolve on the OpenCL engine
// against the CPU, on float, 8-bit and half pictures whose data boxes differ; known answers of the
// holdout's screen beyond the unit range and of the mix's alpha on both engines.
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::layerEffects_ocl_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

std::vector<test::EngineInput> const kLayers{{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40)},
                                             {"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47)}};

TEST(HoldoutCompositeOnOpenCL, EqualsTheCpu) {
    test::expectEnginesAgree({"holdoutComposite",
                              {{"defaults", {}},
                               {"screenInRange", {{"type", Value(std::int32_t(1))}, {"level", Value(50.0)}}},
                               {"screenBeyond", {{"type", Value(std::int32_t(1))}, {"level", Value(300.0)}}},
                               {"lighten", {{"type", Value(std::int32_t(2))}, {"clipWhite", Value(40.0)}}},
                               {"clipsAndColour",
                                {{"fgClipBlack", Value(25.0)},
                                 {"clipBlack", Value(10.0)},
                                 {"color", Value(Pixel{0.5f, 0.2f, 0.1f, 1})},
                                 {"opacity", Value(60.0)},
                                 {"level", Value(40.0)}}},
                               {"straightHost", {{"level", Value(30.0)}}, 0x1}},
                              kLayers, 1e-5, 2.5,
                              // sums above 1, which 8-bit outputs cannot hold
                              {Image::kFormat_Float, Image::kFormat_Half}});
    for (char const* view : {"holdout", "matte", "foreground"}) {
        SCOPED_TRACE(view);
        ImagePtr const fg = test::picture(Size{30, 20}, 1, Box(2, 1, 27, 18)), bg = test::picture(Size{30, 20}, 2);
        test::Harness h("holdoutComposite");
        h.input("foreground", fg).input("background", bg).param("fgClipBlack", Value(20.0)).param("clipWhite", Value(30.0));
        auto const cpu = test::cpuEngine();
        Request const tile = Request::tile(Size{30, 20}, Box(1, 0, 25, 19));
        test::Result const a = h.eval(tile, *cpu, view), b = h.eval(tile, test::openclEngine(), view);
        ASSERT_TRUE(a.image && b.image);
        ASSERT_EQ(a.image->dod, b.image->dod);
        EXPECT_LE(test::maxDifference(*a.image, *b.image, a.image->dod), 1e-5);
    }
}

// "Screen" beyond the unit range (a level above 100) is never darker than either layer, on both
// engines: f = 1.5 after the level over h = 0.5 gives 1.5, where g + h - g h alone is 1.25.
TEST(HoldoutCompositeOnOpenCL, ScreenBeyondTheUnitRangeOnBothEngines) {
    Box const box(0, 0, 2, 2);
    test::Harness h("holdoutComposite");
    h.input("foreground", test::flat(box, Pixel{1, 1, 1, 1})).input("background", test::flat(box, Pixel{0.5f, 0.5f, 0.5f, 1}));
    h.param("type", Value(std::int32_t(1))).param("level", Value(150.0)).param("opacity", Value(0.0));
    auto const cpu = test::cpuEngine();
    for (Engine* engine : {static_cast<Engine*>(cpu.get()), static_cast<Engine*>(&test::openclEngine())}) {
        test::Result const r = h.eval(Request::whole(Size{2, 2}), *engine);
        ASSERT_TRUE(r.image);
        EXPECT_NEAR(pixelAt(*r.image, 0, 0).r, 1.5f, 1e-6) << engine->type();
    }
}

TEST(NonAdditiveMixOnOpenCL, EqualsTheCpu) {
    test::expectEnginesAgree({"nonAdditiveMix", {{"full", {{"mix", Value(100.0)}}}}, kLayers, 1e-5, 2.5});
    // Colour and alpha alike at other mixes and clips, over a foreground and a background of their
    // own boxes (transparent outside them).
    Size const frame{40, 30};
    ImagePtr const fg = test::picture(frame, 5, Box(2, 1, 38, 29)), bg = test::picture(frame, 6, Box(0, 4, 33, 30));
    auto const cpuEngine = test::cpuEngine();
    for (auto [amount, clip] : {std::pair{50.0, 0.0}, std::pair{30.0, 40.0}}) {
        SCOPED_TRACE(amount);
        test::Harness h("nonAdditiveMix");
        h.input("foreground", fg).input("background", bg).param("mix", Value(amount)).param("blackClip", Value(clip));
        test::Result const onCpu = h.eval(Request::whole(frame), *cpuEngine);
        test::Result const onOcl = h.eval(Request::whole(frame), test::openclEngine());
        ASSERT_TRUE(onCpu.image && onOcl.image);
        ASSERT_EQ(onCpu.image->dod, onOcl.image->dod);
        EXPECT_LE(test::maxDifference(*onCpu.image, *onOcl.image, onCpu.image->dod), 1e-5);
    }
    // Alpha 1 over 0.5 at mix 50: where the foreground wins both engines mix the alpha (0.75),
    // where it loses they keep the background whole (0.5); a transparent foreground shows the
    // background.
    Box const box(0, 0, 2, 2);
    struct Case {
        Pixel fg;
        float alpha, red;
    };
    for (Case const c : {Case{{0.8f, 0.8f, 0.8f, 1}, 0.75f, 0.6f}, Case{{0.1f, 0.1f, 0.1f, 1}, 0.5f, 0.4f},
                         Case{{0.0f, 0.0f, 0.0f, 0}, 0.5f, 0.4f}}) {
        test::Harness h("nonAdditiveMix");
        h.input("foreground", test::flat(box, c.fg, Image::ALPHA_STRAIGHT))
            .input("background", test::flat(box, Pixel{0.4f, 0.4f, 0.4f, 0.5f}, Image::ALPHA_STRAIGHT));
        for (Engine* engine : {static_cast<Engine*>(cpuEngine.get()), static_cast<Engine*>(&test::openclEngine())}) {
            test::Result const r = h.eval(Request::whole(Size{2, 2}), *engine);
            ASSERT_TRUE(r.image);
            EXPECT_NEAR(pixelAt(*r.image, 1, 1).a, c.alpha, 1e-6) << engine->type();
            EXPECT_NEAR(pixelAt(*r.image, 1, 1).r, c.red, 1e-6) << engine->type();
        }
    }
    // Without a background: the clipped foreground on both engines.
    test::Harness h("nonAdditiveMix");
    h.input("foreground", test::picture(Size{30, 20}, 4)).param("blackClip", Value(35.0));
    Request const whole = Request::whole(Size{30, 20});
    test::Result const a = h.eval(whole, *cpuEngine), b = h.eval(whole, test::openclEngine());
    ASSERT_TRUE(a.image && b.image);
    EXPECT_LE(test::maxDifference(*a.image, *b.image, a.image->dod), 1e-5);
}

TEST(ColorPasteAndOpticalDissolveOnOpenCL, EqualTheCpu) {
    std::vector<test::EngineInput> const input{{"input", Image::kChannelMask_RGBA, Box(3, 5, 61, 40)}};
    test::expectEnginesAgree({"colorPaste",
                              {{"defaults", {}}, {"tinted", {{"opacity", Value(45.0)}, {"color", Value(Pixel{0.2f, 0.7f, 0.4f, 1})}}}},
                              input, 1e-5, 2.5});
    test::expectEnginesAgree({"opticalDissolve", {{"defaults", {}}, {"opacity90", {{"opacity", Value(90.0)}}}}, input, 1e-5, 2.5});
}

}  // namespace
}  // namespace fxx::layerEffects_ocl_test
