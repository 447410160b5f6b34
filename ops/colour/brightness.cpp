// "brightness": its input times a gain s ("brightness", 0 to 10, 1 leaves it as it was) over the
// request within the input's data box. A picture has red, green and blue scaled and alpha kept,
// unclamped, as stored (the same for straight and premultiplied colour, alpha being unchanged); a
// matte (one channel) has its value scaled and clamped to [0, 1].
//
// Engines: the CPU rows and the kernels "image.brightness" and "matte.brightness" agree exactly.
#include <algorithm>

#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/colour/brightness.h"

namespace fxx::op_brightness {
namespace {

using Params = ops::Brightness::Params;

class BrightnessOperator : public kit::Filter<BrightnessOperator, Params> {
public:
    static constexpr auto& kName = ops::Brightness::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("brightness", ParamDef(1.0, 0.0, 10.0).setLabel("Brightness"), &Params::brightness),
    };

    void render(kit::Frame<Params> const& f) const {
        float const s = f.p.brightness;
        if (f.src->channelMask == Image::kChannelMask_A)
            kit::mapPixels(kName, f, "matte.brightness", [s](Pixel p) {
                float const v = std::clamp(p.r * s, 0.0f, 1.0f);
                return Pixel{v, v, v, v};
            }, s);
        else
            kit::mapPixels(kName, f, "image.brightness", [s](Pixel p) { return Pixel{p.r * s, p.g * s, p.b * s, p.a}; }, s);
    }
};

kit::Registration<BrightnessOperator> const registration("Brightness", caps::kBlock);

}  // namespace
}  // namespace fxx::op_brightness
