#pragma once
// The UI definition of the operator registered as `name`, for a parent that routes a child's
// rules to the child's own definition under a scope (UiDefinition::scopedChanged). It is found
// through an operator made for the purpose and released again: definitions live as long as the
// process, so a parent keeps the pointer in a static. Null when no such operator is registered.
#include <boost/intrusive_ptr.hpp>

#include "framework/Operator.h"
#include "framework/UiDefinition.h"

namespace fxx::kit {

inline UiDefinition const* uiDefinitionOf(char const* name) {
    boost::intrusive_ptr<Operator> const op(Operator::create(name));
    return op ? op->uiDef() : nullptr;
}

}  // namespace fxx::kit
