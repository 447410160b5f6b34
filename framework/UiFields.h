#pragma once
// An operator's own rows named, read and written by its Params fields where its UI rules
// (framework/UiRules.h) need them, through the operator's declaration table, so each identifier
// exists once, in the table, and a renamed field fails to compile in every rule:
//
//     using F = kit::Fields<GrainOperator>;
//     static kit::UiRules const ui{{F::id(&Params::green), {F::id(&Params::mono)},
//                                   [](UiDefinition::UpdateContext const& c) { return !F::get(c, &Params::mono); }}};
//
// A field is found as the row whose written value changes when the field does (the probe of
// kit::Typed<T>::ids), so Op is the operator class (its kDecl and kName), complete where the rule
// is made: inside its uiDef() or after the class. A row the Params do not carry (a button, a
// child's row shown under a scope) stays a named constant of the file.
#include <string>

#include "framework/Child.h"
#include "framework/UiDefinition.h"

namespace fxx::kit {

template <class Op>
struct Fields {
    using Params = typename Op::Params;

    // The identifier the table declares the field as: `&Params::mono`, or a part's field
    // `(&Params::glow, &Glow::radius)`.
    template <class M>
    static ID id(M Params::*field) {
        return row([field](Params& p) { p.*field = detail::perturbed(p.*field); }).id;
    }
    template <class G, class M>
    static ID id(G Params::*part, M G::*field) {
        return row([part, field](Params& p) { (p.*part).*field = detail::perturbed((p.*part).*field); }).id;
    }

    // The field as the table reads the context's value. A value the row cannot read (a menu
    // position outside its menu) reads as the row's default: a rule never throws at the host.
    template <class M>
    static M get(UiDefinition::UpdateContext const& ctx, M Params::*field) {
        return read(ctx, row([field](Params& p) { p.*field = detail::perturbed(p.*field); })).*field;
    }
    template <class G, class M>
    static M get(UiDefinition::UpdateContext const& ctx, G Params::*part, M G::*field) {
        auto const& r = row([part, field](Params& p) { (p.*part).*field = detail::perturbed((p.*part).*field); });
        return (read(ctx, r).*part).*field;
    }

    // Sets the field's row to `value`, written as a pass of the operator would write it.
    template <class M>
    static void set(UiDefinition::ChangeContext const& ctx, M Params::*field, M const& value) {
        auto const& r = row([field](Params& p) { p.*field = detail::perturbed(p.*field); });
        Params p{};
        p.*field = value;
        ctx.setValue(r.id, r.write(p));
    }

private:
    // The one row of the table whose written value `change` changes.
    template <class Change>
    static Row<Params> const& row(Change const& change) {
        Params changed{};
        change(changed);
        Params const blank{};
        Row<Params> const* found = nullptr;
        for (Row<Params> const& r : Op::kDecl.rows()) {
            if (!r.write || detail::sameValue(r.write(blank), r.write(changed))) continue;
            if (found) fail(Op::kName, std::string("writes a field its UI rule names as more than one parameter"));
            found = &r;
        }
        if (!found) fail(Op::kName, std::string("declares no parameter for a field its UI rule names"));
        return *found;
    }
    static Params read(UiDefinition::UpdateContext const& ctx, Row<Params> const& r) {
        Params p{};
        try {
            r.read(p, detail::orDefault(ctx.getValue(r.id), r.def), r.def, r.id.c_str());
        } catch (Exception const&) {
            r.read(p, r.def.defaultValue, r.def, r.id.c_str());
        }
        return p;
    }
};

}  // namespace fxx::kit
