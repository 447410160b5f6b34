// kit::Fields: a UI rule's rows named, read and set by the operator's Params fields through its own
// table (a part's field too); a value the table cannot read counts as the row's default; a field no
// row writes, or one written as two rows, is an error naming the operator. test::TypedValues: the
// same table from a block's public header, for tests.
#include "framework/UiFields.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/Filter.h"
#include "framework/UiRules.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::UiFields_test {
namespace {

// What a test sees of the probe: its name and Params.
struct Probe {
    static constexpr char kName[] = "uiFieldsProbe";
    enum class Shape { Round, Square, Star };
    struct Glow {
        float radius = 5;
        bool on = false;
    };
    struct Params {
        Shape shape = Shape::Round;
        Shape fallback = Shape::Square;  // read as Star outside its menu
        float amount = 50;
        Pixel tint{1, 1, 1, 1};
        Glow glow{};
        float twice = 0;  // written as two rows: no rule may name it
        float hidden = 0;  // no row reads it
    };
};

class ProbeOperator : public kit::Filter<ProbeOperator, Probe::Params> {
public:
    static constexpr auto& kName = Probe::kName;
    using Shape = Probe::Shape;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("shape", kit::menu(Shape::Round, {"Round", "Square", "Star"}), &Params::shape),
        kit::menuOr("other.shape", kit::menu(Shape::Square, {"Round", "Square", "Star"}), &Params::fallback, Shape::Star),
        kit::param("amount", ParamDef(50.0f, 0.0f, 100.0f), &Params::amount),
        kit::param("tint", ParamDef::color(Pixel{1, 1, 1, 1}), &Params::tint),
        kit::param("glow.radius", ParamDef(5.0f, 0.0f, 50.0f), &Params::glow, &Probe::Glow::radius),
        kit::param("glow.on", ParamDef::boolean(false), &Params::glow, &Probe::Glow::on),
        kit::param("twice.a", ParamDef(0.0f, 0.0f, 1.0f), &Params::twice),
        kit::param("twice.b", ParamDef(0.0f, 0.0f, 1.0f), &Params::twice),
        kit::param("button", ParamDef::boolean(false)),
    };
    void render(kit::Frame<Params> const&) const {}
};
kit::Registration<ProbeOperator> const registration("UI Fields Probe", caps::kEngines);

using F = kit::Fields<ProbeOperator>;
using P = Probe::Params;
using V = test::TypedValues<Probe>;

TEST(UiFields, NamesTheRowOfAFieldAndOfAPartsField) {
    EXPECT_EQ(F::id(&P::shape), ID("shape"));
    EXPECT_EQ(F::id(&P::fallback), ID("other.shape"));
    EXPECT_EQ(F::id(&P::tint), ID("tint"));
    EXPECT_EQ(F::id(&P::glow, &Probe::Glow::radius), ID("glow.radius"));
    EXPECT_EQ(F::id(&P::glow, &Probe::Glow::on), ID("glow.on"));
    // The tests' helper names them alike.
    EXPECT_EQ(V::id(&P::amount), ID("amount"));
    EXPECT_EQ(V::id(&P::glow, &Probe::Glow::on), ID("glow.on"));
}

TEST(UiFields, AFieldWithoutOneRowIsAnError) {
    for (auto name : {+[] { F::id(&P::twice); }, +[] { F::id(&P::hidden); }}) {
        try {
            name();
            ADD_FAILURE() << "no error";
        } catch (Exception const& e) {
            EXPECT_NE(std::string(e.what()).find("uiFieldsProbe"), std::string::npos) << e.what();
        }
    }
}

TEST(UiFields, ReadsAsTheTableReads) {
    struct Case {
        char const* what;
        ValueMap values;
        Probe::Shape shape, fallback;
        float radius;
    };
    Case const cases[] = {
        {"absent rows read as their defaults", {}, Probe::Shape::Round, Probe::Shape::Square, 5},
        {"in the menus", {{ID("shape"), Value(std::int32_t(2))}, {ID("other.shape"), Value(std::int32_t(0))}},
         Probe::Shape::Star, Probe::Shape::Round, 5},
        // outside the menu: a plain menu reads as its default (a rule never throws at the host), a
        // menu with a fallback as that fallback, as a render reads it
        {"outside the menus", {{ID("shape"), Value(std::int32_t(7))}, {ID("other.shape"), Value(std::int32_t(9))}},
         Probe::Shape::Round, Probe::Shape::Star, 5},
        {"a part's field", {{ID("glow.radius"), Value(12.5)}}, Probe::Shape::Round, Probe::Shape::Square, 12.5f},
    };
    for (Case const& c : cases) {
        test::RecordingUiContext ctx;
        ctx.values = c.values;
        EXPECT_EQ(F::get(ctx, &P::shape), c.shape) << c.what;
        EXPECT_EQ(F::get(ctx, &P::fallback), c.fallback) << c.what;
        EXPECT_EQ(F::get(ctx, &P::glow, &Probe::Glow::radius), c.radius) << c.what;
    }
}

TEST(UiFields, SetsAsAPassWrites) {
    test::RecordingUiContext ctx;
    F::set(ctx, &P::tint, Pixel{0.25f, 0.5f, 0.75f, 1});
    F::set(ctx, &P::shape, Probe::Shape::Star);
    ASSERT_EQ(ctx.values.size(), 2u);
    // What a pass of the block would write for the same Params, value for value.
    ValueMap const pass = V::of({.shape = Probe::Shape::Star, .tint = Pixel{0.25f, 0.5f, 0.75f, 1}});
    EXPECT_EQ(ctx.values[ID("tint")].toPixel(), pass.at(ID("tint")).toPixel());
    EXPECT_EQ(ctx.values[ID("shape")].type(), pass.at(ID("shape")).type());
    EXPECT_EQ(ctx.values[ID("shape")].toInt(), 2);
    EXPECT_EQ(V::read(ctx.values).shape, Probe::Shape::Star);
}

// A rule made of fields: the glow's radius counts while the glow is on.
TEST(UiFields, ARuleOfFields) {
    kit::UiRules const ui{{F::id(&P::glow, &Probe::Glow::radius), {F::id(&P::glow, &Probe::Glow::on)},
                           [](UiDefinition::UpdateContext const& c) { return F::get(c, &P::glow, &Probe::Glow::on); }}};
    for (bool on : {false, true}) {
        test::RecordingUiContext ctx;
        ctx.values = V::of({.glow = {.on = on}});
        ui.changed(ID("glow.on"), ctx);
        ui.update(ID("glow.radius"), ctx);
        EXPECT_EQ(ctx.transcript, (std::vector<std::string>{"update glow.radius",
                                                            std::string("setEnabled glow.radius ") + (on ? "1" : "0")}));
    }
}

// The tests' helper: every field written by the table, read back through it; values of other
// identifiers are passed over.
TEST(TypedValues, WritesEveryFieldAndReadsThemBack) {
    P const p{.shape = Probe::Shape::Square, .fallback = Probe::Shape::Round, .amount = 12, .tint = {0, 0.5f, 1, 1},
              .glow = {.radius = 9, .on = true}};
    ValueMap values = V::of(p);
    EXPECT_EQ(values.size(), 8u);  // every row with a field; the button has none
    values.emplace(ID("notOurs"), Value(3.0));
    P const back = V::read(values);
    EXPECT_EQ(back.shape, p.shape);
    EXPECT_EQ(back.fallback, p.fallback);
    EXPECT_EQ(back.amount, p.amount);
    EXPECT_EQ(back.tint, p.tint);
    EXPECT_EQ(back.glow.radius, p.glow.radius);
    EXPECT_EQ(back.glow.on, p.glow.on);
    EXPECT_EQ(V::read({}).amount, 50.0f);
}

}  // namespace
}  // namespace fxx::UiFields_test
