#pragma once
// "alphaComposite" on the CPU as row functions, for a pass that lays one picture over
// another row by row while both are in the cache and must give the operator's bits (Pulsewind's
// graph over the effect's output). Rows are float RGBA, four floats a pixel.
#include "core/Export.h"
#include "framework/BlendMode.h"
#include "ops/composite/alphaComposite.h"

namespace fxx::ops {

struct NormalRow {
    float opacity = 1, mix = 1;  // fractions, as the operator reads its percentages
    bool useBackgroundAlpha = false;
    bool preserveRGB = false;    // the operator's "rgbCompositing" off: colours by the alphas
    bool fgStraight = true, bgStraight = false;
};

// The settings "alphaComposite" lays its layers over with for these parameters (its percentages as
// fractions; colours by the alphas unless "rgbCompositing" or a straight-alpha output), whether the
// output is straight and whether each layer is straight (kit::isStraight). The mode is the caller's.
FXX_EXPORT NormalRow normalRowOf(AlphaComposite::Params const& p, bool straightOutput, bool fgStraight, bool bgStraight);

// n pixels of `fg` laid over `bg` into `out`, as "alphaComposite" at "Normal" computes them.
FXX_EXPORT void alphaCompositeNormalRow(float const* fg, float const* bg, float* out, int n, NormalRow const& how);

// The same in any blend mode, with the flags the operator sets for its layers (in "None" a layer
// of unknown alpha state counts as straight, in the other modes as premultiplied).
FXX_EXPORT void alphaCompositeRow(kit::BlendMode mode, float const* fg, float const* bg, float* out, int n,
                                  NormalRow const& how);

}  // namespace fxx::ops
