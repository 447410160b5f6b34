#pragma once
// Typed children: a parent owns a building block as kit::Child<T>, where T is the block's small
// public header (its identifier kName and its Params struct, no kit includes):
//
//     #include "ops/filter/blur.h"
//     kit::Child<ops::Blur> blur_;
//     bool init(InitContext& ctx) override { blur_.init(ctx); ... }
//     Box reads = blur_(in, {.size = p.blur}).reads(out, roi);
//     blur_(in, {.size = p.blur}).input(darks).run(ctx);
//
// The Params are written through the child's own declaration table (Operator::writeParams), so each
// identifier exists once, in the child, and a renamed field fails to compile in every parent. A pass
// sets every field of the Params: the fields a designated initialiser leaves out take their default
// member values, which the child checks equal its declared defaults the first time it is written.
// Parameters the parent forwards to the user (configured on adapter() before init, the escape hatch
// for a child shown under a scope) keep the user's values: the pass leaves them to the parent's
// context.
#include <optional>
#include <typeinfo>
#include <utility>

#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "image/Image.h"

namespace fxx::kit {

namespace detail {
// The parent's context under a child's scope, made before the execution context that reads it.
struct ScopeHolder {
    std::optional<Operator::ScopedInputContextDelegate> scope;
};
}  // namespace detail

// One pass of a child: its execution context, with short forms for its usual ports ("input",
// "output"). Built on the stack over the parent's input context; holds references to its pictures.
class Pass : private detail::ScopeHolder, public OpAdapter::ExecContext {
public:
    Pass(OpAdapter const& adapter, Operator::InputContext const* parent, ValueMap const& values)
        : ExecContext(adapter, parent, values) {}
    // Over the parent's context under `scope` (a child whose parameters the user sets as "scope.*").
    Pass(OpAdapter const& adapter, ID const& scope, Operator::InputContext const& parent, ValueMap const& values)
        : ScopeHolder{std::make_optional<Operator::ScopedInputContextDelegate>(scope, parent)},
          ExecContext(adapter, &*this->scope, values) {}

    Pass& input(boost::intrusive_ptr<Image> const& image) { return input(kInputId, image); }
    Pass& input(ID const& id, boost::intrusive_ptr<Image> const& image) {
        setInput(id, image);
        return *this;
    }
    // The input handed over for the child's one run: the parent keeps no reference and reads it no
    // more, so a child that writes over its source (kit::Filter's inPlace hook) may write over this
    // picture when nothing else holds it (OpAdapter::ExecContext::handOver).
    Pass& handOver(boost::intrusive_ptr<Image> image) {
        ExecContext::handOver(kInputId, std::move(image));
        return *this;
    }
    Pass& param(ID const& id, Value const& value) {
        setParam(id, value);
        return *this;
    }
    // Sets each of `values` (a grandchild's Params under its scope: Typed<T>::under).
    Pass& params(ValueMap const& values) {
        for (auto const& [id, value] : values) setParam(id, value);
        return *this;
    }
    // What the child reads of its input "input" (or `id`) for the parent's request over `roi`.
    Box reads(Operator::OutputContext const& out, Box const& roi) const { return reads(kInputId, out, roi); }
    Box reads(ID const& id, Operator::OutputContext const& out, Box const& roi) const {
        return computeROI(id, childRequest(out, roi));
    }
    // Evaluates the child's "output" (or `output`) into ctx; false when it gives no picture.
    bool run(Operator::EvalContext& ctx) const { return evalOp(kOutputId, ctx); }
    bool run(ID const& output, Operator::EvalContext& ctx) const { return evalOp(output, ctx); }
    // The child's "output" over `box` with the parent's output description (null when none).
    boost::intrusive_ptr<Image> render(Operator::EvalContext const& ctx, Box const& box) const {
        Operator::EvalContext c = childEval(ctx, box);
        evalOp(kOutputId, c);
        return c.image;
    }
};

// `values` as "scope.<id>": a grandchild's values (Typed<T>::changes, Typed<T>::defaults) given to
// the child that shows it under `scope`.
inline ValueMap under(char const* scope, ValueMap const& values) {
    ValueMap scoped;
    for (auto const& [id, value] : values) scoped.emplace(ID(ID(scope), id), value);
    return scoped;
}
// One identifier as "scope.<id>": a grandchild's row named by its field, given a definition of the
// parent's (`param(kit::under("vignette", Typed<ops::Vignette>::id(&P::blur)), def)`).
inline ID under(char const* scope, ID const& id) { return ID(ID(scope), id); }

namespace detail {
template <class>
inline constexpr bool kNotAField = false;
// A value of the field's type that differs from `v` (the probe by which Typed<T>::ids finds the
// identifiers a field is written as).
template <class M>
M perturbed(M const& v) {
    if constexpr (kIsOptional<M>)
        return v ? M() : M(typename M::value_type{});
    else if constexpr (std::is_same_v<M, Value>)
        return v.empty() ? Value(std::int32_t(1)) : Value();
    else if constexpr (std::is_same_v<M, ID>)
        return v.length() > 0 ? ID() : ID("x");
    else if constexpr (std::is_same_v<M, bool>)
        return !v;
    else if constexpr (std::is_enum_v<M>)
        return M(std::underlying_type_t<M>(v) == 0 ? 1 : 0);
    else if constexpr (std::is_arithmetic_v<M>)
        return v == M(0) ? M(1) : M(0);
    else if constexpr (std::is_same_v<M, String>)
        return v.length() > 0 ? String() : String("x");
    else if constexpr (requires(M w) { w.r = w.g; w.a = w.b; }) {
        M w = v;
        w.r = perturbed(v.r);
        return w;
    } else if constexpr (requires(M w) { w.x = w.y; }) {
        M w = v;
        w.x = perturbed(v.x);
        return w;
    } else {
        static_assert(kNotAField<M>,
                      "Typed<T>::ids names fields of numbers, flags, menus, texts, points, colours, values and optionals");
    }
}
}  // namespace detail

// Typed reads and writes over an adapter that a family base owns and runs itself (a dissolve
// member's child): what kit::Child does for the adapter it holds.
template <class T>
struct Typed {
    using Params = typename T::Params;

    // What the child reads over `in` by its own table: the user's values for the parameters it
    // forwards, its inside values for the rest (the start of a pass that changes some of them).
    static Params read(OpAdapter const& adapter, Operator::InputContext const& in) {
        Params p{};
        OpAdapter::ExecContext const ec(adapter, in);
        if (!adapter.op() || !adapter.op()->readParams(&p, typeid(Params), ec))
            fail(T::kName, std::string("does not read the Params its header declares"));
        return p;
    }
    // The values of the fields in which `p` differs from `from`, written by `op`'s table (null: a
    // probe of T::kName, for a parent configuring before the child exists).
    static ValueMap changes(Params const& from, Params const& p, Operator const* op = nullptr) {
        boost::intrusive_ptr<Operator> probe;
        if (!op) {
            probe.reset(Operator::create(T::kName));
            op = probe.get();
        }
        ValueMap before, after;
        if (!op || !op->writeParams(&from, typeid(Params), before) || !op->writeParams(&p, typeid(Params), after))
            fail(T::kName, std::string("does not read the Params its header declares"));
        for (auto it = after.begin(); it != after.end();) {
            auto const was = before.find(it->first);
            it = was != before.end() && detail::sameValue(was->second, it->second) ? after.erase(it) : std::next(it);
        }
        return after;
    }
    // What T reads over `in` where it is the grandchild that the child on `adapter` shows under
    // `scope` (the child's "scope.*"): T's own table read through the child's context, so the
    // user's values for what the child forwards (a transition fading the grain of its grunge).
    static Params readThrough(OpAdapter const& adapter, Operator::InputContext const& in, char const* scope) {
        boost::intrusive_ptr<Operator> const probe(Operator::create(T::kName));
        Params p{};
        OpAdapter::ExecContext const ec(adapter, in);
        Operator::ScopedInputContextDelegate const scoped(ID(scope), ec);
        if (!probe || !probe->readParams(&p, typeid(Params), scoped))
            fail(T::kName, std::string("does not read the Params its header declares"));
        return p;
    }
    // The defaults a parent gives the child where `shown` differs from the child's declared defaults.
    static ValueMap defaults(Params const& shown) { return changes(Params{}, shown); }
    // The identifiers the child's own table writes these fields as, in the order given: what a
    // parent forwards or keeps inside (`adapter().params(...)`, `.ignore(...)`) named by the fields,
    // so a renamed parameter changes nothing in its parents.
    template <class... M>
    static StringList ids(M Params::*... fields) {
        boost::intrusive_ptr<Operator> const probe(Operator::create(T::kName));
        if (!probe) fail(T::kName, std::string("is not registered"));
        StringList found;
        auto add = [&](auto field) {
            Params p{};
            p.*field = detail::perturbed(p.*field);
            ValueMap const written = changes(Params{}, p, probe.get());
            if (written.empty()) fail(T::kName, std::string("writes no parameter for a field its parent names"));
            for (auto const& [id, value] : written) found.push_back(String(id.c_str()));
        };
        (add(fields), ...);
        return found;
    }
    // The one identifier a field is written as (a forwarded row given a definition of the parent's:
    // `adapter().param(Typed<T>::id(&Params::x), def)`).
    template <class M>
    static ID id(M Params::*field) {
        StringList const found = ids(field);
        if (found.size() != 1) fail(T::kName, std::string("writes a field its parent names as more than one parameter"));
        return ID(found.front().c_str());
    }
    // Every field of `p` as "scope.<id>": a grandchild that a child forwards under `scope`, set
    // through the child's pass by the grandchild's own table.
    static ValueMap under(char const* scope, Params const& p) {
        boost::intrusive_ptr<Operator> const probe(Operator::create(T::kName));
        ValueMap values;
        if (!probe || !probe->writeParams(&p, typeid(Params), values))
            fail(T::kName, std::string("does not read the Params its header declares"));
        return kit::under(scope, values);
    }
};

// Several lists of identifiers as one, in order: a child's own rows named by its fields and those
// it shows of its grandchild named by the grandchild's (`ignore(kit::joined({Typed<A>::ids(...),
// Typed<B>::ids(...)}))`).
inline StringList joined(std::initializer_list<StringList> lists) {
    StringList all;
    for (StringList const& l : lists) all.insert(all.end(), l.begin(), l.end());
    return all;
}

template <class T>
class Child {
public:
    using Params = typename T::Params;

    // A child inside the parent: the user sees none of its parameters.
    Child() = default;
    // A child whose forwarded parameters the user sees under "scope." (with its groups when
    // `childGroups`): declared through a scoped init context, read through a scoped input context.
    explicit Child(char const* scope, bool childGroups = false) : scope_(scope), childGroups_(childGroups) {}

    // Creates the child T::kName, nothing forwarded unless adapter() was configured first. False when
    // no operator of that name is registered; a registered one that does not read T::Params, or
    // whose Params defaults differ from its declarations, throws.
    bool init(Operator::InitContext& parent) {
        if (scope_.empty()) return check(adapter_.init(ID(T::kName), parent));
        Operator::ScopedInitContextDelegate scoped(scope_, parent, childGroups_);
        return check(adapter_.init(ID(T::kName), scoped));
    }
    bool init(Host const* host) { return check(adapter_.init(ID(T::kName), host)); }
    // Forwards the parameters `ids` to the parent, shown with the child's defaults (a corrector's
    // basic correction: colorcorrect::baseParams()).
    bool forwardOnly(Operator::InitContext& parent, StringList const& ids) {
        adapter_.params(ids);
        return init(parent);
    }
    // The same, shown with the defaults `shown` holds where they differ from the child's (a glow
    // shown as its blend, brightness and blur, at the parent's defaults).
    bool forwardOnly(Operator::InitContext& parent, StringList const& ids, Params const& shown) {
        adapter_.params(ids).defaults(Typed<T>::defaults(shown));
        return init(parent);
    }
    // Forwards every parameter to the parent, shown with the defaults `shown` holds.
    bool forward(Operator::InitContext& parent, Params const& shown = {}) {
        boost::intrusive_ptr<Operator> const probe(Operator::create(T::kName));
        ValueMap defaults;
        if (probe) probe->writeParams(&shown, typeid(Params), defaults);
        adapter_.params().defaults(defaults);
        return init(parent);
    }

    // The identifiers the child's table writes these fields as (Typed<T>::ids).
    template <class... M>
    static StringList ids(M Params::*... fields) {
        return Typed<T>::ids(fields...);
    }
    template <class M>
    static ID id(M Params::*field) {
        return Typed<T>::id(field);
    }

    // A pass of the child over the parent's input context with these Params.
    Pass operator()(Operator::InputContext const& in, Params const& p = {}) const {
        if (!scope_.empty()) return Pass(adapter_, scope_, in, values(p));
        return Pass(adapter_, &in, values(p));
    }
    // A pass without a parent context (nothing forwarded reaches it).
    Pass operator()(Params const& p = {}) const { return Pass(adapter_, nullptr, values(p)); }

    // What the child reads over the parent's context `in` (under its scope): the user's values for
    // the fields it forwards, the inside values for the rest.
    Params read(Operator::InputContext const& in) const {
        if (scope_.empty()) return Typed<T>::read(adapter_, in);
        Operator::ScopedInputContextDelegate const scoped(scope_, in);
        return Typed<T>::read(adapter_, scoped);
    }
    // A pass that sets only the fields in which `p` differs from read(in), forwarded ones included,
    // and leaves the others to the user and the inside values: the user's values with some of them
    // changed (a transition scaling the user's blur by its peak).
    Pass changed(Operator::InputContext const& in, Params const& p) const { return changed(in, p, ValueMap{}); }
    // The same, also setting `more` (a grandchild's values the child shows, kit::under).
    Pass changed(Operator::InputContext const& in, Params const& p, ValueMap const& more) const {
        ValueMap v = Typed<T>::changes(read(in), p, adapter_.op().get());
        for (auto const& [id, value] : more) v[id] = value;
        if (!scope_.empty()) return Pass(adapter_, scope_, in, v);
        return Pass(adapter_, &in, v);
    }
    // What G, the grandchild the child shows under `scope` ("scope.*"), reads over `in`: G's own
    // table through the child's context (Typed<G>::readThrough), under the child's scope.
    template <class G>
    typename G::Params readThrough(Operator::InputContext const& in, char const* scope) const {
        if (scope_.empty()) return Typed<G>::readThrough(adapter_, in, scope);
        Operator::ScopedInputContextDelegate const scoped(scope_, in);
        return Typed<G>::readThrough(adapter_, scoped, scope);
    }

    // The adapter underneath, for configuring forwarded parameters before init.
    OpAdapter& adapter() { return adapter_; }
    OpAdapter const& adapter() const { return adapter_; }
    bool exists() const { return adapter_.op() != nullptr; }

private:
    bool check(bool created) const {
        if (created) {
            ValueMap unused;
            Params const blank{};
            if (!adapter_.op()->writeParams(&blank, typeid(Params), unused))
                fail(T::kName, std::string("does not read the Params its header declares"));
        }
        return created;
    }

    ValueMap values(Params const& p) const {
        ValueMap v;
        if (adapter_.op() && adapter_.op()->writeParams(&p, typeid(Params), v)) {
            // Left out: what the user sets (forwarded), and rows the child declares only for some
            // hosts when this host is not one of them.
            for (auto it = v.begin(); it != v.end();)
                it = adapter_.forwards(it->first) || !adapter_.declares(it->first) ? v.erase(it) : std::next(it);
        }
        return v;
    }

    OpAdapter adapter_;
    ID scope_;
    bool childGroups_ = false;
};

// Creates each typed child, nothing forwarded.
template <class... C>
void create(Operator::InitContext& ctx, C&... children) {
    (children.init(ctx), ...);
}

}  // namespace fxx::kit
