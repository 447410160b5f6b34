#pragma once
// The UI definition of a child operator shown under a scope: with `enable` set, the check box
// scope.enable switches the rest of the scope's group (an enabler, see core/UiDefinition.h), and
// the on-screen controls are the child's, rescoped under the scope by a ScopedOverlayProxy. It
// lives beside the overlays rather than in core because its overlay is one of them.
#include "core/ID.h"
#include "framework/UiDefinition.h"

namespace fxx {

class ScopedUiDefinition : public UiDefinition {
public:
    ScopedUiDefinition(ID const& scope, ID const& operatorId, bool enable);

    // A new ScopedOverlayProxy over the child's controls, owned by the caller.
    Overlay* overlay() const override;

protected:
    ID scope;       // the child's parameter prefix, such as "glow"
    ID operatorId;  // the child operator whose controls are shown
    bool enable;    // whether scope.enable switches the group and the controls
};

}  // namespace fxx
