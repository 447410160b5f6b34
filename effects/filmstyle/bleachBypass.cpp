// "bleachBypass", the Bleach Bypass: the film look of skipping the bleach, the frame's own
// luminance laid over a saturation-adjusted copy of it with an overlay blend (darks deeper,
// lights brighter), mixed over the frame by the amount and then tinted warm or cold. With
// A = amount / 100, s = 1 + saturation / 100, Ct = 1 + contrast / 100, T = temperature / 100,
// on the straightened pixel (r, g, b, a):
//
//   L  = 0.299 r + 0.587 g + 0.114 b
//   Lc = L Ct + (1 - Ct) 0.5                 the luminance layer, its contrast about mid grey
//   q  = L + s (c - L)                       each channel c, through Matrix::saturationMatrix
//   o  = 2 q Lc                 when q < 0.5
//      = t - 2 (t - Lc)(t - q)  otherwise, t = max(q, Lc, 1): the screen half, continuous above 1
//   out.c = (A o + (1 - A) c) K.c            K = (1 - T, 1, 1 + T); out.a = a
//
// Grey 0.2 becomes 0.08 and grey 0.8 becomes 0.92 at the defaults. An amount of exactly 0 hands
// the input on untouched (not straightened, not copied), whatever the other settings.
//
// The input is taken as it comes and straightened in the same pass (effects/color/StraightPixels.h:
// colour over alpha, a pixel of alpha below 0.0001 all 0), one frame less to allocate and walk; the
// output is marked straight. A band of 8-bit rows that the host hands is rendered from them through
// the same rows (kit::RowFilter, framework/ByteRows.h): the same bytes as the band widened, rendered
// and narrowed.
//
// Regions: the request within the input's data box, no margin; a request that misses it gives an
// output with an empty data box. Engines: the kernel "lorrik.bleachBypass" and the CPU rows take
// the same single-precision steps (within 1e-5 of full scale).
#include <algorithm>
#include <cstdint>

#include "core/Matrix.h"
#include "effects/color/StraightPixels.h"
#include "effects/filmstyle/StraightQuads.h"
#include "effects/filmstyle/bleachBypass.h"
#include "framework/ByteRows.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "ops/colour/colorEngine.h"

namespace fxx::op_bleachBypass {
namespace {

using Params = ops::BleachBypass::Params;

// What a render computes once.
struct Look {
    Matrix matrix;  // the saturation about luminance
    float contrast = 1;
    float amount = 0;
    Pixel scale{1, 1, 1, 1};  // the temperature's channel gains
    bool premultiplied = false;  // the source: straightened first

    Look(Params const& p, bool premultiplied)
        : matrix(Matrix::saturationMatrix(p.saturation / 100.0f)),
          contrast(1.0f + p.contrast / 100.0f),
          amount(p.amount / 100.0f),
          premultiplied(premultiplied) {
        float const t = p.temperature / 100.0f;
        scale = Pixel{1.0f - t, 1.0f, 1.0f + t, 1.0f};
    }
};

// Both halves worked out and one taken: on a picture whose channels cross 0.5 from pixel to pixel a
// branch would be mispredicted about half the time.
[[gnu::always_inline]] inline float overlay(float q, float l) {
    float const low = 2.0f * q * l;
    float const t = std::max(std::max(q, l), 1.0f);
    float const high = t - 2.0f * (t - l) * (t - q);
    return q < 0.5f ? low : high;
}

[[gnu::always_inline]] inline Pixel bleach(Pixel p, Look const& k) {
    if (k.premultiplied) p = color::straightened(p);
    float const l = kit::luminance(p);
    float const lc = l * k.contrast + (1.0f - k.contrast) * 0.5f;
    Pixel const q = colorengine::xformMatrix(k.matrix, p);
    float const w = 1.0f - k.amount;
    return Pixel{(k.amount * overlay(q.r, lc) + w * p.r) * k.scale.r, (k.amount * overlay(q.g, lc) + w * p.g) * k.scale.g,
                 (k.amount * overlay(q.b, lc) + w * p.b) * k.scale.b, p.a};
}

// Eight pixels at a time: the same operations in the same order as bleach().
using kit::lanes::Floats;

[[gnu::always_inline]] inline void overlay(Floats const& q, Floats const& l, Floats& out) {
    Floats const low = 2.0f * q * l;
    Floats const larger = q < l ? l : q;
    Floats const t = larger < 1.0f ? Floats{} + 1.0f : larger;
    Floats const high = t - 2.0f * (t - l) * (t - q);
    out = q < 0.5f ? low : high;
}

[[gnu::always_inline]] inline void bleach(kit::lanes::Quad const& in, Look const& k, kit::lanes::Quad& o) {
    kit::lanes::Quad p = in;
    if (k.premultiplied) filmstyle::straighten(p);
    Floats l;
    kit::lanes::luminance(p, l);
    Floats const lc = l * k.contrast + (1.0f - k.contrast) * 0.5f;
    float const* m = k.matrix.m;
    Floats const qr = p.r * m[0] + p.g * m[4] + p.b * m[8] + m[12];
    Floats const qg = p.r * m[1] + p.g * m[5] + p.b * m[9] + m[13];
    Floats const qb = p.r * m[2] + p.g * m[6] + p.b * m[10] + m[14];
    float const w = 1.0f - k.amount;
    Floats or_, og, ob;
    overlay(qr, lc, or_);
    overlay(qg, lc, og);
    overlay(qb, lc, ob);
    o.r = (k.amount * or_ + w * p.r) * k.scale.r;
    o.g = (k.amount * og + w * p.g) * k.scale.g;
    o.b = (k.amount * ob + w * p.b) * k.scale.b;
    o.a = p.a;
}

// The CPU rows: eight pixels at a time, the rest of a row one by one (the same bits).
struct Rows {
    Look k;
    void operator()(float const* in, float* out, int n) const {
        kit::lanes::quadRun(
            in, out, n, [this](kit::lanes::Quad const& q, kit::lanes::Quad& o) LANES_INLINE { bleach(q, k, o); },
            [this](Pixel const& p) { return bleach(p, k); });
    }
};

class BleachBypassOperator : public kit::RowFilter<BleachBypassOperator, Params> {
public:
    static constexpr auto& kName = ops::BleachBypass::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // straightened in the pass itself
    static constexpr bool kClipsToInput = true;
    static constexpr bool kPixelLocal = true;  // each pixel by its own rule
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("percent of the look mixed over the frame; 0 gives it back"),
                   &Params::amount),
        kit::param(
            "saturation",
            ParamDef(0.0, -100.0, 100.0)
                .setLabel("Saturation")
                .setHint("percent: the copy under the luminance layer is saturated by 1 + value / 100 (-100 grey)"),
            &Params::saturation),
        kit::param("contrast",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Contrast")
                       .setHint("percent: the luminance layer's contrast about mid grey, 1 + value / 100"),
                   &Params::contrast),
        // The flag colour-temperature sliders carry.
        kit::param(
            "temperature",
            ParamDef(0.0, -100.0, 100.0, 0x400)
                .setLabel("Temperature")
                .setHint("percent: above 0 red falls by value / 100 and blue rises as much (cooler), below 0 warmer"),
            &Params::temperature),
    };

    bool identity(Params const& p, OutputContext const&) const { return p.amount / 100.0f == 0.0f; }
    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const { return color::straightOutput(src, box); }

    // The CPU rule over runs of a row (framework/ByteRows.h), for whole renders and 8-bit bands.
    Rows rowRule(Params const& p, Image const& src, OutputContext const&) const { return Rows{Look(p, color::premultiplied(src))}; }

    void render(kit::Frame<Params> const& f) const {
        Rows const rows = rowRule(f.p, *f.src, f.output());
        Look const& k = rows.k;
        if (f.ocl())
            return kit::mapPixels(kName, f, "lorrik.bleachBypass", [&k](Pixel const& p) { return bleach(p, k); }, k.matrix,
                                  k.contrast, k.amount, k.scale, std::int32_t(k.premultiplied));
        kit::mapRows(kName, *f.src, *f.out, f.box, rows);
    }
};

kit::Registration<BleachBypassOperator> const registration("Bleach Bypass", caps::kBlock);

}  // namespace
}  // namespace fxx::op_bleachBypass
