// "shadowsHighlights" (also registered as "ultraContrast", the same operator): a gamma lift of the
// shadows and a gamma pull-down of the highlights, rendered by the "colorEngine" building block
// (ColorEngineFront.h). "shadows.gamma" g (0 to 100) is the shadows band's gamma g / 100, lifting
// what lies between 0 and 1; "highlights.gamma" is the highlights band's negated, lowering it.
// 0 and 1 stay fixed; both at 0 leave the picture. The outputs "shadows" and "highlights" are the
// engine's band mattes.
#include "effects/color/ColorEngineFront.h"

namespace fxx::op_shadowsHighlights {
namespace {

struct Params {
    float shadows = 24, shadowsPos = 0, shadowsRange = 80;
    float highlights = 24, highlightsPos = 100, highlightsRange = 80;
};

template <class Id>
class UltraContrastOperator : public color::ColorEngineFront<UltraContrastOperator<Id>, Params> {
public:
    static constexpr auto& kName = Id::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("shadows", PortDef::alpha(String("Shadows"))),
        kit::output("highlights", PortDef::alpha(String("Highlights"))),
        kit::group("shadows", "Shadows"),
        kit::param(
            "shadows.gamma",
            ParamDef(24.0, 0.0, 100.0)
                .setLabel("Shadows")
                .setHint("percent: the shadow band's gamma, value / 100, lifting what lies between black and white"),
            &Params::shadows),
        color::bandRows<Params>("shadows", "shadow", 0.0, 80.0, &Params::shadowsPos, &Params::shadowsRange),
        kit::endGroup(),
        kit::group("highlights", "Highlights"),
        kit::param(
            "highlights.gamma",
            ParamDef(24.0, 0.0, 100.0)
                .setLabel("Highlights")
                .setHint(
                    "percent: the highlight band's gamma, value / 100, lowering what lies between black and white"),
            &Params::highlights),
        color::bandRows<Params>("highlights", "highlight", 100.0, 80.0, &Params::highlightsPos, &Params::highlightsRange),
        kit::endGroup(),
    };

    ops::ColorEngine::Params engine(Params const& p) const {
        ops::ColorEngine::Params e;
        e.grades[ops::ColorEngine::Shadows] = color::band(p.shadowsPos, p.shadowsRange);
        e.grades[ops::ColorEngine::Shadows].gamma = p.shadows;
        e.grades[ops::ColorEngine::Highlights] = color::band(p.highlightsPos, p.highlightsRange);
        e.grades[ops::ColorEngine::Highlights].gamma = -p.highlights;
        return e;
    }
};

struct ShadowsHighlights {
    static constexpr char kName[] = "shadowsHighlights";
};
struct UltraContrast {
    static constexpr char kName[] = "ultraContrast";
};

kit::Registration<UltraContrastOperator<ShadowsHighlights>> const shadowsHighlights("Shadows/Highlights", caps::kBlock);
kit::Registration<UltraContrastOperator<UltraContrast>> const ultraContrast("Ultra Contrast", caps::kBlock);

}  // namespace
}  // namespace fxx::op_shadowsHighlights
