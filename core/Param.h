#pragma once
// Run-time parameter objects of the operator graph: each declared parameter becomes a Parameter
// holding its definition and current value, inside the ParamGroup open at the time; a node keeps
// them in a ParamSet.
#include <cstdint>
#include <map>
#include <vector>

#include "core/ID.h"
#include "core/Intrusive.h"
#include "core/ParamDef.h"
#include "core/Value.h"

namespace fxx {

class ParamGroup : public intrusive_base {
public:
    ParamGroup(ID const& id, String const& label, boost::intrusive_ptr<ParamGroup> const& parent, bool open)
        : id(id), label(label), parent(parent), open(open) {}

    ID id;
    String label;
    boost::intrusive_ptr<ParamGroup> parent;  // null for a top-level group
    bool open;
};

class Parameter : public intrusive_base {
public:
    // Starts at the definition's default, enabled, and visible unless the definition is hidden.
    Parameter(ID const& id, ParamDef const& definition, boost::intrusive_ptr<ParamGroup> const& group);

    // A text given to a parameter that does not hold text is read: an enumeration takes the index
    // of the matching item (unchanged when none matches), any other kind reads the text in its own
    // kind. Other values are copied.
    void set(Value const& value);

    void setVisible(bool visible) { visible_ = visible; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isVisible() const { return visible_; }
    bool isEnabled() const { return enabled_; }

    ID id;
    ParamDef definition;
    boost::intrusive_ptr<ParamGroup> group;
    Value value;

private:
    bool enabled_ : 1;
    bool visible_ : 1;
};

class ParamSet {
public:
    // Appends; a later parameter of the same identifier takes over the index entry.
    void add(boost::intrusive_ptr<Parameter> const& parameter);
    boost::intrusive_ptr<Parameter> find(ID const& id) const;

    std::vector<boost::intrusive_ptr<Parameter>> list;
    std::map<ID, boost::intrusive_ptr<Parameter>> index;
};

}  // namespace fxx
