#pragma once
// What the swish glow and the film roll share: the "Film Glow" group with its "filmGlow" child
// (every parameter forwarded under "filmGlow." but the matte and the radius scale, which stay
// inside at the child's defaults; radius 24, desaturation 50, threshold 0, and the transition's
// intensity), the glow step (the child on the frame, its intensity and, when the secondary glow is
// on and not linked, the secondary intensity, times a fading factor), and the UI rules of the
// glow's two switches ("filmGlow.rgbScale.enable" and "filmGlow.secondaryGlow.enable" enable the
// parameters under them).
#include "core/Export.h"
#include "transitions/overlays/CompoundOverlays.h"
#include "transitions/pans/SwishPan.h"

namespace fxx::swishfilm {

// The glow child created under the "filmGlow" scope on `scoped`, its intensity defaulting to
// `intensity` percent.
FXX_EXPORT void initGlow(OpAdapter& glow, Operator::InitContext& scoped, float intensity);

// The glow child run on ctx.image through `scoped` (the "filmGlow" scope over the transition's
// input context), its intensities times `fade`; its output replaces ctx.image.
FXX_EXPORT void runGlow(OpAdapter const& glow, Operator::InputContext const& scoped, Operator::EvalContext& ctx, float fade);

// The swish pans' rules plus the glow's switches.
class FXX_EXPORT GlowUiDef : public PanInOutOverlay::UiDef {
public:
    GlowUiDef();
    void changed(ID const& id, ChangeContext const& ctx) const override;
    void update(ID const& id, UpdateContext const& ctx) const override;
};

}  // namespace fxx::swishfilm
