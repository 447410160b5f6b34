// kit::UiRules: a rule's target follows its triggers (a "group.*" target is every parameter of the
// group), and its group switches act as UiDefinition's enablers and disablers.
#include "framework/UiRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RecordingUiContext.h"

namespace fxx::UiRules_test {
namespace {

using Lines = std::vector<std::string>;
using test::RecordingUiContext;

// Holds for every blend value except 2, so in the loop below 0 enables the group and 2 disables
// it.
bool blendOn(UiDefinition::UpdateContext const& ctx) { return ctx.getValue(ID("blend")).toInt() != 2; }

TEST(UiRules, AGroupTargetIsEveryParameterOfTheGroup) {
    kit::UiRules const ui{{ID("matte.*"), {ID("blend")}, &blendOn}};
    RecordingUiContext ctx;
    // A changed trigger only asks for an update of the target, recorded as the unexpanded
    // "matte.*"; the enabled state is set later, when update runs for a single parameter.
    ui.changed(ID("blend"), ctx);
    EXPECT_EQ(ctx.transcript, (Lines{"update matte.*"}));
    for (int blend : {0, 2}) {
        RecordingUiContext c;
        c.values[ID("blend")] = Value(std::int32_t(blend));
        // "matted" lacks the dot and "matte" has nothing after it, so neither belongs to
        // "matte.*"; the exact transcript comparison fails if either gets a line.
        for (char const* id : {"matte.pos", "matte.range", "matted", "other.pos", "matte"}) ui.update(ID(id), c);
        Lines const want = blend == 2 ? Lines{"setEnabled matte.pos 0", "setEnabled matte.range 0"}
                                      : Lines{"setEnabled matte.pos 1", "setEnabled matte.range 1"};
        EXPECT_EQ(c.transcript, want) << blend;
    }
}

TEST(UiRules, GroupSwitchesAreEnablersAndDisablers) {
    kit::UiRules const ui{{kit::enabler("range.enable"), kit::disabler("cc.enable")}};
    RecordingUiContext ctx;
    ui.changed(ID("range.enable"), ctx);
    ui.changed(ID("cc.enable"), ctx);
    EXPECT_EQ(ctx.transcript, (Lines{"update range.*", "update cc.*"}));
    RecordingUiContext off;
    off.values[ID("range.enable")] = Value(false);  // "cc.enable" not given: off
    // "range.enable" lies in its own group but must produce no line: a switch that disabled itself
    // could not be turned on again.
    for (char const* id : {"range.low", "range.enable", "cc.hue", "other"}) ui.update(ID(id), off);
    EXPECT_EQ(off.transcript, (Lines{"setEnabled range.low 0", "setEnabled cc.hue 0"}));
}

}  // namespace
}  // namespace fxx::UiRules_test
