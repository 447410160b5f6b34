#pragma once
// The common shape of an operator's UI logic as data: a parameter is enabled exactly when a rule
// over the current values holds, and is brought up to date whenever one of its triggers changes.
//
//     static kit::UiRules const ui{{kEdgeMode, {kQuality}, [](UiDefinition::UpdateContext const& c) {
//         return Quality(c.getValue(kQuality).toInt()) != Quality::Gaussian;
//     }}};
#include <initializer_list>
#include <vector>

#include "framework/UiDefinition.h"

namespace fxx::kit {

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

class UiRules : public UiDefinition {
public:
    UiRules(std::initializer_list<EnableRule> rules, std::initializer_list<ChangeRule> setters = {})
        : UiDefinition(kType_Default), rules_(rules), setters_(setters) {}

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
