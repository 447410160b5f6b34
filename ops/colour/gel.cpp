// "gel": a coloured filter in front of the lens, over the request within the input's data box.
// With o = "opacity" / 100, h = "highlights" / 100, x = "exposure" / 100 and the gel colour q, each
// pixel p (colour as stored, premultiplied or not) becomes
//   m = (p q) o + p (1 - o)                         the tint at the opacity
//   m = p v + m (1 - v), v = h band(L(p))           highlights handed back (when h is not 0)
//   m = m + (L(p) - L(m)) x                         the luma restored (when x is not 0)
// with L the luma (0.299, 0.587, 0.114) and band the weight of the highlight band (position 1,
// range 1.6): the smooth ramp from 1 - 1.6 x 0.6666 up to 1, and 1 above. Alpha is kept, the gel
// colour's own alpha is not used, nothing is clamped. An opacity of 0 leaves the input itself.
//
// Engines: the CPU rows and the kernel "color.gel" take the same single-precision steps.
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "ops/colour/GelTint.h"
#include "ops/colour/gel.h"

namespace fxx::op_gel {
namespace {

using Params = ops::Gel::Params;

class GelOperator : public kit::Filter<GelOperator, Params> {
public:
    static constexpr auto& kName = ops::Gel::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kAlphaAsItReads = true;  // a straightened view is straightened as the rule reads it
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("color", ParamDef(Pixel{249.0f / 255.0f, 188.0f / 255.0f, 158.0f / 255.0f, 1.0f}).setLabel("Color"),
                   &Params::color),
        kit::param("opacity",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent strength of the gel: the picture multiplied by its colour at that opacity"),
                   &Params::opacity),
        kit::param("highlights",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Preserve Highlights")
                       .setHint("percent of the original colour handed back in proportion to its brightness: none at "
                                "black, all at white"),
                   &Params::highlights),
        kit::param("exposure",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Exposure Compensation")
                       .setHint("percent of the luma the gel takes away given back"),
                   &Params::exposure),
    };

    bool identity(Params const& p, OutputContext const&) const { return p.opacity / 100.0f == 0.0f; }

    void render(kit::Frame<Params> const& f) const {
        Pixel const q{f.p.color.r, f.p.color.g, f.p.color.b, f.p.opacity / 100.0f};
        float const h = f.p.highlights / 100.0f, x = f.p.exposure / 100.0f;
        geltint::withCorrections(h, x, [&](auto keep, auto restore) {
            constexpr bool kKeep = decltype(keep)::value, kRestore = decltype(restore)::value;
            auto const one = [q, h, x](Pixel p) { return geltint::gel<kKeep, kRestore>(p, q, h, x); };
            if (f.ocl()) return kit::mapPixels(kName, f, "color.gel", one, q, h, x);
            // Eight pixels at a time with the one-pixel rule's steps: the same bits, a few
            // operations a pixel instead of a scalar loop with a branch in its clamp.
            kit::lanes::mapQuads(
                kName, *f.src, *f.out, f.box,
                [q, h, x](kit::lanes::Quad const& p, kit::lanes::Quad& o)
                    LANES_INLINE { geltint::lanes::gel<kKeep, kRestore>(p, q, h, x, o); },
                one, f.read);
        });
    }
};

kit::Registration<GelOperator> const registration("Gel", caps::kBlock);

}  // namespace
}  // namespace fxx::op_gel
