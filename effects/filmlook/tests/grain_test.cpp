// "grain" as far as it is built: the parameters its parents forward and preset, the rule that greys
// the green and blue amounts while "mono" is on, and no output (not the picture handed on as if
// grained) while its render is missing.
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::grain_test {
namespace {

TEST(Grain, MonoGreysTheGreenAndBlueAmounts) {
    test::Harness h("grain");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext ctx;
    for (bool mono : {true, false}) {
        ctx.values[ID("mono")] = Value(mono);
        for (char const* id : {"amount.green", "amount.blue"}) {
            ui->update(ID(id), ctx);
            EXPECT_EQ(ctx.enabled[ID(id)], !mono) << id;
        }
    }
}

TEST(Grain, GivesNoOutputUntilItsRenderIsBuilt) {
    Size const frame{16, 12};
    test::Harness h("grain");
    h.input("input", test::picture(frame, 1));
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(h.eval(test::Request::whole(frame), *cpu).ok);
}

}  // namespace
}  // namespace fxx::grain_test
