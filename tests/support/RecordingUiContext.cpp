#include "tests/support/RecordingUiContext.h"

namespace fxx::test {

void RecordingUiContext::setEnabled(ID const& id, bool on) const {
    enabled[id] = on;
    transcript.push_back("setEnabled " + id.str() + (on ? " 1" : " 0"));
}

void RecordingUiContext::setVisible(ID const& id, bool on) const {
    visible[id] = on;
    transcript.push_back("setVisible " + id.str() + (on ? " 1" : " 0"));
}

String RecordingUiContext::getLabelAsString(ID const& id) const {
    transcript.push_back("getLabelAsString " + id.str());
    return String("Label of " + id.str());
}

Value RecordingUiContext::getValue(ID const& id, double) const {
    reads.push_back(id.str());
    auto it = values.find(id);
    return it == values.end() ? Value() : it->second;
}

Value RecordingUiContext::getInput(ID const& input, double) const {
    transcript.push_back("getInput " + input.str());
    return Value();
}

Box RecordingUiContext::getDOD(ID const& input, double) const {
    transcript.push_back("getDOD " + input.str());
    return Box();
}

void RecordingUiContext::log(String const& text) const { transcript.push_back("log " + text.str()); }

bool RecordingUiContext::isEnabled(ID const& id) const {
    transcript.push_back("isEnabled " + id.str());
    auto it = enabled.find(id);
    return it == enabled.end() || it->second;
}

void RecordingUiContext::setValue(ID const& id, Value const& value) const {
    values[id] = value;
    transcript.push_back("setValue " + id.str() + " " + value.toString().str());
}

void RecordingUiContext::update(ID const& id) const { transcript.push_back("update " + id.str()); }

void RecordingUiContext::setItemList(ID const& id, StringList const& items) const {
    transcript.push_back("setItemList " + id.str() + " " + items.join(',').str());
}

void RecordingUiContext::setValuesBegin() const { transcript.push_back("setValuesBegin"); }
void RecordingUiContext::setValuesEnd() const { transcript.push_back("setValuesEnd"); }

}  // namespace fxx::test
