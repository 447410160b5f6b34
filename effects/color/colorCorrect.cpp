// "colorCorrect": the general colour corrector, so far as its parents need it. Its master
// parameters are declared in full (slider units: degrees for the hue, percent for the rest; every
// one neutral at 0, the flash colour white), so parents forward them under identifiers that never
// change. The correction itself is not built yet: with every setting neutral the input is the
// output; any other setting is refused with an error.
#include "effects/color/colorCorrect.h"

#include "framework/Filter.h"

namespace fxx::op_colorCorrect {
namespace {

struct Params {
    float hue = 0, saturation = 0, brightness = 0, contrast = 0, gamma = 0, temperature = 0, cyanMagenta = 0;
    float red = 0, green = 0, blue = 0;
    float tintAmount = 0;
    Pixel tintColor{1.0f, 1.0f, 1.0f, 1.0f};
};

kit::Row<Params> number(char const* id, char const* label, double low, double high, float Params::*field) {
    return kit::param(id, ParamDef(0.0, low, high).setLabel(label), field);
}

class ColorCorrectOperator : public kit::Filter<ColorCorrectOperator, Params> {
public:
    static constexpr char kName[] = "colorCorrect";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("master", "Master"),
        number("hue", "Hue", -360, 360, &Params::hue),
        number("saturation", "Saturation", -100, 200, &Params::saturation),
        number("brightness", "Brightness", -100, 100, &Params::brightness),
        number("contrast", "Contrast", -100, 100, &Params::contrast),
        number("gamma", "Gamma", -100, 100, &Params::gamma),
        number("temperature", "Temperature", -200, 200, &Params::temperature),
        number("cyanMagenta", "Cyan/Magenta", -200, 200, &Params::cyanMagenta),
        number("red", "Red", -100, 100, &Params::red),
        number("green", "Green", -100, 100, &Params::green),
        number("blue", "Blue", -100, 100, &Params::blue),
        number("tintAmount", "Flash Amount", 0, 100, &Params::tintAmount),
        kit::param("tintColor", ParamDef(Pixel{1.0f, 1.0f, 1.0f, 1.0f}).setLabel("Flash Color"), &Params::tintColor),
        kit::endGroup(),
    };

    // A zero flash amount leaves the colour whatever the flash colour is.
    bool identity(Params const& p, OutputContext const&) const {
        for (float v : {p.hue, p.saturation, p.brightness, p.contrast, p.gamma, p.temperature, p.cyanMagenta, p.red, p.green,
                        p.blue, p.tintAmount})
            if (v != 0.0f) return false;
        return true;
    }

    void render(kit::Frame<Params> const&) const { fail("correcting colour is not built yet"); }
};

kit::Registration<ColorCorrectOperator> const registration("Color Correct", caps::kBlock);

}  // namespace
}  // namespace fxx::op_colorCorrect
