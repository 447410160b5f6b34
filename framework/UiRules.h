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

class UiRules : public UiDefinition {
public:
    UiRules(std::initializer_list<EnableRule> rules) : UiDefinition(kType_Default), rules_(rules) {}

    // A change of a trigger updates its rule's target; then the base's handling.
    void changed(ID const& id, ChangeContext const& ctx) const override;
    // The target of a rule is enabled exactly when the rule holds; then the base's handling.
    void update(ID const& id, UpdateContext const& ctx) const override;

private:
    std::vector<EnableRule> rules_;
};

}  // namespace fxx::kit
