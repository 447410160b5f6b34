// "brannelGrain": the preset table's order and ends; choosing a preset writes the grain's six
// values (mono, red size, mean softness, three amounts) through the change context, "Custom" and
// indexes outside the table write nothing; "grain.mono" greys the green and blue amounts; every
// building block of this folder's latest set creates by identifier.
#include <gtest/gtest.h>

#include "framework/Operator.h"
#include "ops/generator/brannelGrain.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::brannelGrain_test {
namespace {

TEST(BrannelGrain, PresetTableRunsFromCustomToSixteenHundred) {
    BrannelGrainPresets const& p = brannelGrainPresets();
    // Asserted first because the fixed indexes below would read past the end of a shorter table.
    ASSERT_EQ(p.size(), 28u);
    // The positions matter as well as the names: the next test selects presets 0, 4, 14 and 27 by
    // index, so an entry inserted in between shifts its expected values.
    EXPECT_STREQ(p.front().name, "Custom");
    EXPECT_STREQ(p[4].name, "Big Monochrome");
    EXPECT_STREQ(p[14].name, "5287 200ASA");
    EXPECT_STREQ(p.back().name, "1600ASA");
}

// The values expected after a preset is chosen. Cases that write nothing leave it zeroed, and the
// loop skips them before reading it.
struct Written {
    bool mono;
    double size, softness, red, green, blue;
};

TEST(BrannelGrain, APresetWritesTheGrainValues) {
    struct Case {
        Value preset;
        bool writes;
        Written want;
    };
    // Signed and unsigned indexes are both accepted. Index 8 shows the mean softness: (0.1 + 0.1 +
    // 0.3) / 3, about 0.167. Index 27 is the last entry and 28 the first past it, while 4.0 would
    // name an existing preset but has the wrong type.
    Case const cases[] = {
        {Value(std::uint32_t(4)), true, {true, 1.5, 0, 75, 75, 75}},
        {Value(std::int32_t(14)), true, {false, 1, 0.3, 50, 40, 90}},
        {Value(std::uint32_t(8)), true, {false, 1, (0.1 + 0.1 + 0.3) / 3, 10, 10, 30}},
        {Value(std::uint32_t(27)), true, {false, 1, 0, 38, 38, 38}},
        {Value(std::uint32_t(0)), false, {}},
        {Value(std::int32_t(28)), false, {}},
        {Value(std::int32_t(-3)), false, {}},
        {Value(4.0), false, {}},  // only integer-typed values choose a preset
    };
    test::Harness h("brannelGrain");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.preset.toDouble());
        // A new context for each case, so values written by one preset cannot satisfy the checks
        // of the next.
        test::RecordingUiContext ctx;
        ctx.values[ID("preset")] = c.preset;
        ui->changed(ID("preset"), ctx);
        if (!c.writes) {
            // The one entry is the preset stored above; any grain value written would raise the
            // count.
            EXPECT_EQ(ctx.values.size(), 1u);
            continue;
        }
        EXPECT_EQ(ctx.values[ID("grain.mono")].toBool(), c.want.mono);
        EXPECT_DOUBLE_EQ(ctx.values[ID("grain.size")].toDouble(), c.want.size);
        // A tolerance is used here because the softness can be a mean of three, whose last bits
        // depend on the order of the additions.
        EXPECT_NEAR(ctx.values[ID("grain.softness")].toDouble(), c.want.softness, 1e-12);
        EXPECT_DOUBLE_EQ(ctx.values[ID("grain.amount.red")].toDouble(), c.want.red);
        EXPECT_DOUBLE_EQ(ctx.values[ID("grain.amount.green")].toDouble(), c.want.green);
        EXPECT_DOUBLE_EQ(ctx.values[ID("grain.amount.blue")].toDouble(), c.want.blue);
    }
}

TEST(BrannelGrain, MonoGreysTheGreenAndBlueAmounts) {
    test::Harness h("brannelGrain");
    UiDefinition const* ui = h.op().uiDef();
    test::RecordingUiContext ctx;
    ctx.values[ID("grain.mono")] = Value(true);
    ui->changed(ID("grain.mono"), ctx);
    // The change itself only asks for two updates; the enabled state is set when update runs
    // below. The whole transcript is compared, so another order or an extra entry fails.
    EXPECT_EQ(ctx.transcript, (std::vector<std::string>{"update grain.amount.green", "update grain.amount.blue"}));
    // Both states go through the same context, so turning mono off has to enable the two amounts
    // again, not merely leave them alone.
    for (bool mono : {true, false}) {
        ctx.values[ID("grain.mono")] = Value(mono);
        for (char const* id : {"grain.amount.green", "grain.amount.blue"}) {
            ui->update(ID(id), ctx);
            EXPECT_EQ(ctx.enabled[ID(id)], !mono) << id;
        }
        ui->update(ID("grain.amount.red"), ctx);
        // Red stays in use in mono, so its update must not record any state, not even enabled.
        EXPECT_EQ(ctx.enabled.count(ID("grain.amount.red")), 0u);
    }
}

// Checks creation alone; no operator is initialised or evaluated. Expectations let the loop go on,
// so one run names every identifier that fails.
TEST(BrannelGrain, TheBlocksCreateByIdentifier) {
    for (char const* id : {"fractalNoise", "bicubicNoise", "turbDistort", "bumpMap", "spotLight", "pencil", "cartoon", "pastel",
                           "brannelGrain", "grain"}) {
        boost::intrusive_ptr<Operator> const op(Operator::create(id));
        EXPECT_TRUE(op) << id;
    }
}

}  // namespace
}  // namespace fxx::brannelGrain_test
