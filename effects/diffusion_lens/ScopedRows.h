#pragma once
// Declaration rows for effects that repeat one set of settings per colour or hue ("red.amount",
// "green.amount", ...): each row reads into one field of one entry of an array in the Params, so a
// table of six scopes is written as a loop instead of thirty-six fields.
#include <array>
#include <cstddef>
#include <string>

#include "framework/Kit.h"

namespace fxx::lensrows {

template <class P, class S, std::size_t N, class T>
kit::Row<P> scoped(std::string const& scope, char const* id, ParamDef def, std::array<S, N> P::*list,
                   std::size_t index, T S::*field) {
    std::string const full = scope + "." + id;
    kit::Row<P> row(kit::param(full.c_str(), std::move(def)));
    row.read = [=](P& p, Value const& v, ParamDef const& d, char const* name) {
        (p.*list)[index].*field = kit::detail::read<T>(v, d, name);
    };
    row.write = [=](P const& p) { return kit::detail::write<T>((p.*list)[index].*field); };
    return row;
}

}  // namespace fxx::lensrows
