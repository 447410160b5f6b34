// "levels": input and output levels on straight colour, over the request within the input's data
// box. Each colour channel x (a matte's value) goes through
//   t = max((x - b) / (w - b), 0)      input black b and white w, in percent (x - b when equal)
//   t = t^(1 / gamma)                  skipped when the exponent is 1
//   y = t (W - B) + B                  output black B and white W, in percent
// and is clamped to [0, 1] when "output.clamp" is set (a parent's setting, never shown). Alpha is
// kept. A premultiplied input is straightened first (Engine::straighten) and the output stays
// straight. At the defaults (0, 1, 100 / 0, 100) the input itself is the output, whatever the clamp.
//
// Engines: the CPU rows (a pixel's colour in one SSE register) and the kernel "color.levels" take
// the same single-precision steps, dividing by the input range as a product with its reciprocal;
// the reciprocal and the power may differ in their last bits (within 1e-6 of full scale).
#include <immintrin.h>

#include <cmath>

#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/colour/levels.h"

namespace fxx::op_levels {
namespace {

using Params = ops::Levels::Params;

// The render values, as fractions.
struct Levels {
    explicit Levels(Params const& p)
        : b(p.inputBlack / 100.0f), w(p.inputWhite / 100.0f), g(p.inputGamma), B(p.outputBlack / 100.0f),
          W(p.outputWhite / 100.0f), e(1.0f / g), r(w - b), R(W - B) {}
    float b, w, g, B, W, e, r, R;
};

// The per-pixel constants in four lanes; only the colour lanes of a result are kept.
struct Lanes {
    explicit Lanes(Levels const& l)
        : black(_mm_set1_ps(l.b)), scale(_mm_set1_ps(l.r != 0.0f ? 1.0f / l.r : 1.0f)), range(_mm_set1_ps(l.R)),
          base(_mm_set1_ps(l.B)), e(l.e) {}
    __m128 black, scale, range, base;  // scale: x - b exactly when the input range is empty
    float e;
};

// One pixel, red, green and blue at once; the exponent and the clamp are chosen once per render.
template <bool Power, bool Clamp>
Pixel level(Pixel const& p, Lanes const& k) {
    __m128 t = _mm_max_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(&p.r), k.black), k.scale), _mm_setzero_ps());
    if constexpr (Power) {
        alignas(16) float v[4];
        _mm_store_ps(v, t);
        for (int c = 0; c < 3; ++c) v[c] = std::pow(v[c], k.e);
        t = _mm_load_ps(v);
    }
    __m128 y = _mm_add_ps(_mm_mul_ps(t, k.range), k.base);
    if constexpr (Clamp) y = _mm_min_ps(_mm_max_ps(y, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    Pixel out;
    _mm_storeu_ps(&out.r, y);
    out.a = p.a;
    return out;
}

class LevelsOperator : public kit::Filter<LevelsOperator, Params> {
public:
    static constexpr auto& kName = ops::Levels::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kAlphaAsItReads = true;  // straightened pixel by pixel as the rule reads it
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
        Lanes const k(l);
        kit::mapPixels(kName, f, "color.levels", [k](Pixel p) { return level<Power, Clamp>(p, k); }, l.b, l.e, l.w, l.r,
                       l.B, l.W, l.R, int(f.p.clamp));
    }
};

kit::Registration<LevelsOperator> const registration("Levels", caps::kBlock);

}  // namespace
}  // namespace fxx::op_levels
