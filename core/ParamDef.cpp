/*
 * Turns each kind of parameter into one common record and maps menu values back to item indexes.
 * The constructors with arguments all end in the private five-argument one, which stores default,
 * slider range and type and masks the flags. The named makers add what a plain value cannot
 * express, such as an angle, a percentage or linked halves, and the setters then edit the result
 * in place. ParamHelper works apart from these records, on values and item lists alone.
 */
#include "core/ParamDef.h"

#include <cstring>

namespace fxx {

namespace {

// The largest finite float, used as an open end for time ranges so that the range still holds real
// numbers rather than infinity.
constexpr float kFloatMax = 3.4028234663852886e+38f;

}  // namespace

ParamDef::ParamDef() : type(kType_None), flags(0) {}

// Hard limits and the old-project value stay empty here; only the setters or direct assignment
// fill them. The mask drops the top two bits, so 0xffffffff is stored as 0x3fffffff and fits the
// 30-bit field.
ParamDef::ParamDef(Type type, Value const& value, Value const& min, Value const& max, std::uint32_t flags)
    : defaultValue(value), sliderMin(min), sliderMax(max), type(type), flags(flags & kFlagMask) {}

// The flag is merged in, so a caller passing 0 still gets a parameter that is not animatable;
// integers and menus do the same.
ParamDef::ParamDef(bool value, std::uint32_t flags) : ParamDef(kType_Bool, Value(value), Value(), Value(), flags | kFlag_NotAnimatable) {}

ParamDef::ParamDef(float value, std::uint32_t flags) : ParamDef(kType_Float, Value(value), Value(), Value(), flags) {}

ParamDef::ParamDef(float value, float min, float max, std::uint32_t flags)
    : ParamDef(kType_Float, Value(value), Value(min), Value(max), flags) {}

ParamDef::ParamDef(double value, std::uint32_t flags) : ParamDef(kType_Float, Value(value), Value(), Value(), flags) {}

ParamDef::ParamDef(double value, double min, double max, std::uint32_t flags)
    : ParamDef(kType_Float, Value(value), Value(min), Value(max), flags) {}

ParamDef::ParamDef(std::int32_t value, std::uint32_t flags)
    : ParamDef(kType_Int, Value(value), Value(), Value(), flags | kFlag_NotAnimatable) {}

ParamDef::ParamDef(std::int32_t value, std::int32_t min, std::int32_t max, std::uint32_t flags)
    : ParamDef(kType_Int, Value(value), Value(min), Value(max), flags | kFlag_NotAnimatable) {}

// The default is passed on empty and set in the body, because it depends on the item count.
ParamDef::ParamDef(std::uint32_t index, StringList const& items, std::uint32_t flags)
    : ParamDef(kType_Enum, Value(), Value(), Value(), flags | kFlag_NotAnimatable) {
    this->items = items;
    // The index is compared as a signed number: at or above the count it becomes the last item,
    // and anything below 1 (negative included) becomes 0.
    auto i = static_cast<std::int32_t>(index);
    auto count = static_cast<std::int32_t>(items.size());
    // This step must come before the lower bound. With 3 items, index 5 becomes 2; with no items,
    // index 0 becomes -1 here and the next line brings it back to 0.
    if (i >= count) i = count - 1;
    if (i < 1) i = 0;
    defaultValue = Value(i);
}

ParamDef::ParamDef(Pixel const& value) : ParamDef(kType_Color, Value(value), Value(), Value(), 0) {}

ParamDef::ParamDef(Point2D const& value) : ParamDef(kType_Point, Value(value), Value(), Value(), 0) {}

// Three points make a pair, whereas a single point makes a kType_Point parameter with no slider
// range.
ParamDef::ParamDef(Point2D const& value, Point2D const& min, Point2D const& max, std::uint32_t flags)
    : ParamDef(kType_Pair, Value(value), Value(min), Value(max), flags) {}

ParamDef::ParamDef(Type type, Value const& value, std::uint32_t flags) : ParamDef(type, value, Value(), Value(), flags) {}

ParamDef ParamDef::angle(float value, std::uint32_t flags) {
    return ParamDef(kType_Angle, Value(value), Value(0.0f), Value(0.0f), flags);
}

// The value is held as a fraction: 0.5 is shown as 50, and the slider runs from 0 to 1. With no
// hard limits set, the slider range applies, so larger values need setLimits.
ParamDef ParamDef::percent(float value, std::uint32_t flags) {
    return ParamDef(kType_Float, Value(value), Value(0.0f), Value(1.0f), flags | kFlag_Percent);
}

ParamDef ParamDef::boolean(bool value, std::uint32_t flags) { return ParamDef(value, flags); }

ParamDef ParamDef::point(Point2D const& value, std::uint32_t flags) { return ParamDef(kType_Point, Value(value), flags); }

ParamDef ParamDef::color(Pixel const& value, std::uint32_t flags) { return ParamDef(kType_Color, Value(value), flags); }

// Converts first, so both colour makers store the same kind of pixel.
ParamDef ParamDef::color(Pixel32 const& value, std::uint32_t flags) { return color(value.toPixel(), flags); }

ParamDef ParamDef::input(ID const& input, std::uint32_t flags) {
    return ParamDef(kType_Input, Value(static_cast<String const&>(input)), flags);
}

// One number fills both halves: value 10 with range 0 to 100 gives (10, 10), (0, 0) and (100,
// 100). The added bits are 0x30 and mean this only for a pair, since path parameters use the same
// bits otherwise.
ParamDef ParamDef::gangedBlur(float value, float min, float max, std::uint32_t flags) {
    return ParamDef(Point2D{value, value}, Point2D{min, min}, Point2D{max, max}, flags | kFlag_Ganged | kFlag_GangedBlur);
}

ParamDef ParamDef::gangedScale(float value, float min, float max, std::uint32_t flags) {
    return ParamDef(Point2D{value, value}, Point2D{min, min}, Point2D{max, max}, flags | kFlag_Ganged | kFlag_GangedScale);
}

ParamDef ParamDef::gangedSize(float value, float min, float max, std::uint32_t flags) {
    return ParamDef(Point2D{value, value}, Point2D{min, min}, Point2D{max, max}, flags | kFlag_Ganged | kFlag_GangedSize);
}

ParamDef ParamDef::path(String const& root, String const& extensions, std::uint32_t flags) {
    ParamDef d(kType_Path, Value(String()), flags);
    // The order matters: pathRoot reads item 0 and pathExtensions reads item 1.
    d.items = StringList{root, extensions};
    return d;
}

ParamDef ParamDef::custom(boost::intrusive_ptr<CustomValueType> const& value, std::uint32_t flags) {
    return ParamDef(kType_Custom, Value(value), flags);
}

ParamDef ParamDef::button(String const& text, std::uint32_t flags) {
    ParamDef d(kType_Button, Value(), flags | kFlag_Button);
    // Button text and label share one field, so a later setLabel replaces the text.
    d.label = text;
    return d;
}

ParamDef ParamDef::matrix(std::uint32_t flags) { return ParamDef(kType_Matrix, Value(), flags); }

ParamDef ParamDef::surface(std::uint32_t flags) { return ParamDef(kType_Surface, Value(), flags); }

ParamDef ParamDef::time(double value) {
    return ParamDef(kType_Time, Value(value), Value(-kFloatMax), Value(kFloatMax), 0);
}

// Unlike a time, a duration has a slider range that starts at 0.
ParamDef ParamDef::duration(double value) {
    return ParamDef(kType_Duration, Value(value), Value(0.0f), Value(kFloatMax), 0);
}

ParamDef& ParamDef::setOldProjectValue(Value const& value) {
    oldProjectValue = value;
    return *this;
}

ParamDef& ParamDef::setLimits(Value const& min, Value const& max) {
    minimum = min;
    maximum = max;
    return *this;
}

// The size check covers definitions without items; the type is not checked, so a menu would return
// its first item.
String ParamDef::pathRoot() const { return items.size() > 0 ? items[0] : String(); }

String ParamDef::pathExtensions() const { return items.size() > 1 ? items[1] : String(); }

// ---------------------------------------------------------------------------------------------

std::int32_t ParamHelper::getEnum(Value const& value, StringList const& items) {
    switch (value.type()) {
    case Value::kType_Int:
    // Numbers pass through unchecked: 7 with three items still returns 7, so callers must test the
    // range before indexing.
    case Value::kType_UInt: return value.toInt();
    case Value::kType_String: {
        String text = value.toString();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // With duplicate items the first match wins.
            if (items[i] == text) return static_cast<std::int32_t>(i);
        }
        return -1;
    }
    default: return 0;
    }
}

std::int32_t ParamHelper::getEnum(Value const& value, char const* const* items, std::int32_t count) {
    switch (value.type()) {
    case Value::kType_Int:
    case Value::kType_UInt: return value.toInt();
    case Value::kType_String: {
        String text = value.toString();
        for (std::int32_t i = 0; i < count; ++i) {
            // Null entries are skipped but still count, so later items keep their array position.
            if (items[i] && text == items[i]) return i;
        }
        return 0;
    }
    default: return 0;
    }
}

StringList ParamHelper::scopedList(ID const& scope, StringList const& items) {
    if (scope.empty()) return items;
    StringList out;
    out.reserve(items.size());
    // Order and count are kept, so an index into the plain list is valid for the scoped one: scope
    // "a" and item "b" give "a.b" in the same place.
    for (String const& item : items) out.push_back(ID(scope, ID(item)));
    return out;
}

StringList ParamHelper::scopedList(ID const& scope, char const* const* items, std::int32_t count) {
    StringList list;
    for (std::int32_t i = 0; i < count; ++i) list.push_back(String(items[i]));
    return scopedList(scope, list);
}

}  // namespace fxx
