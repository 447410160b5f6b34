#pragma once
// What the add and screen blends ("blend", "colorBlend") share: how their hidden integer
// parameters read, and the screen of two values.
#include <algorithm>

#include "core/ParamDef.h"
#include "core/Value.h"
#include "framework/PixelRows.h"

namespace fxx::blending {

// A mode parameter: a number as it is, a text by its position among the names (-1 when it is
// none of them), any other kind of value 0; a mode outside the names is the first mode (0), so
// that every pixel of the output is written whatever a parent passes.
inline int modeOf(Value const& v, StringList const& names) {
    int const n = ParamHelper::getEnum(v, names);
    return n >= 0 && n < int(names.size()) ? n : 0;
}

// The hidden "channelMask" of the blends: an integer as it is, no value `absent`, any other kind
// of value 0.
inline unsigned maskOf(Value const& v, unsigned absent) {
    if (v.empty()) return absent;
    return v.type() == Value::kType_Int || v.type() == Value::kType_UInt ? v.toUInt() : 0u;
}

// max(max(f, b), f + b - f b): the screen of two values, never darker than either, and the larger
// of them where either is below 0 (kit::screenTerm).
inline float screen(float f, float b) { return std::max(std::max(f, b), kit::screenTerm(f, b)); }

}  // namespace fxx::blending
