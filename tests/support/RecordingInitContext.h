#pragma once
// An init context that records what an operator declares: ports, parameters with the groups they
// sit in, values, connections and a transcript of every call in order.
#include <string>
#include <vector>

#include "framework/Operator.h"

namespace fxx::test {

class RecordingInitContext : public Operator::InitContext {
public:
    struct Port {
        ID id;
        PortDef definition;
    };
    struct Parameter {
        ID id;
        ParamDef definition;
        std::vector<ID> groups;  // the open groups, outermost first
    };
    struct Group {
        ID id;
        String label;
        GroupMode mode;
        std::vector<ID> parents;  // the groups open around it, outermost first
    };

    InitContext& addInput(ID const& id, PortDef const& port) override;
    InitContext& addOutput(ID const& id, PortDef const& port) override;
    InitContext& addParameter(ID const& id, ParamDef const& definition) override;
    InitContext& setValue(ID const& id, Value const& value) override;
    InitContext& connect(ID const& from, ID const& to) override;
    InitContext& beginGroup(ID const& id, String const& label, GroupMode mode) override;
    InitContext& endGroup() override;
    Host const* host() const override { return hostPtr; }
    ResourceManager const* resources() const override { return resourcesPtr; }
    std::int32_t logLevel() const override { return level; }
    bool isChild() const override { return child; }

    // The recorded parameter of that identifier, or null.
    Parameter const* parameter(ID const& id) const;
    // Groups begun and not yet ended.
    std::size_t openGroups() const { return stack.size(); }

    // What the context answers.
    Host const* hostPtr = nullptr;
    ResourceManager const* resourcesPtr = nullptr;
    std::int32_t level = 4;
    bool child = false;

    std::vector<Port> inputs;
    std::vector<Port> outputs;
    std::vector<Parameter> parameters;
    std::vector<Group> groups;
    std::vector<std::pair<ID, Value>> values;
    std::vector<std::pair<ID, ID>> connections;
    // One line per call: "addInput input", "beginGroup glow Glow 1", "addParameter glow.amount",
    // "setValue x 0.5", "connect a b", "endGroup".
    std::vector<std::string> transcript;

private:
    std::vector<ID> stack;
};

}  // namespace fxx::test
