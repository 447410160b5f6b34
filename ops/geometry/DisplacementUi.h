#pragma once
// The UI definition of the displacement family (the displacement effects and the "displace"
// building block): it routes a parameter's change or update to the child definitions registered
// for the first component of the parameter's identifier, through a context scoped under that
// component, and otherwise behaves as the base definition. Its update also enables the parameter
// it is asked about. Users keep one instance per operator class, built on first use; it is
// immutable afterwards, so calls need no lock. Header-only: building blocks outside this folder
// use it without linking the warp effects.
#include <utility>
#include <vector>

#include "framework/UiDefinition.h"

namespace fxx {

class UiDef : public UiDefinition {
public:
    // A group prefix and the definition that serves the parameters under it (not owned).
    using Route = std::pair<String, UiDefinition const*>;

    explicit UiDef(std::vector<Route> routes = {}) : UiDefinition(kType_Default), routes_(std::move(routes)) {}

    // Every route whose prefix is the identifier's first component (text before the first dot,
    // empty without a dot) gets the rest of the identifier; then the base's change.
    void changed(ID const& id, ChangeContext const& ctx) const override {
        ID const base = id.base();
        for (Route const& r : routes_)
            if (r.second && r.first == base) r.second->changed(id.suffix(), ScopedChangeContext(base, ctx));
        UiDefinition::changed(id, ctx);
    }

    // Enables the parameter, routes as changed does, then the base's update.
    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        ID const base = id.base();
        for (Route const& r : routes_)
            if (r.second && r.first == base) r.second->update(id.suffix(), ScopedUpdateContext(base, ctx));
        UiDefinition::update(id, ctx);
    }

    std::vector<Route> const& routes() const { return routes_; }

private:
    std::vector<Route> routes_;
};

}  // namespace fxx
