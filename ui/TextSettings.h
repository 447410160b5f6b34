#pragma once
// The layout settings of a text render: box, padding, spacing, colours, units and alignment.
// Lengths are fractions of the image (RELATIVE) or pixels (ABSOLUTE); the renderer turns them
// into pixels once, at the start of rendering. The text form is part of the text image cache key,
// so it is exact to the character.
#include <cstdint>
#include <string>

#include "core/String.h"
#include "framework/Operator.h"

namespace fxx {

struct TextSettings {
    enum Units : std::int32_t { ABSOLUTE = 0, RELATIVE = 1 };
    enum Alignment : std::int32_t { LEFT = 0, CENTER = 1, RIGHT = 2 };
    enum SizeMode : std::int32_t { AUTO = 0, MANUAL = 1 };
    // Per axis: 0 keeps the position, 1 centres the box on the image.
    enum PositionMode : std::int32_t { POSITION_MANUAL = 0, POSITION_CENTER = 1 };

    struct Padding {
        float left = 0, right = 0, top = 0, bottom = 0;
    };
    struct Vec2 {
        float x = 0, y = 0;
    };
    struct Modes {
        std::int32_t x = POSITION_CENTER, y = POSITION_CENTER;
    };
    struct Color {
        float r = 0, g = 0, b = 0, a = 0;
    };

    float width = 0.25f;   // against the image width
    float height = 0.25f;  // against the image height
    Vec2 position;         // top-left corner of the box
    Padding padding;       // left and right against the width, top and bottom against the height
    float lineSpacing = 1.0f;
    float cornerRadius = 0.0f;  // against the image width
    Color backgroundColor;      // the box is drawn only when its alpha is above 0
    std::int32_t units = RELATIVE;
    std::int32_t alignment = CENTER;
    std::int32_t sizeMode = AUTO;  // AUTO: the box is sized to the text
    Modes positionMode;
    float fontSize = 1.0f;  // pixels, a whole number
    Color textColor{0, 0, 0, 1};

    // "width: 0.25, height: 0.25, ..." with `separator` between items, numbers as a stream writes
    // a float. Throws std::out_of_range for a units, alignment or size-mode value outside its
    // names.
    std::string toString(std::string const& separator) const;
};

// The settings from the parameters of a text operator ("width", "height", "position",
// "padding.left" ... "positionModeY", "fontSize", "textColor", "textboxColor"), as a text operator
// or whoever drives one reads them: lengths in hundredths become fractions, the font size is cut
// to whole pixels, a point or one number gives the position. A choice is its item's position, -1
// for a text naming no item (which then has no text form), as the number stands otherwise.
TextSettings readTextSettings(Operator::InputContext const& in);

// The menu texts of the choices, in value order.
StringList const& textUnitItems();          // "Absolute", "Relative"
StringList const& textAlignmentItems();     // "Left", "Center", "Right"
StringList const& textSizeModeItems();      // "Auto", "Center" (the size given by width and height)
StringList const& textPositionModeItems();  // "Manual", "Center"

}  // namespace fxx
