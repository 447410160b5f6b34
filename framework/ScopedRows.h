#pragma once
// Declaration rows for operators that repeat one set of settings per colour, hue or pin
// ("red.amount", "green.amount", ..., "pin0.enable", ...): each row reads into one field of one
// entry of an array in the Params, so a table of six scopes is written as a loop instead of
// thirty-six fields.
#include <array>
#include <cstddef>
#include <string>

#include "framework/Kit.h"

namespace fxx::kit {

template <class P, class S, std::size_t N, class T>
Row<P> scoped(std::string const& scope, char const* id, ParamDef def, std::array<S, N> P::*list,
                std::size_t index, T S::*field) {
    std::string const full = scope + "." + id;
    Row<P> row(param(full.c_str(), std::move(def)));
    row.read = [=](P& p, Value const& v, ParamDef const& d, char const* name) {
        (p.*list)[index].*field = detail::read<T>(v, d, name);
    };
    row.write = [=](P const& p) { return detail::write<T>((p.*list)[index].*field); };
    return row;
}

}  // namespace fxx::kit
