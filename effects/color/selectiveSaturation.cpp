// "selectiveSaturation": a saturation change per tonal band, shadows, midtones and highlights,
// rendered by the "colorEngine" building block (ColorEngineFront.h). A band's saturation s (-100
// to 100) scales the colour's departure from its luminance by about 1 + s / 100 where the band
// weighs: -100 greys it, 0 leaves it. Its position and range are the engine's band position and
// width; the outputs "shadows", "midtones" and "highlights" are the engine's band mattes.
#include "effects/color/ColorEngineFront.h"

namespace fxx::op_selectiveSaturation {
namespace {

struct Params {
    float shadows = 0, shadowsPos = 0, shadowsRange = 80;
    float midtones = 0, midtonesPos = 50, midtonesRange = 40;
    float highlights = 0, highlightsPos = 100, highlightsRange = 80;
};

class SelectiveSaturationOperator : public color::ColorEngineFront<SelectiveSaturationOperator, Params> {
public:
    static constexpr char kName[] = "selectiveSaturation";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("shadows", PortDef::alpha(String("Shadows"))),
        kit::output("midtones", PortDef::alpha(String("Midtones"))),
        kit::output("highlights", PortDef::alpha(String("Highlights"))),
        kit::group("shadows", "Shadows"),
        kit::param("shadows.saturation",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Saturation")
                       .setHint("percent: the band's colour departs from its luminance by about 1 + value / 100 times "
                                "as much; -100 grey"),
                   &Params::shadows),
        color::bandRows<Params>("shadows", "shadow", 0.0, 80.0, &Params::shadowsPos, &Params::shadowsRange),
        kit::endGroup(),
        kit::group("midtones", "Midtones"),
        kit::param("midtones.saturation",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Saturation")
                       .setHint("percent: the band's colour departs from its luminance by about 1 + value / 100 times "
                                "as much; -100 grey"),
                   &Params::midtones),
        color::bandRows<Params>("midtones", "midtone", 50.0, 40.0, &Params::midtonesPos, &Params::midtonesRange),
        kit::endGroup(),
        kit::group("highlights", "Highlights"),
        kit::param("highlights.saturation",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Saturation")
                       .setHint("percent: the band's colour departs from its luminance by about 1 + value / 100 times "
                                "as much; -100 grey"),
                   &Params::highlights),
        color::bandRows<Params>("highlights", "highlight", 100.0, 80.0, &Params::highlightsPos, &Params::highlightsRange),
        kit::endGroup(),
    };

    ops::ColorEngine::Params engine(Params const& p) const {
        ops::ColorEngine::Params e;
        e.grades[ops::ColorEngine::Shadows] = color::band(p.shadowsPos, p.shadowsRange);
        e.grades[ops::ColorEngine::Shadows].saturation = p.shadows;
        e.grades[ops::ColorEngine::Midtones] = color::band(p.midtonesPos, p.midtonesRange);
        e.grades[ops::ColorEngine::Midtones].saturation = p.midtones;
        e.grades[ops::ColorEngine::Highlights] = color::band(p.highlightsPos, p.highlightsRange);
        e.grades[ops::ColorEngine::Highlights].saturation = p.highlights;
        return e;
    }
};

kit::Registration<SelectiveSaturationOperator> const registration("Selective Saturation", caps::kBlock);

}  // namespace
}  // namespace fxx::op_selectiveSaturation
