// "colorInfrared" (the effect "Color Infrared"): colour infrared film. Per pixel P = (r, g, b, a)
// of the straightened source, with mg = "magenta" / 100, bl = "blue" / 100, ct = "contrast" / 100
// and M the hue rotation by "hue" degrees (Matrix::hueMatrix):
//
//   CMYK with magenta replaced by yellow: k = min(1 - r, 1 - g, 1 - b); cyan = (1 - r - k) / (1 - k),
//   yellow = (1 - b - k) / (1 - k) (both 0 when k is 1); R = 1 - (cyan (1 - k) + k),
//   G = B = 1 - (yellow (1 - k) + k)      (R = r and G = B = b up to rounding)
//   R = min(R + R mg, 1), B = min(B + B bl, 1), s = R
//   w = smhCurve(0.1, 0.5, B)             dark blues turn, bright ones do not
//   Q = M (R, G, B) w + (R, G, B) (1 - w)
//   out.rgb = overlay(Q, s) ct + Q (1 - ct), out.a = a
//   overlay(q, s) = 2 q s for q < 0.5, else t - 2 (t - s)(t - q) with t = max(s, q, 1)
//
// The input is taken as it comes and straightened in the same pass (effects/color/StraightPixels.h);
// the output is marked straight. A band of 8-bit rows that the host hands is rendered from them
// through the same rows (kit::RowFilter, framework/ByteRows.h): the same bytes as the band widened,
// rendered and narrowed.
//
// Regions: the output covers the request within the source's data box. Engines: the CPU rows and
// the kernel "artLooks.colorInfrared" take the same steps (within 1e-5).
#include <algorithm>
#include <cmath>

#include "core/Matrix.h"
#include "effects/color/StraightPixels.h"
#include "framework/ByteRows.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "ops/colour/colorEngine.h"

namespace fxx::op_colorInfrared {
namespace {

struct Params {
    float magenta = 40;
    float blue = 40;
    float hue = -50;
    float contrast = 80;
};

// std::fmin and std::fmax without the library call (the compiler keeps the call for their NaN
// rule): a NaN gives the other operand. They choose between equal zeros as minss and maxss do,
// which changes nothing here (no operand below is ever -0, and the overlay's maximum takes 1).
inline float minOf(float a, float b) { return a < b || b != b ? a : b; }
inline float maxOf(float a, float b) { return a > b || b != b ? a : b; }

float overlay(float q, float s) {
    if (q < 0.5f) return 2.0f * q * s;
    float const t = maxOf(maxOf(s, q), 1.0f);
    return t - 2.0f * (t - s) * (t - q);
}

// One pixel.
struct Infrared {
    float mg, bl, ct;
    Matrix m;

    Pixel operator()(Pixel v) const {
        float const tc = 1.0f - v.r, tm = 1.0f - v.g, ty = 1.0f - v.b;
        float const k = minOf(minOf(tc, tm), ty);
        float cyan = 0.0f, yellow = 0.0f;
        if (k != 1.0f) {
            cyan = (tc - k) / (1.0f - k);
            yellow = (ty - k) / (1.0f - k);
        }
        float r = 1.0f - (cyan * (1.0f - k) + k);
        float const g = 1.0f - (yellow * (1.0f - k) + k);
        float b = g;
        r = minOf(r + r * mg, 1.0f);
        b = minOf(b + b * bl, 1.0f);
        float const s = r, w = colorengine::smhCurve(0.1f, 0.5f, b);
        Pixel const x = colorengine::xformMatrix(m, Pixel{r, g, b, 1.0f});
        float const q[3] = {x.r * w + r * (1.0f - w), x.g * w + g * (1.0f - w), x.b * w + b * (1.0f - w)};
        float o[3];
        for (int c = 0; c < 3; ++c) o[c] = overlay(q[c], s) * ct + q[c] * (1.0f - ct);
        return Pixel{o[0], o[1], o[2], v.a};
    }
};

// Eight pixels: the same operations in the same order, the branches as selections.
struct InfraredLanes {
    using Floats = kit::lanes::Floats;
    Infrared const& px;
    kit::lanes::Window window{0.1f, 0.5f};

    static void minOf(Floats const& a, Floats const& b, Floats& out) LANES_INLINE { out = (a < b) | (b != b) ? a : b; }
    static void maxOf(Floats const& a, Floats const& b, Floats& out) LANES_INLINE { out = (a > b) | (b != b) ? a : b; }

    void overlay(Floats const& q, Floats const& s, Floats const& ct, Floats& out) const LANES_INLINE {
        Floats t;
        maxOf(s, q, t);
        maxOf(t, Floats{} + 1.0f, t);
        Floats const low = 2.0f * q * s, high = t - 2.0f * (t - s) * (t - q);
        out = (q < 0.5f ? low : high) * ct + q * (1.0f - ct);
    }

    void operator()(kit::lanes::Quad const& v, kit::lanes::Quad& out) const LANES_INLINE {
        Floats const zero{}, unit = zero + 1.0f;
        Floats const tc = 1.0f - v.r, tm = 1.0f - v.g, ty = 1.0f - v.b;
        Floats k;
        minOf(tc, tm, k);
        minOf(k, ty, k);
        auto const divides = k != 1.0f;
        Floats const cyan = divides ? (tc - k) / (1.0f - k) : zero;
        Floats const yellow = divides ? (ty - k) / (1.0f - k) : zero;
        Floats r = 1.0f - (cyan * (1.0f - k) + k);
        Floats const g = 1.0f - (yellow * (1.0f - k) + k);
        Floats b = g;
        minOf(r + r * px.mg, unit, r);
        minOf(b + b * px.bl, unit, b);
        Floats w;
        window(b, w);
        float const* m = px.m.m;
        Floats const xr = ((r * m[0] + g * m[4]) + b * m[8]) + m[12];
        Floats const xg = ((r * m[1] + g * m[5]) + b * m[9]) + m[13];
        Floats const xb = ((r * m[2] + g * m[6]) + b * m[10]) + m[14];
        Floats const keep = 1.0f - w, ct = zero + px.ct;
        overlay(xr * w + r * keep, r, ct, out.r);
        overlay(xg * w + g * keep, r, ct, out.g);
        overlay(xb * w + b * keep, r, ct, out.b);
        out.a = v.a;
    }
};

// The CPU rows: the input straightened as they read it where it is premultiplied, then the
// divisions and the overlay's branches eight pixels at a time, the rest of a row one by one.
struct Rows {
    Infrared px;
    bool premultiplied;

    Pixel one(Pixel v) const { return px(premultiplied ? kit::straightened(v) : v); }
    void operator()(float const* in, float* out, int n) const {
        InfraredLanes const lanes{px};
        kit::lanes::quadRun(
            in, out, n,
            [this, &lanes](kit::lanes::Quad const& q, kit::lanes::Quad& o) LANES_INLINE {
                kit::lanes::Quad v = q;
                if (premultiplied) kit::lanes::straighten(v);
                lanes(v, o);
            },
            [this](Pixel v) { return one(v); });
    }
};

class ColorInfraredOperator : public kit::RowFilter<ColorInfraredOperator, Params> {
public:
    static constexpr char kName[] = "colorInfrared";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // straightened in the pass
    static constexpr bool kAlphaAsItReads = true;  // a straightened view straightened as the rows read it
    static constexpr bool kClipsToInput = true;
    static constexpr bool kPixelLocal = true;  // each pixel by its own rule
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("magenta",
                   ParamDef(40.0, -100.0, 100.0)
                       .setLabel("Magenta")
                       .setHint("percent added to red's infrared stand-in, R + R x value / 100")
                       .addFlags(0x800),
                   &Params::magenta),
        kit::param("blue",
                   ParamDef(40.0, -100.0, 100.0)
                       .setLabel("Blue")
                       .setHint("percent added to blue, B + B x value / 100")
                       .addFlags(0x40),
                   &Params::blue),
        kit::param("hue",
                   ParamDef(-50.0, -360.0, 360.0)
                       .setLabel("Hue")
                       .setHint("degrees the darker blues' hue turns")
                       .addFlags(0x200),
                   &Params::hue),
        kit::param("contrast",
                   ParamDef(80.0, 0.0, 100.0)
                       .setLabel("Contrast")
                       .setHint("percent of the overlay of the picture on its red mixed in"),
                   &Params::contrast),
    };

    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const { return color::straightOutput(src, box); }

    // The CPU rule over runs of a row (framework/ByteRows.h), for whole renders and 8-bit bands.
    Rows rowRule(Params const& p, Image const& src, OutputContext const&) const {
        return Rows{Infrared{p.magenta / 100.0f, p.blue / 100.0f, p.contrast / 100.0f, Matrix::hueMatrix(p.hue)},
                    color::premultiplied(src)};
    }

    void render(kit::Frame<Params> const& f) const {
        Rows const rows = rowRule(f.p, *f.src, f.output());
        if (f.ocl()) {
            // The kernel takes straight colour: the engine's pass first.
            kit::Frame<Params> const straight{f.p, f.in, f.ctx, f.engine, f.engine.straighten(f.src), f.out, f.box, kit::AlphaRead::AsStored, nullptr};
            Infrared const& rule = rows.px;
            kit::mapPixels(kName, straight, "artLooks.colorInfrared", rule, rule.mg, rule.bl, rule.ct, rule.m);
            return;
        }
        kit::mapRows(kName, *f.src, *f.out, f.box, rows, f.read);
    }
};

kit::Registration<ColorInfraredOperator> const registration("Color Infrared", caps::kBlock);

}  // namespace
}  // namespace fxx::op_colorInfrared
