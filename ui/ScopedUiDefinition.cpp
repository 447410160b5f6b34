/*
 * Registers a scope's enable parameter at construction and builds a new overlay proxy from the
 * same settings on each overlay() call.
 */
#include "ui/ScopedUiDefinition.h"

#include "ui/ScopedOverlayProxy.h"

namespace fxx {

ScopedUiDefinition::ScopedUiDefinition(ID const& scope, ID const& operatorId, bool enable)
    : UiDefinition(kType_Default), scope(scope), operatorId(operatorId), enable(enable) {
    if (enable) addEnabler(scope + "enable");
}

Overlay* ScopedUiDefinition::overlay() const { return new ScopedOverlayProxy(operatorId, scope, enable); }

}  // namespace fxx
