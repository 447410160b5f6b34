// "softLight": its parameters (the glow's three with their new defaults, the preset menu of
// "Custom" and the lighting gels, the colour); the preset choice against the gel table, values
// that name no gel leaving the colour alone; the result against the glow child run by hand; the
// conformance table.
#include <gtest/gtest.h>

#include "imaging/Gels.h"
#include "framework/UiDefinition.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::softLight_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 48};

// The identifiers are gathered in declaration order and compared as one list; the checks after it
// rely on that order, index 3 being the preset and 4 the colour.
TEST(SoftLight, DeclaresTheGlowsControlsThenThePresetAndColour) {
    boost::intrusive_ptr<Operator> op(Operator::create("softLight"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"blendMode", "brightness", "blur", "preset", "color"}));
    EXPECT_EQ(ctx.parameters[0].definition.defaultValue.toInt(), 1);  // Screen
    EXPECT_EQ(ctx.parameters[1].definition.defaultValue.toDouble(), 50.0);
    EXPECT_EQ(ctx.parameters[2].definition.defaultValue.toPoint(), (Point2D{300, 300}));
    ParamDef const& preset = ctx.parameters[3].definition;
    EXPECT_EQ(preset.label, String("Gels"));
    EXPECT_EQ(preset.defaultValue.toInt(), 0);
    // Only the one bit is tested; other flags may be set as well.
    EXPECT_NE(preset.flags & ParamDef::kFlag_ReportChanges, 0u);
    // Custom takes entry 0, which shifts each gel up by one: gel i sits at entry i + 1, and the
    // menu holds one entry more than the table.
    ASSERT_EQ(preset.items.size(), kLightGels.gels.size() + 1);
    EXPECT_EQ(preset.items[0], String("Custom"));
    for (std::size_t i = 0; i < kLightGels.gels.size(); ++i) ASSERT_EQ(preset.items[i + 1], kLightGels.gels[i].name);
    EXPECT_EQ(ctx.parameters[4].definition.defaultValue.toPixel(), (Pixel{1, 1, 1, 1}));
}

// Choosing entry i >= 1 sets the colour of gel i - 1; "Custom" and values that name no entry keep
// the colour; a change of anything else changes nothing.
TEST(SoftLight, APresetSetsItsGelsColour) {
    boost::intrusive_ptr<Operator> op(Operator::create("softLight"));
    ASSERT_TRUE(op && op->uiDef());
    // The colour each row starts from; a row that wants mine expects the change to leave it
    // untouched.
    Pixel const mine{0.3f, 0.2f, 0.1f, 0.5f};
    struct Case {
        char const* name;
        char const* changed;
        Value preset;
        Pixel want;
    };
    Gel const& first = kLightGels.gels.front();
    Gel const& last = kLightGels.gels.back();
    // Equals the menu index of the last gel, because of the Custom entry at 0. So count picks the
    // last gel, and count + 1 is the first number past the menu's end.
    std::int32_t const count = std::int32_t(kLightGels.gels.size());
    // The byName row spells out the name of the table's last gel, so a gel appended to the table
    // needs that row changed too. The anotherParameter row also holds a preset other than Custom,
    // so only the identifier passed to changed() tells that the colour must stay.
    for (Case const& c : {Case{"custom", "preset", Value(std::int32_t(0)), mine},
                          Case{"firstGel", "preset", Value(std::int32_t(1)), first.color},
                          Case{"lastGel", "preset", Value(count), last.color},
                          Case{"byName", "preset", Value(String("L299 1.2ND")), last.color},
                          Case{"customByName", "preset", Value(String("Custom")), mine},
                          Case{"pastTheLast", "preset", Value(count + 1), mine},
                          Case{"negative", "preset", Value(std::int32_t(-3)), mine},
                          Case{"unknownName", "preset", Value(String("L999 Nothing")), mine},
                          Case{"anotherParameter", "brightness", Value(std::int32_t(5)), mine}}) {
        // A new context per row keeps a colour set by one row from reaching the next.
        test::RecordingUiContext ctx;
        ctx.values[ID("preset")] = c.preset;
        ctx.values[ID("color")] = Value(mine);
        op->uiDef()->changed(ID(c.changed), ctx);
        EXPECT_EQ(ctx.values[ID("color")].toPixel(), c.want) << c.name;
    }
}

struct Case {
    char const* name;
    std::int32_t blendMode;
    double brightness;
    Point2D blur;
    Pixel color;
    Box roi;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class SoftLightGlow : public ::testing::TestWithParam<Case> {};

// Both operators get the same four values and the same request. The preset is left unset, so the
// colour reaches softLight only through its own parameter.
TEST_P(SoftLightGlow, IsTheGlowInItsColour) {
    Case const& c = GetParam();
    ImagePtr const input = test::picture(kFrame, 14, Box(2, 3, 60, 44));
    Request const request = Request::tile(kFrame, c.roi);
    auto const cpu = test::cpuEngine();
    Harness light("softLight");
    light.input("input", input)
        .param("blendMode", Value(c.blendMode))
        .param("brightness", Value(c.brightness))
        .param("blur", Value(c.blur))
        .param("color", Value(c.color));
    Harness glow("glow");
    glow.input("input", input)
        .param("blendMode", Value(c.blendMode))
        .param("brightness", Value(c.brightness))
        .param("blur", Value(c.blur))
        .param("color", Value(c.color));
    test::Result const got = light.eval(request, *cpu), want = glow.eval(request, *cpu);
    ASSERT_TRUE(got.ok && got.image && want.image);
    EXPECT_EQ(got.image->dod, want.image->dod);
    // Pixels are compared within the request only, and to a tolerance; the data boxes above must
    // match exactly.
    EXPECT_LE(test::maxDifference(*got.image, *want.image, request.roi), 1e-6);
    // Matching pixels do not show how much input was asked for, so the regions are compared as
    // well.
    EXPECT_EQ(light.computeROI(request), glow.computeROI(request));
}

INSTANTIATE_TEST_SUITE_P(Cases, SoftLightGlow,
                         ::testing::Values(Case{"defaults", 1, 50, Point2D{300, 300}, Pixel{1, 1, 1, 1}, Box(0, 0, 64, 48)},
                                           Case{"addedGel", 0, 120, Point2D{40, 20}, Pixel{1, 0.8392f, 0.5882f, 1}, Box(9, 7, 50, 40)},
                                           Case{"screenTile", 1, 300, Point2D{12, 12}, Pixel{0.2f, 0.5f, 1, 1}, Box(0, 10, 30, 48)}));

// The defaults are the glow at brightness 50 and blur 300 in white.
TEST(SoftLight, DefaultsAreASoftWhiteGlow) {
    ImagePtr const input = test::picture(kFrame, 5);
    auto const cpu = test::cpuEngine();
    Harness light("softLight");
    // Nothing but the input is set, so softLight runs on its declared defaults.
    light.input("input", input);
    Harness glow("glow");
    // Blend mode and colour are not set on the glow, so the comparison also rests on its defaults
    // for those two giving the same result as softLight's.
    glow.input("input", input).param("brightness", Value(50.0)).param("blur", Value(Point2D{300, 300}));
    test::Result const got = light.eval(Request::whole(kFrame), *cpu), want = glow.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(got.ok && got.image && want.image);
    EXPECT_LE(test::maxDifference(*got.image, *want.image, got.image->dod), 1e-6);
}

// The warmAdd row sets the colour directly and leaves the preset alone; its blur differs between
// the axes, 16 and 8.
int const conformance = test::addConformance(
    {"softLight",
     {{"defaults", {}},
      {"warmAdd",
       {{"blendMode", Value(std::int32_t(0))},
        {"brightness", Value(80.0)},
        {"blur", Value(Point2D{16, 8})},
        {"color", Value(Pixel{1, 0.6f, 0.3f, 1})}}}}});

}  // namespace
}  // namespace fxx::softLight_test
