/*
 * Stores parameter values, converting assigned text to an enumeration index or to the kind
 * currently held, and keeps parameters both in insertion order and by identifier.
 */
#include "core/Param.h"

namespace fxx {

Parameter::Parameter(ID const& id, ParamDef const& definition, boost::intrusive_ptr<ParamGroup> const& group)
    : id(id), definition(definition), group(group), value(definition.defaultValue), enabled_(true),
      visible_((definition.flags & ParamDef::kFlag_Hidden) == 0) {}

void Parameter::set(Value const& v) {
    if (&v == &value) return;
    // A value that is not text replaces the old one together with its kind, so later text is read
    // in that new kind.
    if (v.type() != Value::kType_String || value.type() == Value::kType_String) {
        value = v;
        return;
    }
    String text = v.toString();
    if (definition.type == ParamDef::kType_Enum) {
        // With items Low and High, the text High stores the unsigned index 1; the first of equal
        // items wins.
        for (std::size_t i = 0; i < definition.items.size(); ++i) {
            if (definition.items[i] == text) {
                value = Value(static_cast<std::uint32_t>(i));
                return;
            }
        }
        return;
    }
    // Reading text widens a float to a double and an unsigned to an int; a parameter keeps the
    // kind it was declared with.
    Value::Type kind = value.type();
    value.fromString(text);
    if (kind == Value::kType_Float && value.type() == Value::kType_Double) {
        value = Value(value.toFloat());
    } else if (kind == Value::kType_UInt && value.type() == Value::kType_Int) {
        value = Value(static_cast<std::uint32_t>(value.toInt()));
    }
}

// The list keeps an earlier parameter of the same identifier, though find then returns the later
// one.
void ParamSet::add(boost::intrusive_ptr<Parameter> const& parameter) {
    list.push_back(parameter);
    index[parameter->id] = parameter;
}

boost::intrusive_ptr<Parameter> ParamSet::find(ID const& id) const {
    auto it = index.find(id);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace fxx
