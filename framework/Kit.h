#pragma once
// The operator kit: one way to write an operator (see ops/README.md for the worked examples).
//
// An operator states its ports and parameters once, as a constant table (kit::Decl) whose
// parameter rows name the field of a plain Params struct they fill. The table declares the
// operator in init (both passes of the host's recording see exactly the same calls) and reads a
// Params snapshot once per render; --describe and the identifier tables see what init declares,
// so nothing is written twice.
//
//     struct Params { float amount = 0; Quality quality = Quality::Box; };
//     class GlowOperator : public kit::Op<GlowOperator, Params> {
//     public:
//         static constexpr char kName[] = "glow";
//         static inline kit::Decl<Params> const kDecl{
//             kit::input("input", "Input"), kit::output(),
//             kit::param("amount", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Amount"), &Params::amount),
//             kit::param("quality", kit::menu(Quality::Box, qualityItems()).setLabel("Quality"), &Params::quality),
//         };
//         ...
//     };
//     kit::Registration<GlowOperator> const registration("Glow", caps::kBlock);
//
// Menus are read into enum classes; a value outside the menu is an error naming the operator and
// the parameter, never a bare integer compared further down.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/Exception.h"
#include "framework/Operator.h"

namespace fxx::kit {

// An exception whose text starts with the operator's identifier ("blur: ...").
[[noreturn]] void fail(char const* op, std::string const& message);

// The prologue of an evaluation that an operator writes itself (its own eval on kit::Op, or a
// family base beside its effects); the family bases of framework/ make the same steps in theirs.
// The engine the evaluation runs on: without one the evaluation fails, naming `op` ("the
// evaluation context has no engine"), so every operator says it alike.
Engine& engineOf(char const* op, Operator::EvalContext const& ctx);
// The input "input" evaluated into ctx.image, then the engine: null when the input gives no
// picture (the evaluation then gives none: return false).
Engine* evalSource(char const* op, Operator::InputContext const& in, Operator::EvalContext& ctx);

// ---- reading values into fields ----

namespace detail {
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// A numeric value as it is, an empty one as the declared default; other kinds as Value reads them.
Value orDefault(Value const& v, ParamDef const& def);
float readFloat(Value const& v);
Point2D readPoint(Value const& v);  // a point, or one number for both axes
// The menu position of a value, checked against the items; throws "<param> ..." without the
// operator's name (the snapshot adds it).
int readMenu(Value const& v, ParamDef const& def, char const* param);
// The menu position of a value (a number as it is, a text by its name), or `fallback` for anything
// the items do not hold.
int menuIndexOr(Value const& v, StringList const& items, int fallback);

template <class T>
T read(Value const& v, ParamDef const& def, char const* param) {
    if constexpr (kIsOptional<T>) {
        if (v.empty()) return std::nullopt;
        return read<typename T::value_type>(v, def, param);
    } else if constexpr (std::is_enum_v<T>) {
        return T(readMenu(v, def, param));
    } else if constexpr (std::is_same_v<T, bool>) {
        return v.toBool();
    } else if constexpr (std::is_same_v<T, float>) {
        return readFloat(v);
    } else if constexpr (std::is_same_v<T, double>) {
        return v.toDouble();
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return v.toInt();
    } else if constexpr (std::is_same_v<T, Point2D>) {
        return readPoint(v);
    } else if constexpr (std::is_same_v<T, Pixel>) {
        return v.toPixel();
    } else if constexpr (std::is_same_v<T, Matrix>) {
        return v.toMatrix();
    } else if constexpr (std::is_same_v<T, String>) {
        return v.toString();
    } else if constexpr (std::is_same_v<T, ID>) {
        return ID(v.toString());
    } else {
        static_assert(std::is_same_v<T, Value>, "a Params field is a number, point, colour, text, menu or Value");
        return v;
    }
}

// The value a parameter gets from a field: what read() turns back into the field.
template <class T>
Value write(T const& field) {
    if constexpr (kIsOptional<T>) {
        return field ? write<typename T::value_type>(*field) : Value();
    } else if constexpr (std::is_enum_v<T>) {
        return Value(std::uint32_t(field));
    } else if constexpr (std::is_same_v<T, ID>) {
        return Value(String(field));
    } else {
        return Value(field);
    }
}

// Whether two values written by the same field writer are the same.
bool sameValue(Value const& a, Value const& b);
}  // namespace detail

// ---- table rows ----

enum class RowKind { Input, Output, Param, BeginGroup, EndGroup, SetValue, Children, Shown };

// A row that fits every table, whatever its Params: a port, a parameter nobody reads through the
// Params, a group bracket, a fixed value or the place of the operator's children.
struct AnyRow {
    RowKind kind = RowKind::Param;
    ID id;
    PortDef port{15u};
    ParamDef def;
    Value value;   // SetValue rows
    String label;  // groups
    Operator::InitContext::GroupMode mode = Operator::InitContext::kGroup_Open;
    // Parameter rows whose declaration depends on the host: the definition declared is
    // forHost(def, host); the Params are always read with `def` itself.
    ParamDef (*forHost)(ParamDef, Host const*) = nullptr;
    // Rows that only some hosts see (ports, groups, parameters, children): declared when
    // declaredFor(host) holds; a parameter row is read into the Params all the same.
    bool (*declaredFor)(Host const*) = nullptr;
};

// One row of a declaration table. The reader (parameter rows only, may be empty) stores the
// parameter's value into a Params struct.
template <class P>
struct Row : AnyRow {
    Row(AnyRow const& row) : AnyRow(row) {}
    std::function<void(P&, Value const&, ParamDef const&, char const*)> read;
    std::function<Value(P const&)> write;  // the field's value as the parameter's (typed children)
    // A std::optional field: empty, it writes nothing, so a parent's pass leaves the row to the
    // user's value, the fixed value or the declared default (a camera only some parents place).
    bool optional = false;
};

AnyRow input(char const* id, PortDef port);
// An RGBA input with that label.
AnyRow input(char const* id, char const* label);
AnyRow output(char const* id = "output", char const* label = "Output");
// An output of another kind (a one-channel matte: PortDef::alpha).
AnyRow output(char const* id, PortDef port);
// A parameter the operator declares but does not read through its Params (a parent or the host
// reads it, or the operator reads it at other times).
AnyRow param(char const* id, ParamDef def);
AnyRow group(char const* id, char const* label,
             Operator::InitContext::GroupMode mode = Operator::InitContext::kGroup_Open);
AnyRow endGroup();
AnyRow setValue(char const* id, Value value);
// Where the operator's children declare what they forward to it (kit::Op calls the leaf's
// initChildren there), for children whose parameters sit inside one of the table's groups. A table
// with several such places names them: kit::Op then calls initChildren(ctx, name).
AnyRow children(char const* name = "");

// The row with a declaration that depends on the host (menus that grow for some hosts, parameters
// hidden from others). `def` holds the widest form, the one every value is read with.
template <class R>
R perHost(R row, ParamDef (*forHost)(ParamDef, Host const*)) {
    row.forHost = forHost;
    return row;
}

// The row declared only for the hosts for which `when(host)` holds (a host that offers holdout
// mattes gets their ports and group).
template <class R>
R forHosts(R row, bool (*when)(Host const*)) {
    row.declaredFor = when;
    return row;
}

// A parameter read into `field` of the Params struct on every render. A std::optional field is a
// row that parents set only where they mean to (a camera, an input layer): the operator's reads
// fill it (a value for every declared row), and a pass of a typed child leaves an empty one unset.
template <class P, class T>
Row<P> param(char const* id, ParamDef def, T P::*field) {
    Row<P> row(param(id, std::move(def)));
    row.read = [field](P& p, Value const& v, ParamDef const& d, char const* name) {
        p.*field = detail::read<T>(v, d, name);
    };
    row.write = [field](P const& p) { return detail::write<T>(p.*field); };
    row.optional = detail::kIsOptional<T>;
    return row;
}

// A fixed value (a row the user never sees) that a parent may set instead through `field`, an
// optional enum of the operator's Params (the transform's order): left empty, the fixed value
// holds. The value is written as the integer of the enum, as the fixed one is.
template <class P, class E>
    requires std::is_enum_v<E>
Row<P> setValue(char const* id, E value, std::optional<E> P::*field) {
    Row<P> row(setValue(id, Value(std::int32_t(value))));
    row.read = [field](P& p, Value const& v, ParamDef const&, char const*) {
        p.*field = v.empty() ? std::nullopt : std::optional<E>(E(v.toInt()));
    };
    row.write = [field](P const& p) { return p.*field ? Value(std::int32_t(*(p.*field))) : Value(); };
    row.optional = true;
    return row;
}

// A parameter read into `field` of the member `part` of the Params struct: Params grouped by the
// stage that reads them (a glow's values, a transform's), each part a plain struct of its own.
template <class P, class G, class T>
Row<P> param(char const* id, ParamDef def, G P::*part, T G::*field) {
    Row<P> row(param(id, std::move(def)));
    row.read = [part, field](P& p, Value const& v, ParamDef const& d, char const* name) {
        (p.*part).*field = detail::read<T>(v, d, name);
    };
    row.write = [part, field](P const& p) { return detail::write<T>((p.*part).*field); };
    return row;
}

// A parameter that one of the operator's children declares and the operator shows (forwards) as
// its own under `id`: read into `field` like a parameter row, never declared by the table. Parents
// then set it through the operator's Params, so the identifier is written once, here, rather than
// in every parent that reaches through to the grandchild. `def` is the forwarded definition's
// default (and menu), which the Params default must equal.
template <class P, class T>
Row<P> shown(char const* id, ParamDef def, T P::*field) {
    Row<P> row = param(id, std::move(def), field);
    row.kind = RowKind::Shown;
    return row;
}

// A menu parameter's definition with an enum class default.
template <class E>
    requires std::is_enum_v<E>
ParamDef menu(E defaultValue, StringList const& items, std::uint32_t flags = 0) {
    return ParamDef(std::uint32_t(defaultValue), items, flags);
}

template <class E>
    requires std::is_enum_v<E>
ParamDef menu(E defaultValue, std::initializer_list<char const*> items, std::uint32_t flags = 0) {
    StringList list;
    for (char const* item : items) list.push_back(String(item));
    return ParamDef(std::uint32_t(defaultValue), list, flags);
}

// A menu row read into an enum by number or by name, `fallback` for anything the items do not
// hold: for operators that still render every value their menu may be given (a fit method outside
// the list aligns, a blend outside it screens).
template <class P, class E>
    requires std::is_enum_v<E>
Row<P> menuOr(char const* id, ParamDef def, E P::*field, E fallback) {
    Row<P> row(param(id, std::move(def)));
    row.read = [field, fallback](P& p, Value const& v, ParamDef const& d, char const*) {
        p.*field = E(detail::menuIndexOr(v, d.items, int(fallback)));
    };
    row.write = [field](P const& p) { return detail::write<E>(p.*field); };
    return row;
}

// Several rows that recur together (a blur size pair with its quality menu, a mix...), written
// once as a function returning a bundle and placed in any table.
template <class P>
using Bundle = std::vector<Row<P>>;

// ---- the table ----

template <class P>
class Decl {
public:
    // Each item is a row or a bundle of rows.
    struct Item {
        Item(Row<P> row) : rows{std::move(row)} {}
        Item(AnyRow const& row) : rows{Row<P>(row)} {}
        Item(Bundle<P> bundle) : rows(std::move(bundle)) {}
        std::vector<Row<P>> rows;
    };

    Decl(std::initializer_list<Item> items) {
        for (Item const& item : items)
            for (Row<P> const& row : item.rows) rows_.push_back(row);
    }

    // Declares every row in order; `children` runs at the kit::children() rows.
    void declare(Operator::InitContext& ctx, std::function<void(Operator::InitContext&)> const& children = {}) const {
        declare(ctx, [&](Operator::InitContext& c, ID const&) {
            if (children) children(c);
        });
    }
    // The same with the name of each kit::children() row.
    void declare(Operator::InitContext& ctx, std::function<void(Operator::InitContext&, ID const&)> const& children) const {
        for (Row<P> const& r : rows_) {
            if (r.declaredFor && !r.declaredFor(ctx.host())) continue;
            switch (r.kind) {
            case RowKind::Input: ctx.addInput(r.id, r.port); break;
            case RowKind::Output: ctx.addOutput(r.id, r.port); break;
            case RowKind::Param: ctx.addParameter(r.id, r.forHost ? r.forHost(r.def, ctx.host()) : r.def); break;
            case RowKind::BeginGroup: ctx.beginGroup(r.id, r.label, r.mode); break;
            case RowKind::EndGroup: ctx.endGroup(); break;
            case RowKind::SetValue: ctx.setValue(r.id, r.value); break;
            case RowKind::Children:
                if (children) children(ctx, r.id);
                break;
            case RowKind::Shown: break;  // the child declares it
            }
        }
    }

    // The Params of this render: every parameter row with a field, read at `time`. A value the
    // field cannot take (a menu position outside the menu) throws "<op>: <message>".
    P read(Operator::InputContext const& in, char const* op, double time = kCurrentTime) const {
        return readFrom([&](ID const& id) { return in.getParam(id, time); }, op);
    }

    // The same from any source of values: `get(id)` gives a parameter's value (a UI definition's
    // or an on-screen control's context, which see the same parameters).
    template <class Get>
    P readFrom(Get const& get, char const* op) const {
        P p{};
        for (Row<P> const& r : rows_) {
            if (!r.read) continue;
            try {
                r.read(p, detail::orDefault(get(r.id), r.def), r.def, r.id.c_str());
            } catch (Exception const& e) {
                fail(op, e.what());
            }
        }
        return p;
    }

    // The values of every parameter row with a field, as `p` holds them (a parent configuring a typed
    // child, kit::Child).
    void write(P const& p, ValueMap& values) const {
        for (Row<P> const& r : rows_) {
            if (!r.write) continue;
            Value v = r.write(p);
            if (r.optional && v.empty()) continue;
            values[r.id] = std::move(v);
        }
    }

    // A default-constructed P must hold the declared defaults, since a parent's designated initialiser
    // leaves every other field at its default member value: throws "<op>: Params default of "<id>" ..."
    // for the first field that does not.
    void requireDefaults(char const* op) const {
        P const blank{};
        for (Row<P> const& r : rows_) {
            if (!r.read || !r.write) continue;
            Value const given = r.write(blank);
            if (given.empty()) continue;  // an empty value reads as the declared default
            P declared{};
            r.read(declared, r.def.defaultValue, r.def, r.id.c_str());
            if (!detail::sameValue(given, r.write(declared)))
                fail(op, std::string("the Params default of \"") + r.id.c_str() + "\" is not the declared default");
        }
    }

    // The type-checked form of Operator::writeParams for an operator reading P; the first call
    // checks the defaults (requireDefaults).
    bool writeParams(void const* params, std::type_info const& type, ValueMap& values, char const* op) const {
        if (type != typeid(P)) return false;
        static bool const checked = (requireDefaults(op), true);
        (void)checked;
        write(*static_cast<P const*>(params), values);
        return true;
    }

    // The type-checked form of Operator::readParams.
    bool readParams(void* params, std::type_info const& type, Operator::InputContext const& in, char const* op) const {
        if (type != typeid(P)) return false;
        *static_cast<P*>(params) = read(in, op);
        return true;
    }

    std::vector<Row<P>> const& rows() const { return rows_; }

private:
    std::vector<Row<P>> rows_;
};

// ---- regions and contexts for children ----

inline ID const kInputId("input", -1, true);
inline ID const kOutputId("output", -1, true);

// The request `out` over another region: what a parent hands a child's computeROI to learn what
// it reads for that region.
inline Operator::OutputContext childRequest(Operator::OutputContext const& out, Box const& roi) {
    Operator::OutputContext request = out;
    request.roi = roi;
    return request;
}

// An evaluation of a child over `box`: the parent's output description, no picture yet.
inline Operator::EvalContext childEval(Operator::EvalContext const& ctx, Box const& box) {
    Operator::EvalContext c = ctx;
    c.image = nullptr;
    c.output.roi = box;
    return c;
}

namespace detail {
// Creates the children a leaf lists in innerChildren() (a std::tie of kit::Child members, nothing of
// theirs shown to the user), before its table is declared.
template <class Self>
void createInner(Self& self, Operator::InitContext& ctx) {
    if constexpr (requires { self.innerChildren(); })
        std::apply([&ctx](auto&... child) { (child.init(ctx), ...); }, self.innerChildren());
}
}  // namespace detail

// ---- the operator base ----

// Self declares kName (its identifier) and kDecl (its table); the base declares the table in init
// and reads the Params snapshot. Children nothing of which the user sees are listed by the leaf's
// innerChildren() (`auto innerChildren() { return std::tie(blur_, composite_); }`) and created
// first; children whose parameters belong inside one of the table's groups are created in
// initChildren, which runs at the table's kit::children() row; an operator with other set-up does
// it in an init of its own and then calls this one.
//
// An operator whose output lies within its input "input" and which reads of it what its
// computeROI says (the request grown by what its children read) sets kPreparesInput = true: prepare
// then asks the input over computeROI(output, ...) and the output's domain is the input's.
template <class Self, class P>
class Op : public Operator {
public:
    using Params = P;
    static constexpr bool kPreparesInput = false;

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if constexpr (Self::kPreparesInput) {
            out.roi = computeROI(output, in, out);
            in.prepare(kInputId, out);
        }
        return Operator::prepare(output, in, out);
    }

    bool init(InitContext& ctx) override {
        detail::createInner(*static_cast<Self*>(this), ctx);
        Self::kDecl.declare(ctx, [this](InitContext& c, ID const& name) {
            Self& self = *static_cast<Self*>(this);
            if constexpr (requires { self.initChildren(c, name); })
                self.initChildren(c, name);
            else
                self.initChildren(c);
        });
        return Operator::init(ctx);
    }
    void initChildren(InitContext&) {}

    bool writeParams(void const* params, std::type_info const& type, ValueMap& values) const override {
        return Self::kDecl.writeParams(params, type, values, Self::kName);
    }
    bool readParams(void* params, std::type_info const& type, InputContext const& in) const override {
        return Self::kDecl.readParams(params, type, in, Self::kName);
    }

protected:
    P params(InputContext const& in, double time = kCurrentTime) const { return Self::kDecl.read(in, Self::kName, time); }
    [[noreturn]] static void fail(std::string const& message) { kit::fail(Self::kName, message); }
    // The prologue of an eval of the leaf's own (kit::engineOf, kit::evalSource), naming the leaf.
    static Engine& engineOf(EvalContext const& ctx) { return kit::engineOf(Self::kName, ctx); }
    static Engine* evalSource(InputContext const& in, EvalContext& ctx) { return kit::evalSource(Self::kName, in, ctx); }
};

// Whether a registration is the finished operator or a stand-in: a reduced version registered so
// that the effects creating it as a child work, while its own effect is not finished (hosts do
// not offer a stand-in as an effect; OperatorManager::isStandIn).
enum class Status { Finished, StandIn };
void markStandIn(ID const& id);

// The registration record of an operator class, at the bottom of its file.
template <class Self>
class Registration {
public:
    Registration(char const* label, Cap caps, Status status = Status::Finished)
        : definition_(ID(Self::kName), String(label), []() -> Operator* { return new Self; }, caps) {
        if (status == Status::StandIn) markStandIn(ID(Self::kName));
    }

private:
    Operator::Definition definition_;
};

}  // namespace fxx::kit
