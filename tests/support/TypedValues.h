#pragma once
// A block's values by its Params fields, through the block's own table (the public header's
// Params, as kit::Child and kit::Typed write them), for tests that set or read parameters: a
// harness's values, a UI context's table. A renamed parameter then fails in the block's table
// alone, never silently in a test that spells it. Each call asks the registry for the block, so
// none runs before main (a case table made at static initialisation keeps its identifiers).
//
//     using V = test::TypedValues<ops::Grain>;
//     ctx.values = V::of({.mono = true});
//     ui->update(V::id(&V::Params::green), ctx);
//     EXPECT_EQ(V::read(ctx.values).red, 25.0f);
#include <string>

#include "framework/Child.h"
#include "framework/OpAdapter.h"

namespace fxx::test {

template <class T>
struct TypedValues {
    using Params = typename T::Params;

    // Every field of `p` as the block's table writes it.
    static ValueMap of(Params const& p) {
        boost::intrusive_ptr<Operator> const op(Operator::create(T::kName));
        ValueMap values;
        if (!op || !op->writeParams(&p, typeid(Params), values))
            kit::fail(T::kName, std::string("does not read the Params its header declares"));
        return values;
    }
    // What the block's table reads from `values` (a row they do not hold at its default; values of
    // other identifiers are not the block's and are passed over).
    static Params read(ValueMap const& values) {
        OpAdapter adapter;
        if (!adapter.init(ID(T::kName), static_cast<Host const*>(nullptr)))
            kit::fail(T::kName, std::string("is not registered"));
        ValueMap own;
        for (auto const& [id, value] : values)
            if (adapter.declares(id)) own.emplace(id, value);
        OpAdapter::ExecContext const ec(adapter, nullptr, own);
        Params p{};
        if (!adapter.op()->readParams(&p, typeid(Params), ec))
            kit::fail(T::kName, std::string("does not read the Params its header declares"));
        return p;
    }
    // Sets every field of `p` on a harness (test::Harness, or any driver with param(id, value)).
    template <class H>
    static void set(H& h, Params const& p) {
        for (auto const& [id, value] : of(p)) h.param(id.c_str(), value);
    }

    // The identifier the block's table writes a field as: `&Params::mono`, or a part's field
    // `(&Params::glow, &Glow::radius)`.
    template <class M>
    static ID id(M Params::*field) {
        return kit::Typed<T>::id(field);
    }
    template <class G, class M>
    static ID id(G Params::*part, M G::*field) {
        Params p{};
        (p.*part).*field = kit::detail::perturbed((p.*part).*field);
        ValueMap const written = kit::Typed<T>::changes(Params{}, p);
        if (written.size() != 1) kit::fail(T::kName, std::string("does not write the field as one parameter"));
        return written.begin()->first;
    }
};

}  // namespace fxx::test
