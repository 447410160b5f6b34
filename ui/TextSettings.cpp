#include "ui/TextSettings.h"

#include <locale>
#include <map>
#include <sstream>

namespace fxx {

namespace {

using Names = std::map<std::int32_t, char const*>;

Names const kUnitNames{{TextSettings::ABSOLUTE, "ABSOLUTE"}, {TextSettings::RELATIVE, "RELATIVE"}};
Names const kAlignmentNames{{TextSettings::LEFT, "LEFT"}, {TextSettings::CENTER, "CENTER"}, {TextSettings::RIGHT, "RIGHT"}};
Names const kSizeModeNames{{TextSettings::AUTO, "AUTO"}, {TextSettings::MANUAL, "MANUAL"}};

void writeColor(std::ostream& os, TextSettings::Color const& c) {
    os << "{" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << "}";
}

}  // namespace

std::string TextSettings::toString(std::string const& separator) const {
    // Looked up before anything is written, so a bad value leaves no partial text behind.
    char const* unitName = kUnitNames.at(units);
    char const* alignmentName = kAlignmentNames.at(alignment);
    char const* sizeModeName = kSizeModeNames.at(sizeMode);

    std::ostringstream os;
    // The key must not change with the process's locale.
    os.imbue(std::locale::classic());
    os << "width: " << width << separator << "height: " << height << separator << "cornerRadius: " << cornerRadius
       << separator << "fontSize: " << fontSize << separator;
    os << "position: {" << position.x << ", " << position.y << "}" << separator;
    os << "padding: {left: " << padding.left << separator << "right: " << padding.right << separator
       << "top: " << padding.top << separator << "bottom: " << padding.bottom << "}" << separator;
    os << "lineSpacing: " << lineSpacing << separator;
    os << "backgroundColor: ";
    writeColor(os, backgroundColor);
    os << separator;
    os << "units: " << unitName << separator << "alignment: " << alignmentName << separator
       << "sizeMode: " << sizeModeName << separator;
    os << "positionMode: {x: " << (positionMode.x != 0 ? "CENTER" : "MANUAL")
       << ", y: " << (positionMode.y != 0 ? "CENTER" : "MANUAL") << "}" << separator;
    os << "textColor: ";
    writeColor(os, textColor);
    return os.str();
}

}  // namespace fxx
