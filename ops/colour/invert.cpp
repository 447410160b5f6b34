// "invert": the negative of its input over the request within the input's data box. A picture
// (RGB or RGBA) has its straight colour inverted, (r, g, b, a) -> (1 - r, 1 - g, 1 - b, a): a
// premultiplied input is straightened first (Engine::straighten; alpha below 0.0001 gives 0) and
// the output stays straight. Any other image is a matte whose values v become 1 - v (both channels
// of a two-channel image). Nothing is clamped: a float value of 1.5 becomes -0.5.
//
// Engines: the CPU rows and the kernels "image.invert" (pictures) and "matte.invert" agree exactly.
#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/colour/invert.h"

namespace fxx::op_invert {
namespace {

using Params = ops::Invert::Params;

bool isPicture(Image const& image) { return Image::channelCount(image.channelMask) == 4; }

class InvertOperator : public kit::Filter<InvertOperator, Params> {
public:
    static constexpr auto& kName = ops::Invert::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kAlphaAsItReads = true;  // straightened pixel by pixel as the rule reads it
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
    };

    void render(kit::Frame<Params> const& f) const {
        if (isPicture(*f.out))
            kit::mapPixels(kName, f, "image.invert", [](Pixel p) { return Pixel{1.0f - p.r, 1.0f - p.g, 1.0f - p.b, p.a}; });
        else
            kit::mapPixels(kName, f, "matte.invert",
                           [](Pixel p) { return Pixel{1.0f - p.r, 1.0f - p.g, 1.0f - p.b, 1.0f - p.a}; });
    }
};

kit::Registration<InvertOperator> const registration("Invert", caps::kBlock);

}  // namespace
}  // namespace fxx::op_invert
