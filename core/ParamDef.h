#pragma once
// The definition of one operator parameter: kind, label, default, slider range, hard limits, menu
// items and a flag word. The identifier is not part of it; it is given to addParameter.
// Definitions are plain values, copied and edited freely.
#include <cstdint>

#include "core/ID.h"
#include "core/String.h"
#include "core/Value.h"

namespace fxx {

class ParamDef {
public:
    enum Type : std::int32_t {
        kType_None = 0,
        kType_Float = 1,     // slider; float or double default
        kType_Angle = 2,     // degrees, float
        kType_Bool = 3,      // check box
        kType_Int = 4,       // slider
        kType_Enum = 5,      // pop-up menu over items; int default (the item index)
        kType_Color = 6,     // RGBA pixel
        kType_Point = 7,
        kType_Pair = 8,      // two linked numbers held as a point
        kType_String = 9,
        kType_Path = 10,     // items: root folder and allowed extensions
        kType_Unused = 11,
        kType_Custom = 12,   // a CustomValueType
        kType_Input = 13,    // string naming an input port
        kType_Button = 14,   // the label is the button text
        kType_Matrix = 15,   // empty default: the identity
        kType_Time = 16,
        kType_Duration = 17,
        kType_Surface = 18,
    };

    // Flag bits (the host layer reads most of them).
    static constexpr std::uint32_t kFlag_NotAnimatable = 0x1;
    static constexpr std::uint32_t kFlag_Hidden = 0x2;
    static constexpr std::uint32_t kFlag_ReportChanges = 0x4;  // changes reach the UI definition
    static constexpr std::uint32_t kFlag_Button = 0x8;
    static constexpr std::uint32_t kFlag_Ganged = 0x10;          // pair: linked halves
    static constexpr std::uint32_t kFlag_PathImage = 0x10;       // path: an image file
    static constexpr std::uint32_t kFlag_GangedBlur = 0x20;      // pair: blur amounts
    static constexpr std::uint32_t kFlag_PathAudio = 0x20;       // path: an audio file
    static constexpr std::uint32_t kFlag_GangedScale = 0x40;     // pair: scale factors
    static constexpr std::uint32_t kFlag_PathWatchFolder = 0x40; // path: a watch folder
    static constexpr std::uint32_t kFlag_GangedSize = 0x80;      // pair: width and height
    static constexpr std::uint32_t kFlag_Percent = 0x4000;       // shown multiplied by 100
    static constexpr std::uint32_t kFlag_Internal = 0x4000000;   // never shown nor forwarded
    static constexpr std::uint32_t kFlag_Placement = 0x2000000;  // point: places a picture (corner pins, positions)
    // Constructors keep only the bits of the 30-bit flag field.
    static constexpr std::uint32_t kFlagMask = 0x3fffffff;

    ParamDef();
    ParamDef(bool value, std::uint32_t flags = 0);
    ParamDef(float value, std::uint32_t flags = 0);
    ParamDef(float value, float min, float max, std::uint32_t flags = 0);
    ParamDef(double value, std::uint32_t flags = 0);
    ParamDef(double value, double min, double max, std::uint32_t flags = 0);
    ParamDef(std::int32_t value, std::uint32_t flags = 0);
    ParamDef(std::int32_t value, std::int32_t min, std::int32_t max, std::uint32_t flags = 0);
    // An enumeration; the default index is clamped to the items (0 for no items).
    ParamDef(std::uint32_t index, StringList const& items, std::uint32_t flags = 0);
    ParamDef(Pixel const& value);
    ParamDef(Point2D const& value);
    // A pair of linked numbers.
    ParamDef(Point2D const& value, Point2D const& min, Point2D const& max, std::uint32_t flags = 0);
    ParamDef(Type type, Value const& value, std::uint32_t flags = 0);

    static ParamDef angle(float value, std::uint32_t flags = 0);
    static ParamDef percent(float value, std::uint32_t flags = 0);
    static ParamDef boolean(bool value, std::uint32_t flags = 0);
    static ParamDef point(Point2D const& value, std::uint32_t flags = 0);
    static ParamDef color(Pixel const& value, std::uint32_t flags = 0);
    static ParamDef color(Pixel32 const& value, std::uint32_t flags = 0);
    static ParamDef input(ID const& input, std::uint32_t flags = 0);
    static ParamDef gangedBlur(float value, float min, float max, std::uint32_t flags = 0);
    static ParamDef gangedScale(float value, float min, float max, std::uint32_t flags = 0);
    static ParamDef gangedSize(float value, float min, float max, std::uint32_t flags = 0);
    static ParamDef path(String const& root, String const& extensions, std::uint32_t flags = 0);
    static ParamDef custom(boost::intrusive_ptr<CustomValueType> const& value, std::uint32_t flags = 0);
    static ParamDef button(String const& text, std::uint32_t flags = 0);
    static ParamDef matrix(std::uint32_t flags = 0);
    static ParamDef surface(std::uint32_t flags = 0);
    static ParamDef time(double value);
    static ParamDef duration(double value);

    // Chaining edits for declaration tables.
    ParamDef& setLabel(String const& text) {
        label = text;
        return *this;
    }
    // What a value means where the label and the kind do not say it (a unit, a range's sense, what
    // moves when the control moves): `--describe` shows it in its "unit or meaning" column.
    ParamDef& setHint(String const& text) {
        hint = text;
        return *this;
    }
    ParamDef& addFlags(std::uint32_t bits) {
        flags = (flags | bits) & kFlagMask;
        return *this;
    }

    // The value projects saved before this parameter existed are to assume.
    ParamDef& setOldProjectValue(Value const& value);
    // Hard limits beyond the slider range.
    ParamDef& setLimits(Value const& min, Value const& max);
    // For path definitions: the root folder and the extension list.
    String pathRoot() const;
    String pathExtensions() const;

    StringList items;
    String label;
    String hint;
    Value defaultValue;
    Value sliderMin;
    Value sliderMax;
    Value minimum;  // empty: the slider range
    Value maximum;
    Value oldProjectValue;
    Type type;
    std::uint32_t flags : 30;
    std::uint32_t reservedFlags : 2 = 0;

private:
    ParamDef(Type type, Value const& value, Value const& min, Value const& max, std::uint32_t flags);
};

// Maps enumeration values to item indexes and builds scoped item lists.
class ParamHelper {
public:
    // An integer value's number, a text value's item index (-1 when no item matches), else 0.
    static std::int32_t getEnum(Value const& value, StringList const& items);
    // As above, but 0 when no item matches.
    static std::int32_t getEnum(Value const& value, char const* const* items, std::int32_t count);
    // Every item joined to the scope with "."; an empty scope leaves the items unchanged.
    static StringList scopedList(ID const& scope, StringList const& items);
    static StringList scopedList(ID const& scope, char const* const* items, std::int32_t count);
};

}  // namespace fxx
