#pragma once
// The words of parameter values on the command line, apart from any effect: what --describe shows a
// parameter with and what --set reads a value from. Only the parameter's definition is used.
#include <cstdint>
#include <optional>
#include <string>

#include "core/Value.h"

namespace fxx {
class ParamDef;
}

namespace fxservice {

// The words a parameter is shown with (--describe, and the messages of setParameter): its kind
// ("number", "choice", "data" ...), a value as --set takes it back (the shortest text that reads as
// the same value at the precision the parameter holds it in), and its range (a menu's items joined
// by '|', or "lo .. hi" for the limits a value must keep; empty without one).
char const* kindName(std::int32_t type);
std::string valueText(fxx::ParamDef const& definition, fxx::Value const& value);
std::string rangeText(fxx::ParamDef const& definition);

// The value a text stands for, by the parameter's kind (numbers within the parameter's limits, a
// choice by item or index, a colour as "r,g,b" or "#rrggbb", a point or a size as "x,y", a data
// value by its own reader); nothing otherwise, with what is expected in `expected`. `keepLimits`
// false takes numbers beyond the declared limits too (values the host already held).
std::optional<fxx::Value> parseValue(fxx::ParamDef const& definition, std::string const& text, std::string& expected,
                                     bool keepLimits = true);

}  // namespace fxservice
