// "colorCorrect" (the effect "Grade"): the general colour corrector, as far as its master stage.
// Per frame the master parameters (slider units: degrees for the hue, percent for the rest)
// become one gamma g = gamma / 100 and one colour matrix: the gains
//   red   (1 + m)(1 - t) kR kB,   green (1 - m) kG kB,   blue (1 + |m|)(1 + t) kBl kB
// (t = temperature / 100, m = cyanMagenta / 100, kB = 1 + brightness / 100, kR, kG, kBl = 1 +
// red, green, blue / 100), then hue and saturation about the luma axis, then contrast about 0.5.
// Each pixel of straight colour takes the colour engine's tone curve of strength g and the
// matrix (ops/colour/colorEngine.h), then the flash tint: colour (1 - w) + tintColor w' with
// w' = tintAmount / 100 and w = tintColor's alpha w'. Alpha is kept. With every setting neutral
// the input itself is the output.
//
// The tonal-range stages (shadows, midtones and highlights, with their weight mattes as outputs)
// are not built yet; their parameters are not declared.
//
// A premultiplied input is straightened first; the output is straight over the request within the
// input's data box. Engines: the CPU rows and the kernel "color.colorCorrect" take the same steps
// (within 1e-5 of full scale).
#include "ops/colour/colorCorrect.h"

#include <cmath>
#include <cstring>

#include "core/Matrix.h"
#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/colour/colorEngine.h"

namespace fxx::op_colorCorrect {
namespace {

using Params = ops::ColorCorrect::Params;

// How a host may tint a slider; nothing here reads them.
constexpr std::uint32_t kRedSlider = 0x10, kGreenSlider = 0x20, kBlueSlider = 0x40, kBrightnessSlider = 0x100,
                        kHueSlider = 0x200, kTemperatureSlider = 0x400, kTintSlider = 0x800;

kit::Row<Params> number(char const* id, char const* label, double low, double high, float Params::*field,
                        std::uint32_t marker = 0) {
    return kit::param(id, ParamDef(0.0, low, high).setLabel(label).addFlags(marker), field);
}

// The master stage of a frame.
struct Master {
    Matrix matrix;
    float gamma = 0;
    Pixel tint;  // colour already scaled by the amount; a: the amount of the tint

    explicit Master(Params const& p) {
        float const t = p.temperature / 100.0f, m = p.cyanMagenta / 100.0f, kB = 1.0f + p.brightness / 100.0f;
        matrix.m[0] = (1.0f + m) * (1.0f - t) * (1.0f + p.red / 100.0f) * kB;
        matrix.m[5] = (1.0f - m) * (1.0f + p.green / 100.0f) * kB;
        matrix.m[10] = (1.0f + std::fabs(m)) * (1.0f + t) * (1.0f + p.blue / 100.0f) * kB;
        float const s = p.saturation / 100.0f, ct = p.contrast / 100.0f;
        // Later factors act after earlier ones (Matrix products apply their right factor first).
        if (s != 0.0f || p.hue != 0.0f) matrix = Matrix::hueSaturationMatrix(p.hue, s) * matrix;
        if (ct != 0.0f) matrix = Matrix::contrastMatrix(ct) * matrix;
        gamma = p.gamma / 100.0f;
        float const k = p.tintAmount / 100.0f;
        tint = Pixel{p.tintColor.r * k, p.tintColor.g * k, p.tintColor.b * k, p.tintColor.a * k};
    }

    bool neutral() const {
        return std::memcmp(matrix.m, Matrix::kIdentity.m, sizeof matrix.m) == 0 && gamma == 0.0f && tint.a == 0.0f;
    }
};

Pixel tinted(Pixel const& p, Pixel const& tint) {
    float const w = 1.0f - tint.a;
    return Pixel{p.r * w + tint.r, p.g * w + tint.g, p.b * w + tint.b, p.a};
}

class ColorCorrectOperator : public kit::Filter<ColorCorrectOperator, Params> {
public:
    static constexpr auto& kName = ops::ColorCorrect::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("master", "Master"),
        number("hue", "Hue", -360, 360, &Params::hue, kHueSlider),
        number("saturation", "Saturation", -100, 200, &Params::saturation),
        number("brightness", "Brightness", -100, 100, &Params::brightness, kBrightnessSlider),
        number("contrast", "Contrast", -100, 100, &Params::contrast),
        number("gamma", "Gamma", -100, 100, &Params::gamma),
        number("temperature", "Temperature", -200, 200, &Params::temperature, kTemperatureSlider),
        number("cyanMagenta", "Cyan/Magenta", -200, 200, &Params::cyanMagenta, kTintSlider),
        number("red", "Red", -100, 100, &Params::red, kRedSlider),
        number("green", "Green", -100, 100, &Params::green, kGreenSlider),
        number("blue", "Blue", -100, 100, &Params::blue, kBlueSlider),
        number("tintAmount", "Flash Amount", 0, 100, &Params::tintAmount),
        kit::param("tintColor", ParamDef(Pixel{1.0f, 1.0f, 1.0f, 1.0f}).setLabel("Flash Color"), &Params::tintColor),
        kit::endGroup(),
    };

    bool identity(Params const& p, OutputContext const&) const { return Master(p).neutral(); }

    void render(kit::Frame<Params> const& f) const {
        Master const m(f.p);
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "color.colorCorrect"))
                .args(f.src, f.out, m.matrix, m.gamma, m.tint)
                .execute(f.box);
        } else if (m.tint.a == 0.0f) {
            colorengine::masterRows(*f.src, *f.out, f.box, colorengine::RangeTransform{m.matrix, 0, 0, m.gamma, true});
        } else {
            kit::mapPixels(kName, *f.src, *f.out, f.box, [&m](Pixel const& p) {
                return tinted(colorengine::xformMatrix(m.matrix, colorengine::computeGamma(p, m.gamma)), m.tint);
            });
        }
    }
};

kit::Registration<ColorCorrectOperator> const registration("Color Correct", caps::kBlock);

}  // namespace
}  // namespace fxx::op_colorCorrect
