// "lightLeaks": its declarations (generator scopes, check boxes above their groups, the defaults
// that differ for generator 1) and its UI definition (what a fresh instance greys out, how the
// check boxes and shapes switch their generator's parameters).
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "framework/Operator.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::lightLeaks_test {
namespace {

char const* const kShapeParams[] = {"viewShape", "shapeWidth", "shapeHeight", "fade"};

struct Declared {
    test::RecordingInitContext ctx;
    Declared() {
        boost::intrusive_ptr<Operator> op(Operator::create("lightLeaks"));
        if (!op || !op->init(ctx)) throw std::runtime_error("lightLeaks does not initialise");
    }
    test::RecordingInitContext::Parameter const& param(std::string const& id) const {
        auto const* p = ctx.parameter(ID(id));
        if (!p) throw std::runtime_error("not declared: " + id);
        return *p;
    }
};

TEST(LightLeaks, DeclaresFourScopedGenerators) {
    Declared const d;
    for (int n = 1; n <= 4; ++n) {
        std::string const g = "generator." + std::to_string(n);
        SCOPED_TRACE(g);
        auto const& enable = d.param(g + ".enable");
        EXPECT_EQ(enable.definition.label, String("Enable Generator " + std::to_string(n)));
        EXPECT_EQ(enable.definition.defaultValue.toBool(), n == 1);
        EXPECT_TRUE(enable.definition.flags & ParamDef::kFlag_ReportChanges);
        EXPECT_TRUE(enable.groups.empty());  // above its group, not inside
        auto const& shape = d.param(g + ".shape");
        ASSERT_EQ(shape.groups.size(), 1u);
        EXPECT_EQ(shape.groups[0], ID(g));
        EXPECT_TRUE(shape.definition.flags & ParamDef::kFlag_ReportChanges);
        EXPECT_EQ(shape.definition.items.size(), 3u);
        EXPECT_FALSE(d.param(g + ".fade").definition.flags & ParamDef::kFlag_ReportChanges);
        // The defaults that differ between generator 1 and the others.
        bool const first = n == 1;
        EXPECT_EQ(d.param(g + ".fade").definition.defaultValue.toDouble(), first ? 20 : 0);
        EXPECT_EQ(d.param(g + ".posY").definition.defaultValue.toDouble(), first ? -30 : 0);
        EXPECT_EQ(d.param(g + ".rotation").definition.defaultValue.toDouble(), first ? 332 : 0);
        EXPECT_EQ(d.param(g + ".threshold").definition.defaultValue.toDouble(), first ? 65 : 50);
        EXPECT_EQ(d.param(g + ".blur").definition.defaultValue.toDouble(), first ? 0 : 100);
        EXPECT_FLOAT_EQ(d.param(g + ".startColor").definition.defaultValue.toPixel().g, first ? 0.0784f : 0.25f);
        EXPECT_EQ(d.param(g + ".textureDetail").definition.defaultValue.toDouble(), first ? 23 : 0);
    }
    auto const group = std::find_if(d.ctx.groups.begin(), d.ctx.groups.end(), [](auto const& g) { return g.id == ID("generator.4"); });
    ASSERT_NE(group, d.ctx.groups.end());
    EXPECT_EQ(group->label, String("Generator 4"));
    auto const& mode = d.param("applyMode");
    ASSERT_EQ(mode.definition.items.size(), 24u);
    EXPECT_EQ(mode.definition.items[0], String("None"));
    EXPECT_EQ(mode.definition.defaultValue.toInt(), 5);
    EXPECT_EQ(mode.definition.items[5], String("Screen"));
}

// The values of a fresh instance: every declared default.
test::RecordingUiContext freshInstance(Declared const& d) {
    test::RecordingUiContext ui;
    for (auto const& p : d.ctx.parameters) ui.values[p.id] = p.definition.defaultValue;
    return ui;
}

TEST(LightLeaks, FreshInstanceGreysWhatHasNoEffect) {
    Declared const d;
    test::Harness h("lightLeaks");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext ctx = freshInstance(d);
    for (auto const& p : d.ctx.parameters) ui->update(p.id, ctx);
    for (auto const& p : d.ctx.parameters) {
        std::string const id = p.id.c_str();
        if (id.rfind("generator.", 0) != 0) {
            EXPECT_EQ(ctx.enabled.count(p.id), 0u) << id;  // the effect-wide ones are the base's
            continue;
        }
        std::string const suffix = p.id.lastSuffix().c_str();
        bool const first = id.rfind("generator.1.", 0) == 0;
        bool const shapeOnly = std::find(std::begin(kShapeParams), std::end(kShapeParams), suffix) != std::end(kShapeParams);
        bool const want = suffix == "enable" || (first && !shapeOnly);
        EXPECT_EQ(ctx.enabled.at(p.id), want) << id;
    }
}

TEST(LightLeaks, CheckBoxesAndShapesSwitchTheirGenerator) {
    Declared const d;
    test::Harness h("lightLeaks");
    UiDefinition const* ui = h.op().uiDef();
    test::RecordingUiContext ctx = freshInstance(d);

    // A change of a check box asks for its whole group; of a shape, for its four shape parameters.
    ui->changed(ID("generator.3.enable"), ctx);
    ui->changed(ID("generator.2.shape"), ctx);
    ui->changed(ID("blur"), ctx);
    EXPECT_EQ(ctx.transcript, (std::vector<std::string>{"update generator.3.*", "update generator.2.viewShape",
                                                        "update generator.2.shapeWidth", "update generator.2.shapeHeight",
                                                        "update generator.2.fade"}));

    // Generator 2 switched off with an ellipse: its shape parameters stay grey until it is on.
    ctx.values[ID("generator.2.shape")] = Value(std::int32_t(2));
    auto state = [&](char const* id) {
        ui->update(ID(id), ctx);
        return ctx.enabled.at(ID(id));
    };
    EXPECT_FALSE(state("generator.2.fade"));
    ctx.values[ID("generator.2.enable")] = Value(true);
    EXPECT_TRUE(state("generator.2.fade"));
    EXPECT_TRUE(state("generator.2.viewShape"));
    EXPECT_TRUE(state("generator.2.posX"));
    // A shape held as another kind of number counts by its whole part; "None" greys them again.
    ctx.values[ID("generator.2.shape")] = Value(1.7);
    EXPECT_TRUE(state("generator.2.shapeWidth"));
    ctx.values[ID("generator.2.shape")] = Value(0.4f);
    EXPECT_FALSE(state("generator.2.shapeWidth"));
    // Switching a check box off greys its group, never the check box itself; "*" switches nothing.
    ctx.values[ID("generator.1.enable")] = Value(false);
    EXPECT_FALSE(state("generator.1.textureDetail"));
    EXPECT_TRUE(state("generator.1.enable"));
    ctx.enabled.clear();
    ui->update(ID("generator.1.*"), ctx);
    EXPECT_TRUE(ctx.enabled.empty());
}

}  // namespace
}  // namespace fxx::lightLeaks_test

namespace fxx::lightLeaks_test {
namespace {

// The generators' own blur, the layer blur and the glow all reach beyond a tile; the flicker and
// the texture phase follow the time (0 here).
int const conformance = test::addConformance(
    {"lightLeaks",
     {{"defaults", {}},
      {"ellipseGlowHue",
       {{"generator.1.shape", Value(std::int32_t(2))},
        {"generator.1.blur", Value(20.0)},
        {"glowIntensity", Value(150.0)},
        {"glowThreshold", Value(10.0)},
        {"hue", Value(30.0)},
        {"saturation", Value(-40.0)},
        {"exposure", Value(100.0)}}},
      {"twoGeneratorsPreview",
       {{"generator.2.enable", Value(true)},
        {"generator.2.shape", Value(std::int32_t(1))},
        {"generator.2.viewShape", Value(true)},
        {"generator.3.enable", Value(true)},
        {"generator.3.shape", Value(std::int32_t(1))},
        {"generator.3.textureAspect", Value(90.0)},
        {"applyMode", Value(std::int32_t(13))},
        {"blurX", Value(0.0)}}},
      {"noGenerators", {{"generator.1.enable", Value(false)}, {"blur", Value(0.0)}}}},
     {{"input"}},
     2e-4,
     2e-4});

}  // namespace
}  // namespace fxx::lightLeaks_test
