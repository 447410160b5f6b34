#pragma once
// Conversions between the effects' values and what the host's parameter interfaces take, shared by
// the parameter contexts and the tracker bridge.
#include <cstddef>

#include "core/String.h"
#include "core/Value.h"
#include "platform/foundation/Object.h"

namespace FxxPlug4 {

// A parameter value as a point: numbers give (v, v), a point itself, anything else (0, 0).
inline fxx::Point2D pointOf(fxx::Value const& v) {
    switch (v.type()) {
    case fxx::Value::kType_Float:
    case fxx::Value::kType_Double:
    case fxx::Value::kType_Int: return fxx::Point2D{v.toFloat(), v.toFloat()};
    default: return v.toPoint();
    }
}

// A custom parameter's text as the data the host stores (empty text, empty data).
inline fxx::platform::Object textData(fxx::String const& text) {
    if (text.length() == 0) return fxx::platform::Object::data(fxx::platform::Bytes{});
    return fxx::platform::Object::data(text.c_str(), std::size_t(text.length()));
}

}  // namespace FxxPlug4
