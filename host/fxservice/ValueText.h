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
// ("number", "choice", "data" ...), its default as --set takes it, and its range (a menu's items
// joined by '|', or "lo .. hi" for the limits a value must keep; empty without one).
char const* kindName(std::int32_t type);
std::string defaultText(fxx::ParamDef const& definition);
std::string rangeText(fxx::ParamDef const& definition);

// The value a text stands for, by the parameter's kind (numbers within the parameter's limits, a
// choice by item or index, a colour as "r,g,b" or "#rrggbb", a point or a size as "x,y", a data
// value by its own reader); nothing otherwise, with what is expected in `expected`. `keepLimits`
// false takes numbers beyond the declared limits too (values the host already held).
std::optional<fxx::Value> parseValue(fxx::ParamDef const& definition, std::string const& text, std::string& expected,
                                     bool keepLimits = true);

}  // namespace fxservice
