// What the colour effects' UI definitions do: the gradient's on-screen control of Polarizer and
// Kelvin under "grad" shows only while "grad.enable" is on, Magic Sharp's "range.enable" switches its
// "Range Tuning" group, and Enhancing's "preset" sets "color" (Custom leaves it).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "framework/UiDefinition.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx::colourUi_test {
namespace {

using test::Harness;

TEST(ColourUi, GradientControlShowsWhileItsSwitchIsOn) {
    for (char const* op : {"polarizer", "kelvin"}) {
        SCOPED_TRACE(op);
        Harness const h(op);
        ASSERT_NE(h.op().uiDef(), nullptr);
        std::unique_ptr<Overlay> const overlay(h.op().uiDef()->overlay());
        auto const* proxy = dynamic_cast<ScopedOverlayProxy const*>(overlay.get());
        ASSERT_NE(proxy, nullptr);
        for (bool on : {false, true}) {
            test::RecordingUiContext ctx;
            ctx.values[ID("grad.enable")] = Value(on);
            EXPECT_EQ(proxy->isEnabled(ctx), on) << on;
        }
    }
}

TEST(ColourUi, MagicSharpRangeSwitchEnablesItsGroup) {
    Harness const h("magicSharp");
    ASSERT_NE(h.op().uiDef(), nullptr);
    std::vector<ID> const& enablers = h.op().uiDef()->enablerList();
    EXPECT_NE(std::find(enablers.begin(), enablers.end(), ID("range.enable")), enablers.end());
}

TEST(ColourUi, EnhancingPresetSetsTheColour) {
    struct Case {
        std::int32_t preset;
        Pixel color;  // "color" afterwards, from (0.3, 0.4, 0.5)
    } const cases[] = {{0, {0.3f, 0.4f, 0.5f, 1}}, {1, {1, 0, 0, 1}}, {2, {0, 1, 0, 1}}, {3, {0, 0, 1, 1}}};
    Harness const h("enhancing");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.preset);
        test::RecordingUiContext ctx;
        ctx.values[ID("color")] = Value(Pixel{0.3f, 0.4f, 0.5f, 1});
        ctx.values[ID("preset")] = Value(c.preset);
        h.op().uiDef()->changed(ID("preset"), ctx);
        Pixel const got = ctx.values[ID("color")].toPixel();
        EXPECT_EQ(got.r, c.color.r);
        EXPECT_EQ(got.g, c.color.g);
        EXPECT_EQ(got.b, c.color.b);
    }
}

}  // namespace
}  // namespace fxx::colourUi_test
