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
#include <algorithm>

#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/colour/gel.h"

namespace fxx::op_gel {
namespace {

using Params = ops::Gel::Params;

// The lower edge of the highlight band: position 1 less 0.6666 of its range 1.6.
constexpr float kBandStart = 1.0f - 1.6f * 0.6666f;

// t^2 (3 - 2t) of the position of l between the band's start and 1, clamped to [0, 1].
inline float band(float l) {
    float const t = std::clamp((l - kBandStart) / (1.0f - kBandStart), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

template <bool Highlights, bool Exposure>
Pixel gel(Pixel const& p, Pixel const& q, float h, float x) {
    float const o = q.a;
    float r = (p.r * q.r) * o + p.r * (1.0f - o);
    float g = (p.g * q.g) * o + p.g * (1.0f - o);
    float b = (p.b * q.b) * o + p.b * (1.0f - o);
    float const l0 = kit::luminance(p);
    if constexpr (Highlights) {
        float const v = band(l0) * h;
        r = p.r * v + r * (1.0f - v);
        g = p.g * v + g * (1.0f - v);
        b = p.b * v + b * (1.0f - v);
    }
    if constexpr (Exposure) {
        float const d = (l0 - kit::luminance(Pixel{r, g, b, 0.0f})) * x;
        r += d, g += d, b += d;
    }
    return Pixel{r, g, b, p.a};
}

class GelOperator : public kit::Filter<GelOperator, Params> {
public:
    static constexpr auto& kName = ops::Gel::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("color", ParamDef(Pixel{249.0f / 255.0f, 188.0f / 255.0f, 158.0f / 255.0f, 1.0f}).setLabel("Color"),
                   &Params::color),
        kit::param("opacity", ParamDef(100.0, 0.0, 100.0).setLabel("Opacity"), &Params::opacity),
        kit::param("highlights", ParamDef(50.0, 0.0, 100.0).setLabel("Preserve Highlights"), &Params::highlights),
        kit::param("exposure", ParamDef(0.0, 0.0, 100.0).setLabel("Exposure Compensation"), &Params::exposure),
    };

    bool identity(Params const& p, OutputContext const&) const { return p.opacity / 100.0f == 0.0f; }

    void render(kit::Frame<Params> const& f) const {
        Pixel const q{f.p.color.r, f.p.color.g, f.p.color.b, f.p.opacity / 100.0f};
        float const h = f.p.highlights / 100.0f, x = f.p.exposure / 100.0f;
        auto run = [&](auto rule) { kit::mapPixels(kName, f, "color.gel", rule, q, h, x); };
        if (h != 0.0f && x != 0.0f) run([q, h, x](Pixel p) { return gel<true, true>(p, q, h, x); });
        else if (h != 0.0f) run([q, h, x](Pixel p) { return gel<true, false>(p, q, h, x); });
        else if (x != 0.0f) run([q, h, x](Pixel p) { return gel<false, true>(p, q, h, x); });
        else run([q, h, x](Pixel p) { return gel<false, false>(p, q, h, x); });
    }
};

kit::Registration<GelOperator> const registration("Gel", caps::kBlock);

}  // namespace
}  // namespace fxx::op_gel
