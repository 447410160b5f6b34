#pragma once
// What the swish glow and the film roll share: the "Film Glow" group with its "filmGlow" child
// (every parameter forwarded under "filmGlow." but the matte and the radius scale, which stay
// inside at the child's defaults; radius 24, desaturation 50, threshold 0, and the transition's
// intensity), the glow step (the child on the frame, its intensity and, when the secondary glow is
// on and not linked, the secondary intensity, times a fading factor), and the UI rules of the
// glow's two switches ("filmGlow.rgbScale.enable" and "filmGlow.secondaryGlow.enable" enable the
// parameters under them).
#include "core/Export.h"
#include "effects/filmlook/filmGlow.h"
#include "framework/Child.h"
#include "transitions/overlays/CompoundOverlays.h"
#include "transitions/pans/SwishPan.h"

namespace fxx::swishfilm {

// The glow child, its parameters the user's under "filmGlow.".
using Glow = kit::Child<ops::FilmGlow>;

// Creates the glow inside the "Film Glow" group the caller has open, its intensity defaulting to
// `intensity` percent.
FXX_EXPORT void initGlow(Glow& glow, Operator::InitContext& ctx, float intensity);

// The glow run on ctx.image with the user's values, its intensities times `fade`; its output
// replaces ctx.image.
FXX_EXPORT void runGlow(Glow const& glow, Operator::InputContext const& in, Operator::EvalContext& ctx, float fade);
// What that glow reads of its input for the output's request.
FXX_EXPORT Box glowReads(Glow const& glow, Operator::InputContext const& in, Operator::OutputContext const& out,
                         float fade);

// The swish pans' rules plus the glow's switches.
class FXX_EXPORT GlowUiDef : public PanInOutOverlay::UiDef {
public:
    GlowUiDef();
    void changed(ID const& id, ChangeContext const& ctx) const override;
    void update(ID const& id, UpdateContext const& ctx) const override;
};

}  // namespace fxx::swishfilm
