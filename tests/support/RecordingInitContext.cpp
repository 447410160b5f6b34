#include "tests/support/RecordingInitContext.h"

namespace fxx::test {

Operator::InitContext& RecordingInitContext::addInput(ID const& id, PortDef const& port) {
    inputs.push_back({id, port});
    transcript.push_back("addInput " + id.str());
    return *this;
}

Operator::InitContext& RecordingInitContext::addOutput(ID const& id, PortDef const& port) {
    outputs.push_back({id, port});
    transcript.push_back("addOutput " + id.str());
    return *this;
}

Operator::InitContext& RecordingInitContext::addParameter(ID const& id, ParamDef const& definition) {
    parameters.push_back({id, definition, stack});
    transcript.push_back("addParameter " + id.str());
    return *this;
}

Operator::InitContext& RecordingInitContext::setValue(ID const& id, Value const& value) {
    values.emplace_back(id, value);
    transcript.push_back("setValue " + id.str() + " " + value.toString().str());
    return *this;
}

Operator::InitContext& RecordingInitContext::connect(ID const& from, ID const& to) {
    connections.emplace_back(from, to);
    transcript.push_back("connect " + from.str() + " " + to.str());
    return *this;
}

Operator::InitContext& RecordingInitContext::beginGroup(ID const& id, String const& label, GroupMode mode) {
    groups.push_back({id, label, mode, stack});
    stack.push_back(id);
    transcript.push_back("beginGroup " + id.str() + " " + label.str() + " " + std::to_string(int(mode)));
    return *this;
}

Operator::InitContext& RecordingInitContext::endGroup() {
    if (!stack.empty()) stack.pop_back();
    transcript.push_back("endGroup");
    return *this;
}

RecordingInitContext::Parameter const* RecordingInitContext::parameter(ID const& id) const {
    for (auto const& p : parameters) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

}  // namespace fxx::test
