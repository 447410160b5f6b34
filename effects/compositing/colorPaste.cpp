// "colorPaste" (the effect "Color Paste"): one flat colour through the input's brightness. For the
// straight input pixel (r, g, b, a):
//   lum = 0.299 r + 0.587 g + 0.114 b, limited to [0, 1]
//   out = (color.r, color.g, color.b, lum x opacity / 100 x a)
// The colour's own alpha plays no part, and the colour is written as it is (not multiplied by the
// new alpha): the output is straight.
//
// Regions: the request within the input's data box; nothing is read outside it.
// Engines: the kernel "brannel.colorPaste" and the CPU rows compute the same formula (1e-6 apart).
#include <algorithm>

#include "effects/compositing/straightLayers.h"
#include "framework/PixelMap.h"

namespace fxx::op_colorPaste {
namespace {

using compositing::straightLayer;
using compositing::straightPixel;
using compositing::StraightLayer;

struct Params {
    float opacity = 100.0f;
    Pixel color{1.0f, 1.0f, 1.0f, 1.0f};
};

class ColorPasteOperator : public kit::Filter<ColorPasteOperator, Params> {
public:
    static constexpr char kName[] = "colorPaste";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param(
            "opacity",
            ParamDef(100.0, 0.0, 100.0).setLabel("Opacity").setHint("percent of the brightness that becomes the alpha"),
            &Params::opacity),
        kit::param("color", ParamDef::color(Pixel{1.0f, 1.0f, 1.0f, 1.0f}).setLabel("Color"), &Params::color),
    };

    // The input as it comes: the rows straighten a premultiplied float picture as they read it, the
    // kernel reads the engine's straightened copy; the output is straight either way.
    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        Image::Descriptor d = kit::outputDescriptor(src, box);
        d.alphaType = compositing::straightState(src);
        return d;
    }

    void render(kit::Frame<Params> const& f) const {
        Pixel paste = f.p.color;
        paste.a = f.p.opacity / 100.0f;
        StraightLayer const src = straightLayer(f.engine, f.src);
        kit::mapPixels(
            kName, f.engine, *src.image, *f.out, f.box, "brannel.colorPaste",
            [paste, straighten = src.inRows](Pixel const& read) {
                Pixel const s = straighten ? straightPixel(read) : read;
                float const lum = std::clamp(kit::luminance(s), 0.0f, 1.0f);
                return Pixel{paste.r, paste.g, paste.b, lum * paste.a * s.a};
            },
            paste);
    }
};

kit::Registration<ColorPasteOperator> const registration("Color Paste", caps::kEngines | Cap::Tag26 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_colorPaste
