#pragma once
// How Super LED reads a stored value of a given kind: a value of another kind reads as 0 (false, the
// origin, transparent black). Shared by the settings read for a render (LedSettings.cpp) and the
// UI definition (superLED.cpp).
#include <cstdint>

#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::superled {
namespace {

inline bool isNumber(Value const& v) {
    switch (v.type()) {
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Bool: return true;
    default: return false;
    }
}
inline float readFloat(Value const& v) { return isNumber(v) ? v.toFloat() : 0.0f; }
inline std::int32_t readInt(Value const& v) { return isNumber(v) ? v.toInt() : 0; }
inline bool readBool(Value const& v) { return v.type() == Value::kType_Bool ? v.toBool() : isNumber(v) && v.toInt() != 0; }
inline Point2D readPoint(Value const& v) {
    if (v.type() == Value::kType_Point) return v.toPoint();
    if (isNumber(v)) return Point2D{v.toFloat(), v.toFloat()};
    return Point2D{};
}
inline Pixel readPixel(Value const& v) { return v.type() == Value::kType_Pixel ? v.toPixel() : Pixel{}; }

}  // namespace
}  // namespace fxx::superled
