#pragma once
// The common shape of an operator's UI logic as data: a parameter is enabled exactly when a rule
// over the current values holds, and is brought up to date whenever one of its triggers changes;
// a group's switch turns the rest of its group on and off.
//
//     static kit::UiRules const ui{{kEdgeMode, {kQuality}, [](UiDefinition::UpdateContext const& c) {
//         return Quality(c.getValue(kQuality).toInt()) != Quality::Gaussian;
//     }}};
//     static kit::UiRules const switched{{kit::enabler("range.enable")}};
#include <initializer_list>
#include <vector>

#include "framework/UiDefinition.h"

namespace fxx::kit {

// The target "group.*" is every parameter of the group.
struct EnableRule {
    ID target;
    std::vector<ID> triggers;
    bool (*when)(UiDefinition::UpdateContext const& ctx);
};

// A setter: a change of `trigger` sets other values (a preset menu filling in its colour).
struct ChangeRule {
    ID trigger;
    void (*apply)(UiDefinition::ChangeContext const& ctx);
};

// A group's switch ("range.enable"): an enabler enables the other parameters of its group while it
// is on; a disabler disables them while it is off (a switch the host does not give counts as off).
struct GroupSwitch {
    ID id;
    bool disabler = false;
};
inline GroupSwitch enabler(char const* id) { return {ID(id), false}; }
inline GroupSwitch disabler(char const* id) { return {ID(id), true}; }

class UiRules : public UiDefinition {
public:
    UiRules(std::initializer_list<EnableRule> rules, std::initializer_list<ChangeRule> setters = {})
        : UiDefinition(kType_Default), rules_(rules), setters_(setters) {}
    // The group switches, then any rules.
    explicit UiRules(std::vector<GroupSwitch> const& switches, std::initializer_list<EnableRule> rules = {})
        : UiDefinition(kType_Default), rules_(rules) {
        for (GroupSwitch const& s : switches) s.disabler ? addDisabler(s.id) : addEnabler(s.id);
    }

    // A change of a trigger runs its setters and updates its rules' targets; then the base's
    // handling.
    void changed(ID const& id, ChangeContext const& ctx) const override;
    // The target of a rule is enabled exactly when the rule holds; then the base's handling.
    void update(ID const& id, UpdateContext const& ctx) const override;

private:
    std::vector<EnableRule> rules_;
    std::vector<ChangeRule> setters_;
};

}  // namespace fxx::kit
