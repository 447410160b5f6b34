/*
 * Checks how text settings are read from operator parameters and how they are written out as one
 * line of text. An in-memory parameter table takes the operator's place, so readTextSettings sees
 * exactly the values a test puts there and empty ones for the rest. The text tests skip the
 * reader: they set the struct's fields directly and compare the whole string, so a change in field
 * order, number format or separator shows up.
 */
#include "ui/TextSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace fxx::TextSettings_test {
namespace {

// Parameter values as a parent sets them; nothing else.
class Values : public Operator::InputContext {
public:
    // Setting the same name again replaces its value, which lets the first test swap position from
    // a single number to a point. The returned reference allows chained calls.
    Values& set(char const* id, Value const& v) {
        values_[ID(id)] = v;
        return *this;
    }
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext&) const override {}
    // A name that was never set gives an empty Value, and the time is ignored.
    Value getParam(ID const& id, double = kCurrentTime) const override {
        auto const it = values_.find(id);
        return it == values_.end() ? Value() : it->second;
    }
    Box getDOD(ID const&, double = kCurrentTime) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }

private:
    std::map<ID, Value> values_;
};

TEST(TextSettings, ReadsHundredthsAndChoices) {
    Values in;
    in.set("width", Value(50.0)).set("padding.left", Value(std::int32_t(10))).set("position", Value(0.25f))
        .set("fontSize", Value(42.666668f)).set("units", Value("Absolute")).set("positionModeX", Value("Sideways"))
        .set("positionModeY", Value(std::int32_t(1))).set("cornerRadius", Value(3.0f))
        .set("textColor", Value(Pixel{1, 0.5f, 0.25f, 1}));
    TextSettings const s = readTextSettings(in);
    EXPECT_EQ(s.width, 0.5f);
    EXPECT_EQ(s.padding.left, 10 * 0.01f);
    EXPECT_EQ(s.position.x, 0.25f);
    EXPECT_EQ(s.position.y, 0.25f);
    // Unlike width and padding, the font size is not taken in hundredths; its fraction is dropped,
    // so 42.666668 gives 42 and not 43.
    EXPECT_EQ(s.fontSize, 42.0f);
    EXPECT_EQ(s.units, 0);
    EXPECT_EQ(s.positionMode.x, -1);  // no such item
    EXPECT_EQ(s.positionMode.y, 1);
    EXPECT_EQ(s.cornerRadius, 0.03f);
    EXPECT_EQ(s.textColor.g, 0.5f);
    // A point gives both coordinates.
    in.set("position", Value(Point2D{0.125f, -2.0f}));
    EXPECT_EQ(readTextSettings(in).position.y, -2.0f);
}

TEST(TextSettings, DefaultTextFormIsExact) {
    EXPECT_EQ(TextSettings().toString(", "),
              "width: 0.25, height: 0.25, cornerRadius: 0, fontSize: 1, position: {0, 0}, "
              "padding: {left: 0, right: 0, top: 0, bottom: 0}, lineSpacing: 1, backgroundColor: {0, 0, 0, 0}, "
              "units: RELATIVE, alignment: CENTER, sizeMode: AUTO, positionMode: {x: CENTER, y: CENTER}, "
              "textColor: {0, 0, 0, 1}");
}

TEST(TextSettings, SeparatorSitsBetweenItemsAndInsidePaddingOnly) {
    TextSettings s;
    s.width = 0.1f * 3;  // 0.3 in single precision: six significant digits
    // Seven digits are one too many for six significant ones, so 1234567 becomes 1.23457e+06.
    s.height = 1234567.0f;
    s.cornerRadius = 0.099999994f;
    s.fontSize = 64;
    s.position = {-0.5f, 2.0f};
    s.padding = {10, 20, 30, 40};
    s.lineSpacing = 1.25f;
    s.backgroundColor = {1, 0.5f, 0.25f, 0.125f};
    s.units = TextSettings::ABSOLUTE;
    s.alignment = TextSettings::RIGHT;
    s.sizeMode = TextSettings::MANUAL;
    s.positionMode = {0, -1};  // any non-zero mode is written as CENTER
    s.textColor = {1, 1, 1, 1};
    EXPECT_EQ(s.toString("|"),
              "width: 0.3|height: 1.23457e+06|cornerRadius: 0.1|fontSize: 64|position: {-0.5, 2}|"
              "padding: {left: 10|right: 20|top: 30|bottom: 40}|lineSpacing: 1.25|"
              "backgroundColor: {1, 0.5, 0.25, 0.125}|units: ABSOLUTE|alignment: RIGHT|sizeMode: MANUAL|"
              "positionMode: {x: MANUAL, y: CENTER}|textColor: {1, 1, 1, 1}");
}

TEST(TextSettings, ValuesOutsideTheirNamesHaveNoTextForm) {
    struct Bad {
        char const* field;
        void (*apply)(TextSettings&);
    };
    // Captureless lambdas convert to the plain function pointer in Bad. Each case starts from
    // fresh defaults, so only the changed field can cause the throw. positionMode is absent
    // because any non-zero value there is written as CENTER.
    for (Bad const& bad : {Bad{"units 2", [](TextSettings& s) { s.units = 2; }},
                           Bad{"units -1", [](TextSettings& s) { s.units = -1; }},
                           Bad{"alignment 3", [](TextSettings& s) { s.alignment = 3; }},
                           Bad{"sizeMode -1", [](TextSettings& s) { s.sizeMode = -1; }}}) {
        TextSettings s;
        bad.apply(s);
        EXPECT_THROW(s.toString(", "), std::out_of_range) << bad.field;
    }
}

}  // namespace
}  // namespace fxx::TextSettings_test
