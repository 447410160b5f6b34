#pragma once
// A change context over a table of parameter values that records what a UI definition (or an
// overlay) does through it: every switch, write and update request in order, and every read.
#include <map>
#include <string>
#include <vector>

#include "framework/UiDefinition.h"

namespace fxx::test {

class RecordingUiContext : public UiDefinition::ChangeContext {
public:
    void setEnabled(ID const& id, bool enabled) const override;
    void setVisible(ID const& id, bool visible) const override;
    String getLabelAsString(ID const& id) const override;
    // The table's value; an empty value for an identifier it does not hold.
    Value getValue(ID const& id, double time = kCurrentTime) const override;
    Value getInput(ID const& input, double time = kCurrentTime) const override;
    Box getDOD(ID const& input, double time = kCurrentTime) const override;
    Host const* host() const override { return hostPtr; }
    ResourceManager const* resources() const override { return nullptr; }
    double frame() const override { return currentFrame; }
    double frameRate() const override { return rate; }
    std::int32_t duration() const override { return frames; }
    void log(String const& text) const override;
    bool isEnabled(ID const& id) const override;
    bool outputDodResizingEnabled() const override { return false; }

    // Writes the table too.
    void setValue(ID const& id, Value const& value) const override;
    void update(ID const& id) const override;
    using ChangeContext::update;
    void setItemList(ID const& id, StringList const& items) const override;
    void setValuesBegin() const override;
    void setValuesEnd() const override;

    // The parameter values (setValue writes here).
    mutable ValueMap values;
    // The enabled and visible state the context was last told, per identifier.
    mutable std::map<ID, bool> enabled;
    mutable std::map<ID, bool> visible;
    // "setEnabled glow.radius 0", "setVisible a 1", "setValue a 0.500000", "update glow.*",
    // "setItemList a x,y", "setValuesBegin", "setValuesEnd", "log text", "getDOD input",
    // "getInput input", "isEnabled a", "getLabelAsString a".
    mutable std::vector<std::string> transcript;
    // Every identifier read through getValue, in order.
    mutable std::vector<std::string> reads;

    Host const* hostPtr = nullptr;
    double currentFrame = 0;
    double rate = 25;
    std::int32_t frames = 100;
};

}  // namespace fxx::test
