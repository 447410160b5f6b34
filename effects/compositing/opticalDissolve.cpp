// "opticalDissolve" (the effect "Optical Dissolve"): fades the input out along a quadratic curve of
// its opacity. For the straight input pixel (r, g, b, a) and o = opacity / 100:
//   out = (r, g, b, a x o x o)
// so half the opacity leaves a quarter of the alpha; the colour is kept and the output is straight.
//
// Regions: the request within the input's data box; nothing is read outside it.
// Engines: the kernel "brannel.opticalDissolve" and the CPU rows compute the same product (equal).
#include "effects/compositing/straightLayers.h"
#include "framework/PixelMap.h"

namespace fxx::op_opticalDissolve {
namespace {

using compositing::straightLayer;
using compositing::straightPixel;
using compositing::StraightLayer;

struct Params {
    float opacity = 50.0f;
};

class OpticalDissolveOperator : public kit::Filter<OpticalDissolveOperator, Params> {
public:
    static constexpr char kName[] = "opticalDissolve";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("opacity",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent; the alpha is multiplied by its square (50 leaves a quarter)"),
                   &Params::opacity),
    };

    // The input as it comes: the rows straighten a premultiplied float picture as they read it, the
    // kernel reads the engine's straightened copy; the output is straight either way.
    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        Image::Descriptor d = kit::outputDescriptor(src, box);
        d.alphaType = compositing::straightState(src);
        return d;
    }

    void render(kit::Frame<Params> const& f) const {
        float const o = f.p.opacity / 100.0f;
        float const a = o * o;
        StraightLayer const src = straightLayer(f.engine, f.src);
        kit::mapPixels(
            kName, f.engine, *src.image, *f.out, f.box, "brannel.opticalDissolve",
            [a, straighten = src.inRows](Pixel const& read) {
                Pixel s = straighten ? straightPixel(read) : read;
                s.a *= a;
                return s;
            },
            a);
    }
};

kit::Registration<OpticalDissolveOperator> const registration("Optical Dissolve",
                                                              caps::kEngines | Cap::Tag26 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_opticalDissolve
