#pragma once
// The blend modes of "matteBlend", for effects that build their own blend menus from them.
#include "core/Value.h"
#include "core/Geometry.h"
#include "core/Export.h"
#include "core/String.h"

namespace fxx::op_matteBlend {

// "Add", "Subtract", "Multiply", "Screen", "Difference", "Darken", "Lighten": a mode's number is
// its position, the value of the operator's "mode".
FXX_EXPORT StringList modeList();

}  // namespace fxx::op_matteBlend

namespace fxx::ops {

struct MatteBlend {
    static constexpr char kName[] = "matteBlend";
    // The positions of the "mode" menu (modeList); a value that names none of them blends as Add.
    enum class Mode : std::int32_t { Add, Subtract, Multiply, Screen, Difference, Darken, Lighten };
    struct Params {
        Value mode{std::int32_t(Mode::Screen)};  // a position or a mode's name
        float amount = 100;
    };
};

}  // namespace fxx::ops
