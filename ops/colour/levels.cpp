// "levels": input and output levels on straight colour, over the request within the input's data
// box. Each colour channel x (a matte's value) goes through
//   t = max((x - b) / (w - b), 0)      input black b and white w, in percent (no division when equal)
//   t = t^(1 / gamma)                  skipped when the exponent is 1
//   y = t (W - B) + B                  output black B and white W, in percent
// and is clamped to [0, 1] when "output.clamp" is set (a parent's setting, never shown). Alpha is
// kept. A premultiplied input is straightened first (Engine::straighten) and the output stays
// straight. At the defaults (0, 1, 100 / 0, 100) the input itself is the output, whatever the clamp.
//
// Engines: the CPU rows and the kernel "color.levels" take the same single-precision steps; the
// power may differ in its last bits (within 1e-6 of full scale).
#include <algorithm>
#include <cmath>

#include "framework/Filter.h"
#include "framework/PixelMap.h"

namespace fxx::op_levels {
namespace {

struct Params {
    float inputBlack = 0.0f;
    float inputGamma = 1.0f;
    float inputWhite = 100.0f;
    float outputBlack = 0.0f;
    float outputWhite = 100.0f;
    bool clamp = false;
};

// The render values, as fractions.
struct Levels {
    explicit Levels(Params const& p)
        : b(p.inputBlack / 100.0f), w(p.inputWhite / 100.0f), g(p.inputGamma), B(p.outputBlack / 100.0f),
          W(p.outputWhite / 100.0f), e(1.0f / g), r(w - b), R(W - B) {}
    float b, w, g, B, W, e, r, R;
};

// One channel; the exponent and the clamp are chosen once per render.
template <bool Power, bool Clamp>
float level(float x, Levels const& l, float divisor) {
    float t = std::max((x - l.b) / divisor, 0.0f);
    if constexpr (Power) t = std::pow(t, l.e);
    float const y = t * l.R + l.B;
    if constexpr (Clamp) return std::clamp(y, 0.0f, 1.0f);
    return y;
}

class LevelsOperator : public kit::Filter<LevelsOperator, Params> {
public:
    static constexpr char kName[] = "levels";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String())),
        kit::output("output", ""),
        kit::group("input", "Input"),
        kit::param("input.black", ParamDef(0.0, 0.0, 100.0).setLabel("Black"), &Params::inputBlack),
        kit::param("input.gamma", ParamDef(1.0, 0.01, 10.0).setLabel("Gamma"), &Params::inputGamma),
        kit::param("input.white", ParamDef(100.0, 0.0, 100.0).setLabel("White"), &Params::inputWhite),
        kit::endGroup(),
        kit::group("output", "Output"),
        kit::param("output.black", ParamDef(0.0, 0.0, 100.0).setLabel("Black"), &Params::outputBlack),
        kit::param("output.white", ParamDef(100.0, 0.0, 100.0).setLabel("White"), &Params::outputWhite),
        kit::param("output.clamp",
                   ParamDef::boolean(false).addFlags(ParamDef::kFlag_Internal | ParamDef::kFlag_Hidden).setLabel("Clamp"),
                   &Params::clamp),
        kit::endGroup(),
    };

    bool identity(Params const& p, OutputContext const&) const {
        Levels const l(p);
        return l.g == 1.0f && l.b == 0.0f && l.w == 1.0f && l.B == 0.0f && l.W == 1.0f;
    }

    void render(kit::Frame<Params> const& f) const {
        Levels const l(f.p);
        bool const power = l.e != 1.0f;
        if (power && f.p.clamp) run<true, true>(f, l);
        else if (power) run<true, false>(f, l);
        else if (f.p.clamp) run<false, true>(f, l);
        else run<false, false>(f, l);
    }

private:
    template <bool Power, bool Clamp>
    void run(kit::Frame<Params> const& f, Levels const& l) const {
        float const d = l.r != 0.0f ? l.r : 1.0f;  // x - b exactly when the input range is empty
        kit::mapPixels(
            kName, f, "color.levels",
            [l, d](Pixel p) {
                return Pixel{level<Power, Clamp>(p.r, l, d), level<Power, Clamp>(p.g, l, d),
                             level<Power, Clamp>(p.b, l, d), p.a};
            },
            l.b, l.e, l.w, l.r, l.B, l.W, l.R, int(f.p.clamp));
    }
};

kit::Registration<LevelsOperator> const registration("Levels", caps::kBlock);

}  // namespace
}  // namespace fxx::op_levels
