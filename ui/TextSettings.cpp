/*
 * Reads text layout settings from an operator's parameters and writes them out as one string.
 * readTextSettings stores each menu choice as its position in the matching item list, and those
 * positions are the numbers used by the enums and by the name tables behind toString. List order,
 * enum values and table keys therefore have to change together. toString writes its fields in a
 * fixed order, and because that text serves as a cache key, a new field has to appear there as
 * well.
 */
#include "ui/TextSettings.h"

#include <cmath>
#include <initializer_list>
#include <locale>
#include <map>
#include <sstream>

namespace fxx {

namespace {

using Names = std::map<std::int32_t, char const*>;

// Read with at(), which throws for a key that is absent, so a new enumerator needs an entry here
// before toString can write it.
Names const kUnitNames{{TextSettings::ABSOLUTE, "ABSOLUTE"}, {TextSettings::RELATIVE, "RELATIVE"}};
Names const kAlignmentNames{{TextSettings::LEFT, "LEFT"}, {TextSettings::CENTER, "CENTER"}, {TextSettings::RIGHT, "RIGHT"}};
Names const kSizeModeNames{{TextSettings::AUTO, "AUTO"}, {TextSettings::MANUAL, "MANUAL"}};

void writeColor(std::ostream& os, TextSettings::Color const& c) {
    os << "{" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << "}";
}

StringList makeList(std::initializer_list<char const*> names) {
    StringList list;
    for (char const* name : names) list.push_back(String(name, -1, true));
    return list;
}

}  // namespace

StringList const& textUnitItems() {
    // A function-local static is built once, on the first call, so the returned reference stays
    // valid for later callers.
    static StringList const items = makeList({"Absolute", "Relative"});
    return items;
}

StringList const& textAlignmentItems() {
    static StringList const items = makeList({"Left", "Center", "Right"});
    return items;
}

StringList const& textSizeModeItems() {
    static StringList const items = makeList({"Auto", "Center"});
    return items;
}

StringList const& textPositionModeItems() {
    static StringList const items = makeList({"Manual", "Center"});
    return items;
}

TextSettings readTextSettings(Operator::InputContext const& in) {
    auto number = [&](char const* id) { return in.getParam(ID(id, -1, true)).toFloat(); };
    auto colour = [&](char const* id) {
        Pixel const p = in.getParam(ID(id, -1, true)).toPixel();
        return TextSettings::Color{p.r, p.g, p.b, p.a};
    };
    TextSettings s;
    // Hundredths become fractions: a parameter of 25 gives 0.25. The padding and the corner radius
    // are scaled the same way.
    s.width = number("width") * 0.01f;
    s.height = number("height") * 0.01f;
    // Unlike the lengths around it, the position is taken without the 0.01 factor. A plain number
    // v stands for the point (v, v).
    Value const position = in.getParam(ID("position"));
    if (position.type() == Value::kType_Point) {
        Point2D const p = position.toPoint();
        s.position = {p.x, p.y};
    } else {
        float const v = position.toFloat();
        s.position = {v, v};
    }
    s.padding.left = number("padding.left") * 0.01f;
    s.padding.right = number("padding.right") * 0.01f;
    s.padding.top = number("padding.top") * 0.01f;
    s.padding.bottom = number("padding.bottom") * 0.01f;
    // Line spacing is a factor, not a length in hundredths, so it is stored as read.
    s.lineSpacing = number("lineSpacing");
    s.cornerRadius = number("cornerRadius") * 0.01f;
    s.backgroundColor = colour("textboxColor");
    s.units = in.getEnum(ID("units"), textUnitItems());
    s.alignment = in.getEnum(ID("alignment"), textAlignmentItems());
    s.sizeMode = in.getEnum(ID("sizeMode"), textSizeModeItems());
    s.positionMode.x = in.getEnum(ID("positionModeX"), textPositionModeItems());
    s.positionMode.y = in.getEnum(ID("positionModeY"), textPositionModeItems());
    // Cut toward zero, so 12.9 gives 12 and both sizes produce the same text form.
    s.fontSize = std::trunc(number("fontSize"));
    s.textColor = colour("textColor");
    return s;
}

std::string TextSettings::toString(std::string const& separator) const {
    // Looked up before anything is written, so a bad value leaves no partial text behind.
    char const* unitName = kUnitNames.at(units);
    char const* alignmentName = kAlignmentNames.at(alignment);
    char const* sizeModeName = kSizeModeNames.at(sizeMode);

    // The stream keeps its default float format of six significant digits, so 0.25f is written as
    // 0.25 and 1.0f as 1.
    std::ostringstream os;
    // The key must not change with the process's locale.
    os.imbue(std::locale::classic());
    os << "width: " << width << separator << "height: " << height << separator << "cornerRadius: " << cornerRadius
       << separator << "fontSize: " << fontSize << separator;
    os << "position: {" << position.x << ", " << position.y << "}" << separator;
    // The separator also divides the four padding items inside the braces, while positions, modes
    // and colours have a fixed comma and space.
    os << "padding: {left: " << padding.left << separator << "right: " << padding.right << separator
       << "top: " << padding.top << separator << "bottom: " << padding.bottom << "}" << separator;
    os << "lineSpacing: " << lineSpacing << separator;
    os << "backgroundColor: ";
    writeColor(os, backgroundColor);
    os << separator;
    os << "units: " << unitName << separator << "alignment: " << alignmentName << separator
       << "sizeMode: " << sizeModeName << separator;
    // Tested against 0 rather than looked up, so any nonzero mode is written as CENTER and this
    // item cannot throw.
    os << "positionMode: {x: " << (positionMode.x != 0 ? "CENTER" : "MANUAL")
       << ", y: " << (positionMode.y != 0 ? "CENTER" : "MANUAL") << "}" << separator;
    os << "textColor: ";
    writeColor(os, textColor);
    return os.str();
}

}  // namespace fxx
