#pragma once
// "colorBlend" (ops/composite/colorBlend.cpp) as its parents set it.
#include <cstdint>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "core/Value.h"
#include "image/Image.h"

namespace fxx::ops {

struct ColorBlend {
    static constexpr char kName[] = "colorBlend";
    // The positions of the "mode" menu; a value that names neither blends as kAdd.
    enum Mode : std::int32_t { kAdd, kScreen };
    struct Params {
        Value mode{std::int32_t(kScreen)};  // a position or a mode's name
        float amount = 100;
        Pixel color{1, 1, 1, 1};
        Value channelMask{std::int32_t(14)};  // an Image::ChannelMask
        float underSource = 0;
    };
};

}  // namespace fxx::ops

namespace fxx {
class Engine;
}

namespace fxx::op_colorBlend {

// The blend as the operator makes it on the CPU, written over `into`, the background or the
// foreground, which the caller made and holds alone (its one reference): float RGBA host pixels of
// the background's size whose data box is the region the operator would write (the request within
// the background's data box), the background float RGBA. The same rows and bits without a new
// frame (at 4K a fresh frame costs more to touch than the blend), `into` then in the background's
// alpha state; false with nothing written when the picture or the engine is not such, and the
// caller runs the operator.
FXX_EXPORT bool blendInto(Engine& engine, ops::ColorBlend::Params const& p, Box const& roi, Image const& foreground,
                          Image const& background, boost::intrusive_ptr<Image> const& into);

}  // namespace fxx::op_colorBlend
