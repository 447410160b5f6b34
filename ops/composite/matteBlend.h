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
    struct Params {
        Value mode;
        float amount = 100;
    };
};

}  // namespace fxx::ops
