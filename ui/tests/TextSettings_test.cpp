#include "ui/TextSettings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace fxx {
namespace {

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
}  // namespace fxx
