#pragma once
// How Super LED's UI definition (superLED.cpp) reads a stored value of a given kind: a value of
// another kind reads as 0 (false).
#include <cstdint>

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
inline std::int32_t readInt(Value const& v) { return isNumber(v) ? v.toInt() : 0; }
inline bool readBool(Value const& v) { return v.type() == Value::kType_Bool ? v.toBool() : isNumber(v) && v.toInt() != 0; }

}  // namespace
}  // namespace fxx::superled
