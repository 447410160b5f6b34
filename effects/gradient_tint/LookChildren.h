#pragma once
// The children Infrared and Night Vision share and show the same way: the black-and-white child's
// "filter" (shown as "Black and White", "Red" by default), the glow's "blendMode", "brightness" and
// "blur" (50 by default), the colour correction's "brightness", "contrast" and "gamma", and every
// parameter of the selection. Each is created at the effect's children row for it.
#include "effects/color/blackAndWhite.h"
#include "framework/Child.h"
#include "ops/colour/colorCorrect.h"
#include "ops/generator/glow.h"
#include "ops/matte/selection.h"

namespace fxx::looks {

inline void showFilter(kit::Child<ops::BlackAndWhite>& blackAndWhite, Operator::InitContext& ctx) {
    blackAndWhite.adapter().label(ID("filter"), String("Black and White"));
    blackAndWhite.forwardOnly(ctx, {String("filter")}, {.filter = ops::BlackAndWhite::Filter::Red});
}

inline void showGlow(kit::Child<ops::Glow>& glow, Operator::InitContext& ctx) {
    glow.forwardOnly(ctx, {String("blendMode"), String("brightness"), String("blur")},
                     {.blendMode = ops::Glow::Blend::Screen, .brightness = 75, .blur = {50.0f, 50.0f}});
}

inline void showCorrection(kit::Child<ops::ColorCorrect>& colorCorrect, Operator::InitContext& ctx) {
    StringList shown;
    for (char const* id : {"brightness", "contrast", "gamma"}) shown.push_back(String(id));
    colorCorrect.adapter().params(shown);
    colorCorrect.init(ctx);
}

inline void showSelection(kit::Child<ops::Selection>& selection, Operator::InitContext& ctx) {
    selection.adapter().params();
    selection.init(ctx);
}

}  // namespace fxx::looks
