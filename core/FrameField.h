#pragma once
// Which rows of an interlaced frame a render covers. The operator framework's output contexts
// carry it (as Operator::OutputContext::Field), and the engines' interlacing takes it.
#include <cstdint>

namespace fxx {

enum FrameField : std::int32_t {
    kField_None = 0,   // no field information
    kField_Frame = 1,  // the whole frame
    kField_Even = 2,   // the field on the even rows
    kField_Odd = 3,    // the field on the odd rows
};

}  // namespace fxx
