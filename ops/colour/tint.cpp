// "tint": recolours its input towards "color" in one of five modes, mixed with the untinted pixel
// by "opacity" / 100 in red, green and blue; alpha is kept and nothing is clamped. The modes are
// those of imaging/ColorTint.h, whose rows and kernel "color.tint" it runs:
//
//   Normal   the pixel's luma with the chroma (YIQ) of half the colour
//   Tint     the colour's hue and saturation with the pixel's lightness (HLS)
//   Hue      the colour's hue with the pixel's lightness and saturation
//   Lighten, Darken   per-channel maximum, minimum of pixel and colour
//
// The colour is taken as stored (premultiplied or not). The output covers the request within the
// input's data box. An opacity of 0 leaves the input itself; a mode outside the menu (a number
// past it, a name not in it) leaves the colours as they are.
#include "ops/colour/tint.h"

#include "core/ParamDef.h"
#include "framework/Filter.h"
#include "imaging/ColorTint.h"

namespace fxx::op_tint {
namespace {

using Params = ops::Tint::Params;

class TintOperator : public kit::Filter<TintOperator, Params> {
public:
    static constexpr auto& kName = ops::Tint::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static constexpr bool kNoInputResult = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String())),
        kit::output("output", ""),
        kit::param("color", ParamDef::color(Pixel{1.0f, 0.6f, 0.39f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param("opacity",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent of the tint laid over the picture in its mode"),
                   &Params::opacity),
        kit::param("mode", kit::menu(kTint_Normal, tintModeItems()).setLabel("Mode"), &Params::mode),
    };

    bool identity(Params const& p, OutputContext const&) const { return p.opacity / 100.0f == 0.0f; }

    void render(kit::Frame<Params> const& f) const {
        int const mode = ParamHelper::getEnum(f.p.mode, tintModeItems());
        Pixel color = f.p.color;
        // Normal lays half the colour's chroma.
        if (mode == kTint_Normal) color = Pixel{color.r * 0.5f, color.g * 0.5f, color.b * 0.5f, color.a};
        tintImage(f.engine, *f.src, *f.out, f.box, mode, tintVector(mode, color, f.p.opacity / 100.0f), kName);
    }
};

kit::Registration<TintOperator> const registration("Tint", caps::kBlock);

}  // namespace
}  // namespace fxx::op_tint
