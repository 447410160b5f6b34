// "scanlineTexture" (the effect "Scanline"): horizontal television scanlines laid over the picture.
//
// The pattern is one period high and as wide as the frame: three lines, one per colour, each at
// its own offset within the period ("rollR", "rollG", "rollB" in percent of half a period), eased
// by "softness" and, when soft, blurred vertically ("pyramidBlur", 1 pixel across and
// P x softness x 0.08 pixels down). scanline::pattern (scanlineTexture.h) gives its numbers: over
// 1080 rows at size 4 % the period is 10.8 pixels, the pattern 11 rows and the lines 6 thick.
// The pattern is mapped over the frame turned by "angle" about the frame's centre and scrolled by
// "rollRGB" and the integral of "rollSpeed" (a quarter period per 100 % each thirtieth of a
// second), sampled with Catmull-Rom taps (negative lobes counted as 0) that wrap around it. The
// layer L then darkens the source: L = (I.rgb x (1 - s.rgb), s.a) for a line strength s; with the
// apply mode "None" the lines stand alone, L = (1 - s.rgb, s.a).
//
// After the layer, in order: "glow" of the layer ("Pre Glow"), the blend of the layer over the
// source by "alphaComposite" ("applymode", "applyMix"), colour noise ("noise", "noiseSize",
// "nspeed", "monochromeN": specks picked by a hash of the position and a "perlinNoise" map), the
// "glow" of the result ("Post Glow"), and "vyxVignette" (the group "vignette"), premultiplied
// around it when the host works in straight alpha. "enable" is declared hidden and never read.
//
// Regions: the pattern is sized and centred on the frame (the input's box within the frame), and
// every stage runs over it, so a tile equals the same part of the whole frame; the output is cut
// to the request. A frame that misses the input gives an empty output.
//
// Engines: the CPU rows and the kernels of the program "scanlineTexture" follow one rule: the line
// strength is weighted by the input's alpha once (in the layer), the layer of apply mode "None" is
// the inverted lines' straight colour, the noise shifts a speck's column by (int)(ns x nv) and its
// row is held inside the noise map. The engines agree within 1e-4 (float rounding of the mapping
// and of the children's own engines).
//
// Speed: on the CPU, with the apply mode "Normal" and no pre glow, each row of the layer is laid
// over the picture as it is drawn (scanline::layerOverCpu, the bits of "alphaComposite"'s own rows)
// and a premultiplied float source is straightened pixel by pixel as it is read, so neither the
// layer nor the straightened source becomes a frame of its own.
#include <algorithm>
#include <cmath>
#include <vector>

#include <CL/cl.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/Parallel.h"
#include "framework/PixelLanes.h"
#include "effects/filmstyle/VignetteRows.h"
#include "effects/filmstyle/vyxVignette.h"
#include "ops/geometry/vignette.h"
#include "effects/stylize/WholeFrame.h"
#include "effects/stylize/scanlineTexture.h"
#include "framework/Layers.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "image/OclKernel.h"
#include "ops/composite/alphaComposite.h"
#include "ops/filter/pyramidBlur.h"
#include "ops/generator/glow.h"
#include "ops/generator/perlinNoise.h"

namespace fxx::scanline {

Pattern pattern(ops::ScanlineTexture::Params const& p, int height) {
    Pattern r;
    r.sizeQ = p.size / 100.0f * float(height) * 0.25f;
    r.rows = int(std::ceil(r.sizeQ));
    if (r.rows <= 0) r.rows = 1;
    r.thick = std::ceil(float(r.rows + 1) * p.thickness / 100.0f * 0.5f);
    r.q = p.softness / 100.0f;
    r.maxVal = r.q < 0.7f ? 1.0f : (r.q - 1.0f) * -3.3333333f;
    float const rolls[3] = {p.rollR, p.rollG, p.rollB};
    for (int c = 0; c < 3; ++c) r.centre[c] = float(r.rows) * 0.5f + rolls[c] / 100.0f * r.sizeQ * 0.5f;
    return r;
}

namespace {

int wrapInto(int v, int n) {
    int const r = v % n;
    return r < 0 ? r + n : r;
}

// The layer's value from the line strength sc at a picture pixel `in`.
inline void revert(float const* in, float const (&sc)[4], std::int32_t mode, float* o) {
    float const ia = in[3];
    if (mode != 0) {
        o[0] = in[0] * (1 - sc[0] * ia), o[1] = in[1] * (1 - sc[1] * ia), o[2] = in[2] * (1 - sc[2] * ia);
    } else {
        o[0] = 1 - sc[0] * ia, o[1] = 1 - sc[1] * ia, o[2] = 1 - sc[2] * ia;
    }
    o[3] = sc[3] * ia;
}

// The taps of an unturned row: the pattern rows it weighs and their weights (n of them), their sum
// and, for a sum of 0, the pattern row read as it is.
struct RowTaps {
    float wy[4];
    float const* line[4];
    int n = 0;
    float total = 0;
    float const* plain = nullptr;
};

// The layer of one pixel of an unturned row at pattern column k, as layerRow computes it.
[[gnu::always_inline]] inline void unturnedLayer(RowTaps const& t, int k, float const* in, std::int32_t mode, float* o) {
    float sc[4];
    if (t.total != 0.0f) {
        float sum[4] = {0, 0, 0, 0};
        for (int j = 0; j < t.n; ++j) {
            float const* p = t.line[j] + 4 * k;
            for (int ch = 0; ch < 4; ++ch) sum[ch] += t.wy[j] * p[ch];
        }
        for (int ch = 0; ch < 4; ++ch) sc[ch] = sum[ch] / t.total;
    } else {
        for (int ch = 0; ch < 4; ++ch) sc[ch] = t.plain[4 * k + ch];
    }
    revert(in, sc, mode, o);
}

// The taps of the unturned row `row`.
inline RowTaps unturnedTaps(Image const& PAT, int row, Mapping const& map) {
    int const P = PAT.dod.height();
    float const y = float(row) + map.ystart;
    float const v = std::fmod(map.m[4] * y + map.m[5], map.sizeQ);  // the unturned row: y itself
    float const ys = (v - 0.5f * map.sizeQ) * map.yscale + 0.5f * map.sizeQ;
    int const py = int(ys);
    RowTaps t;
    for (int j = 0; j < 4; ++j) {
        int const r = py - 2 + j;
        float const w = catrom(float(r) - ys);
        if (w == 0.0f) continue;
        t.wy[t.n] = w;
        t.line[t.n++] = reinterpret_cast<float const*>(PAT.pixel(0, wrapInto(r, P)));
    }
    for (int j = 0; j < t.n; ++j) t.total += t.wy[j];
    t.plain = reinterpret_cast<float const*>(PAT.pixel(0, wrapInto(py, P)));
    return t;
}

// One row of the layer from its picture's row `in` (straight, pixels x0 to x1) into `o`.
[[gnu::always_inline]] inline void layerRow(Image const& PAT, float const* in, float* o, int row, int x0, int x1, Mapping const& map, std::int32_t mode) {
    float const* const m = map.m;
    float const sizeQ = map.sizeQ, yscale = map.yscale;
    int const W = PAT.dod.width(), P = PAT.dod.height();
    int const taps = 4;  // twice the Catmull-Rom support
    // Unturned (m = identity, as at angle 0): a pixel's point is (x, y') itself, so its columns'
    // weights are catrom(-2), catrom(-1), catrom(0), catrom(1) = 0, 0, 1, 0 and only its own column
    // counts, with the weight of its row alone; the rows' weights are the row's. The sums below are
    // the general loop's, term for term.
    bool const unturned = m[0] == 1.0f && m[1] == 0.0f && m[2] == 0.0f && m[3] == 0.0f && m[4] == 1.0f && m[5] == 0.0f;
    float const y = float(row) + map.ystart;
    if (unturned) {
        RowTaps const t = unturnedTaps(PAT, row, map);
        for (int col = x0, k = wrapInto(x0, W); col < x1; ++col, in += 4, o += 4) {
            unturnedLayer(t, k, in, mode, o);
            if (++k == W) k = 0;
        }
        return;
    }
    for (int col = x0; col < x1; ++col, in += 4, o += 4) {
        float const x = float(col);
        float const xs = m[0] * x + m[1] * y + m[2];
        float const yr = m[3] * x + m[4] * y + m[5];
        float const v = std::fmod(yr, sizeQ);
        float const ys = (v - 0.5f * sizeQ) * yscale + 0.5f * sizeQ;
        int const px = int(xs), py = int(ys);
        float sum[4] = {0, 0, 0, 0}, total = 0;
        for (int j = 0; j < taps; ++j) {
            int const r = py - taps / 2 + j;
            float const wy = catrom(float(r) - ys);
            if (wy == 0.0f) continue;
            float const* line = reinterpret_cast<float const*>(PAT.pixel(0, wrapInto(r, P)));
            for (int i = 0; i < taps; ++i) {
                int const k = px - taps / 2 + i;
                float const wx = catrom(float(k) - xs);
                if (wx == 0.0f) continue;
                float const wt = wy * wx;
                float const* t = line + 4 * wrapInto(k, W);
                for (int ch = 0; ch < 4; ++ch) sum[ch] += wt * t[ch];
                total += wt;
            }
        }
        float sc[4];
        if (total != 0.0f) {
            for (int ch = 0; ch < 4; ++ch) sc[ch] = sum[ch] / total;
        } else {
            float const* t = reinterpret_cast<float const*>(PAT.pixel(wrapInto(px, W), wrapInto(py, P)));
            for (int ch = 0; ch < 4; ++ch) sc[ch] = t[ch];
        }
        revert(in, sc, mode, o);
    }
}

namespace lanes = kit::lanes;
using lanes::Floats;
using lanes::Quad;

constexpr float kNoAlpha = 0.00001f;  // "alphaComposite" straightens what has less alpha to nothing

// "alphaComposite" at "Normal" of a straight layer pixel f over a straight picture pixel b: its
// premultiplied compositing, or with `preserveRGB` its straight one; the same operations in the
// same order as its rows, so the same bits.
inline Pixel normalOver(Pixel const& f, Pixel const& b, Over const& c) {
    using namespace kit::pixelmath;
    if (!c.preserveRGB) {
        Pixel const pf{f.r * f.a, f.g * f.a, f.b * f.a, f.a}, pb{b.r * b.a, b.g * b.a, b.b * b.a, b.a};
        Pixel q = pf * (1.0f - b.a) + pb * (1.0f - f.a) + f * (f.a * b.a);
        q.a = f.a + b.a * (1.0f - f.a);
        Pixel const v = pf + pb * (1.0f - pf.a);
        Pixel const r = mix(pb, mix(v, q, c.mix), c.opacity);
        if (r.a < kNoAlpha) return Pixel{};
        return Pixel{r.r / r.a, r.g / r.a, r.b / r.a, r.a};
    }
    Pixel const q = mix(b, f, f.a);  // the blend's colour is the layer's, at the layer's alpha
    Pixel const v = mix(b, f, f.a);
    return mix(b, mix(v, q, c.mix), c.opacity);
}

[[gnu::always_inline]] inline void mixQ(Quad const& x, Quad const& y, Floats const& t, Quad& out) {
    out.r = x.r + (y.r - x.r) * t;
    out.g = x.g + (y.g - x.g) * t;
    out.b = x.b + (y.b - x.b) * t;
    out.a = x.a + (y.a - x.a) * t;
}

// normalOver eight pixels at a time.
[[gnu::always_inline]] inline void normalOver(Quad const& f, Quad const& b, Over const& c, Quad& result) {
    Floats const one = Floats{} + 1.0f, mixT = Floats{} + c.mix, opacity = Floats{} + c.opacity;
    if (!c.preserveRGB) {
        Quad const pf{f.r * f.a, f.g * f.a, f.b * f.a, f.a}, pb{b.r * b.a, b.g * b.a, b.b * b.a, b.a};
        Floats const fb = f.a * b.a, notB = one - b.a, notF = one - f.a;
        Quad q;
        q.r = pf.r * notB + pb.r * notF + f.r * fb;
        q.g = pf.g * notB + pb.g * notF + f.g * fb;
        q.b = pf.b * notB + pb.b * notF + f.b * fb;
        q.a = f.a + b.a * notF;
        Floats const notPf = one - pf.a;
        Quad const v{pf.r + pb.r * notPf, pf.g + pb.g * notPf, pf.b + pb.b * notPf, pf.a + pb.a * notPf};
        Quad inner, r;
        mixQ(v, q, mixT, inner);
        mixQ(pb, inner, opacity, r);
        Floats const zero{};
        auto const none = r.a < kNoAlpha;
        result.r = none ? zero : r.r / r.a;
        result.g = none ? zero : r.g / r.a;
        result.b = none ? zero : r.b / r.a;
        result.a = none ? zero : r.a;
        return;
    }
    Quad q, v, inner;
    mixQ(b, f, f.a, q);
    mixQ(b, f, f.a, v);
    mixQ(v, q, mixT, inner);
    mixQ(b, inner, opacity, result);
}

// A row of the picture read as `read` says (in place where it reads as stored).
FXX_CLONES void readRow(float const* in, float* out, int n, kit::AlphaRead read) {
    int x = 0;
    for (; x + lanes::kLanes <= n; x += lanes::kLanes, in += 4 * lanes::kLanes, out += 4 * lanes::kLanes) {
        Quad q;
        lanes::load(in, q);
        lanes::readAs(q, read);
        lanes::store(out, q);
    }
    for (; x < n; ++x, in += 4, out += 4) kit::pixels::store<4>(out, kit::readAs(kit::pixels::load<4>(in), read));
}

// A row of the layer f laid over the picture b into `out`.
FXX_CLONES void overRow(float const* f, float const* b, float* out, int n, Over const& c) {
    int x = 0;
    for (; x + lanes::kLanes <= n; x += lanes::kLanes, f += 4 * lanes::kLanes, b += 4 * lanes::kLanes, out += 4 * lanes::kLanes) {
        Quad qf, qb, o;
        lanes::load(f, qf);
        lanes::load(b, qb);
        normalOver(qf, qb, c, o);
        lanes::store(out, o);
    }
    for (; x < n; ++x, f += 4, b += 4, out += 4)
        kit::pixels::store<4>(out, normalOver(kit::pixels::load<4>(f), kit::pixels::load<4>(b), c));
}

// An unturned row's run of `count` pixels from pattern column k (no wrap within it): each stored
// pixel read as `read` says, its layer, and the layer laid over it, eight pixels at a time with
// the same operations in the same order as the one-pixel rules.
FXX_CLONES void unturnedOverRun(RowTaps const& t, int k, float const* in, float* out, int count, kit::AlphaRead read,
                                std::int32_t mode, Over const& c) {
    int x = 0;
    Floats const zero{}, one = zero + 1.0f, total = zero + t.total;
    for (; x + lanes::kLanes <= count; x += lanes::kLanes, k += lanes::kLanes, in += 4 * lanes::kLanes, out += 4 * lanes::kLanes) {
        Quad b;
        lanes::load(in, b);
        lanes::readAs(b, read);
        Quad sc;
        if (t.total != 0.0f) {
            Quad sum{zero, zero, zero, zero};
            for (int j = 0; j < t.n; ++j) {
                Quad p;
                lanes::load(t.line[j] + 4 * k, p);
                Floats const w = zero + t.wy[j];
                sum.r += w * p.r, sum.g += w * p.g, sum.b += w * p.b, sum.a += w * p.a;
            }
            sc = Quad{sum.r / total, sum.g / total, sum.b / total, sum.a / total};
        } else {
            lanes::load(t.plain + 4 * k, sc);
        }
        Quad f;
        if (mode != 0) f.r = b.r * (one - sc.r * b.a), f.g = b.g * (one - sc.g * b.a), f.b = b.b * (one - sc.b * b.a);
        else f.r = one - sc.r * b.a, f.g = one - sc.g * b.a, f.b = one - sc.b * b.a;
        f.a = sc.a * b.a;
        Quad o;
        normalOver(f, b, c, o);
        lanes::store(out, o);
    }
    for (; x < count; ++x, ++k, in += 4, out += 4) {
        Pixel const b = kit::readAs(kit::pixels::load<4>(in), read);
        float f[4];
        unturnedLayer(t, k, &b.r, mode, f);
        kit::pixels::store<4>(out, normalOver(kit::pixels::load<4>(f), b, c));
    }
}

}  // namespace

void layerCpu(Image const& PAT, Image const& I, Image& L, Box const& F, Mapping const& map, std::int32_t mode) {
    Parallel::forEachRow(F.y0, F.y1, [&](int row) {
        layerRow(PAT, reinterpret_cast<float const*>(I.pixel(F.x0, row)), reinterpret_cast<float*>(L.pixel(F.x0, row)), row,
                 F.x0, F.x1, map, mode);
    });
}

void layerOverCpu(Image const& PAT, Image const& I, kit::AlphaRead read, Image& out, Box const& F, Mapping const& map,
                  std::int32_t mode, Over const& over) {
    float const* const m = map.m;
    bool const unturned = m[0] == 1.0f && m[1] == 0.0f && m[2] == 0.0f && m[3] == 0.0f && m[4] == 1.0f && m[5] == 0.0f;
    int const n = F.width(), W = PAT.dod.width();
    Parallel::forEachRow(F.y0, F.y1, [&](int row) {
        float const* in = reinterpret_cast<float const*>(I.pixel(F.x0, row));
        float* o = reinterpret_cast<float*>(out.pixel(F.x0, row));
        if (unturned) {
            // The row in runs between the pattern's wraps.
            RowTaps const t = unturnedTaps(PAT, row, map);
            for (int done = 0, k = wrapInto(F.x0, W); done < n; k = 0) {
                int const count = std::min(n - done, W - k);
                unturnedOverRun(t, k, in + 4 * done, o + 4 * done, count, read, mode, over);
                done += count;
            }
            return;
        }
        // Each worker's picture and layer rows, kept between frames.
        thread_local std::vector<float> picture, layer;
        if (layer.size() < std::size_t(4 * n)) picture.resize(std::size_t(4 * n)), layer.resize(std::size_t(4 * n));
        if (read != kit::AlphaRead::AsStored) {
            readRow(in, picture.data(), n, read);
            in = picture.data();
        }
        layerRow(PAT, in, layer.data(), row, F.x0, F.x1, map, mode);
        overRow(layer.data(), in, o, n, over);
    });
}

}  // namespace fxx::scanline

namespace fxx::op_scanlineTexture {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using Params = ops::ScanlineTexture::Params;
using GlowOrder = ops::ScanlineTexture::GlowOrder;

// The one-colour line of a pattern row y (0 outside the line): strength eased by the softness.
float lineStrength(int y, int rows, float yc, float half, float q, float m) {
    float const h0 = yc < 0.5f * float(rows) ? -float(rows) : float(rows);
    float const d = std::fabs(yc - float(y)), d0 = std::fabs(yc - (float(y) + h0));
    if (!(d < half || d0 < half)) return 0.0f;
    float const ratio = 1.0f - std::min(d, d0) / half;
    float const x = std::clamp(ratio / q, 0.0f, 1.0f);  // q = 0: infinity, a hard line
    return x * x * (3.0f - 2.0f * x) * m;
}

class ScanlineOp : public stylize::WholeFrame<ScanlineOp, Params> {
public:
    static constexpr auto& kName = ops::ScanlineTexture::kName;
    // The layer darkens straight colour; the children are given it as such.
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    // The CPU rows that lay the layer over the picture straighten a float source as they read it.
    static constexpr bool kAlphaAsItReads = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("enable", ParamDef::boolean(false, ParamDef::kFlag_Hidden | ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::enable),
        kit::param(
            "size",
            ParamDef(4.0f, 1.0f, 100.0f)
                .setLabel("Size")
                .setHint(
                    "the lines' period: value percent of a quarter of the frame height (4: 10.8 px at 1080 lines)"),
            &Params::size),
        kit::param("thickness",
                   ParamDef(100.0f, 0.0f, 200.0f)
                       .setLabel("Thickness")
                       .setHint("percent: each line is about value / 200 of the period thick"),
                   &Params::thickness),
        kit::param(
            "softness",
            ParamDef(50.0f, 0.0f, 100.0f)
                .setLabel("Softness")
                .setHint(
                    "percent softness of the lines' edges; from 70 on their strength also falls, to nothing at 100"),
            &Params::softness),
        kit::param("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::param("rollRGB",
                   ParamDef(0.0f, -1000.0f, 1000.0f)
                       .setLabel("Roll RGB")
                       .setHint("moves the lines down by value / 100 pixels"),
                   &Params::rollRGB),
        kit::param("rollSpeed",
                   ParamDef(0.0f, -1000.0f, 1000.0f)
                       .setLabel("Roll Speed")
                       .setHint("percent: at 100 the lines roll down a quarter of their period every thirtieth of a "
                                "second (below 0 up)"),
                   &Params::rollSpeed),
        kit::param("rollR",
                   ParamDef(0.0f, -100.0f, 100.0f)
                       .setLabel("Roll R")
                       .setHint("percent of half the period the red line sits below the others"),
                   &Params::rollR),
        kit::param("rollG",
                   ParamDef(0.0f, -100.0f, 100.0f)
                       .setLabel("Roll G")
                       .setHint("percent of half the period the green line sits below the others"),
                   &Params::rollG),
        kit::param("rollB",
                   ParamDef(0.0f, -100.0f, 100.0f)
                       .setLabel("Roll B")
                       .setHint("percent of half the period the blue line sits below the others"),
                   &Params::rollB),
        kit::param(
            "noise",
            ParamDef(0.0f, 0.0f, 100.0f).setLabel("Noise").setHint("percent strength of the coloured specks added"),
            &Params::noise),
        kit::param("noiseSize",
                   ParamDef(10.0f, 3.0f, 100.0f)
                       .setLabel("Noise Size")
                       .setHint("the specks' width: value / 10 pixels, at least 1"),
                   &Params::noiseSize),
        kit::param("monochromeN", ParamDef::boolean(false).setLabel("Monochrome Noise"), &Params::monochromeN),
        kit::group("glow", "Glow", Operator::InitContext::kGroup_Collapsed),
        kit::param("glow.gloworder",
                   kit::menu(GlowOrder::None, {"None", "Pre Glow", "Post Glow"}, ParamDef::kFlag_ReportChanges)
                       .setLabel("Glow Order"),
                   &Params::glowOrder),
        kit::param("glow.brightness",
                   ParamDef(75.0f, 0.0f, 800.0f).setLabel("Brightness").setHint("percent of the glow's brightness"),
                   &Params::glowBrightness),
        kit::param("glow.blur", ParamDef(Point2D{20, 20}, Point2D{0, 0}, Point2D{300, 300}, 0).setLabel("Blur"),
                   &Params::glowBlur),
        kit::param("glow.color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::glowColor),
        kit::endGroup(),
        kit::param("applymode", kit::menu(kit::BlendMode::Normal, kit::blendModeItems()).setLabel("Apply Mode"),
                   &Params::applyMode),
        kit::param("applyMix",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Apply Mix")
                       .setHint("percent of the lines mixed over the picture; 0 gives the picture back"),
                   &Params::applyMix),
        filmstyle::vignetteRows<Params>(
            ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable")),
        kit::param("nspeed",
                   ParamDef(50.0f, 0.0f, 100.0f, ParamDef::kFlag_Hidden)
                       .setLabel("N speed")
                       .setHint("percent: how fast the specks change, one step every thirtieth of a second at 100"),
                   &Params::nspeed),
    };

    UiDefinition const* uiDef() const override;

    bool init(InitContext& ctx) override {
        kit::create(ctx, noise_, composite_, blur_, glow_, vignette_);
        return WholeFrame::init(ctx);
    }

    void render(kit::Scene<Params> const& s) const;

private:
    ImagePtr layer(kit::Scene<Params> const& s, EvalContext& work, ImagePtr const& I, kit::AlphaRead read, Box const& F,
                   scanline::Over const* over) const;
    ImagePtr addNoise(kit::Scene<Params> const& s, EvalContext& work, ImagePtr const& blended, Box const& F) const;
    void glow(kit::Scene<Params> const& s, EvalContext& work, ImagePtr const& image) const {
        if (!glow_.exists()) return;
        glow_(s.in, {.brightness = s.p.glowBrightness, .blur = s.p.glowBlur, .color = s.p.glowColor, .fromAlpha = 100.0f})
            .input(image)
            .run(work);
    }

    kit::Child<ops::PerlinNoise> noise_;
    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::PyramidBlur> blur_;
    kit::Child<ops::Glow> glow_;
    kit::Child<ops::VyxVignette> vignette_;
};

// The scanline layer over F (see the top of the file) from the straight picture I, or on the CPU
// with `over` that layer laid over I (read as `read` says) as "alphaComposite" lays it.
ImagePtr ScanlineOp::layer(kit::Scene<Params> const& s, EvalContext& work, ImagePtr const& I, kit::AlphaRead read,
                           Box const& F, scanline::Over const* over) const {
    Params const& p = s.p;
    Engine& engine = s.engine;
    bool const ocl = s.ocl();
    int const W = F.width(), H = F.height();
    scanline::Pattern const pat = scanline::pattern(p, H);
    int const P = pat.rows;
    Box const patBox(0, 0, W, P);
    double const S = s.in.integratePercentParam(ID("rollSpeed"), s.ctx.output, InputContext::kRate_PerThirtiethSecond);

    // The pattern: three lines composited into one.
    ImagePtr PAT = engine.create(kit::floatDescriptor(*I, patBox), Image::kType_Engine);
    if (ocl) {
        Pixel const colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
        ImagePtr channels[3];
        for (int c = 0; c < 3; ++c) {
            channels[c] = engine.create(kit::floatDescriptor(*I, patBox), Image::kType_Engine);
            float const h0 = pat.centre[c] < 0.5f * float(P) ? -float(P) : float(P);
            ocl::Kernel::Runner(kit::kernel(kName, engine, "scanlineTexture.renderSingleChannel"))
                .args(*channels[c], h0, pat.centre[c], pat.thick * 0.5f, pat.q, pat.maxVal, colours[c])
                .execute(patBox);
        }
        ocl::Kernel::Runner(kit::kernel(kName, engine, "scanlineTexture.composite"))
            .args(*PAT, *channels[0], *channels[1], *channels[2])
            .execute(patBox);
    } else {
        for (int y = 0; y < P; ++y) {
            float a[3];
            for (int c = 0; c < 3; ++c) a[c] = lineStrength(y, P, pat.centre[c], pat.thick * 0.5f, pat.q, pat.maxVal);
            Pixel const v{a[0], a[1], a[2], std::min((a[0] + a[1] + a[2]) / 3.0f, 1.0f)};
            float* o = reinterpret_cast<float*>(PAT->pixel(0, y));
            for (int x = 0; x < W; ++x, o += 4) o[0] = v.r, o[1] = v.g, o[2] = v.b, o[3] = v.a;
        }
    }
    PAT->alphaType = Image::ALPHA_STRAIGHT;
    PAT = engine.ready(PAT);
    // Soft lines: blurred down the pattern only, within its box.
    if (pat.q > 0 && blur_.exists()) {
        EvalContext soft = kit::childEval(work, patBox);
        blur_(s.in, {.radius = {1.0f, float(P) * (pat.q * 8.0f) * 0.01f}, .autoScale = false}).input(PAT).run(soft);
        if (soft.image) PAT = engine.copyPadded(engine.ready(soft.image), patBox);
    }
    if (PAT->format != Image::kFormat_Float || PAT->channelMask != Image::kChannelMask_RGBA)
        PAT = engine.convert(PAT, Image::kFormat_Float, Image::kChannelMask_RGBA);

    // The mapping: turned about the frame's centre, scrolled and repeated every period.
    float const sizeQ = pat.sizeQ;
    int const n = int(float(H) / sizeQ);
    float const f = n % 2 != 0 ? (float(H) / sizeQ - float(n)) * sizeQ : float(H) - float(n - 1) * sizeQ;
    float const ystart = float(double(sizeQ) * S * -0.25) + ((f * -0.5f + sizeQ) - p.rollRGB * 0.01f);
    float const yscale = sizeQ / float(P);
    double const a = double(p.angle) * 3.14159265358979 / 180.0;
    float const ox = float(F.x0) + float(W) * 0.5f, oy = float(F.y0) + float(H) * 0.5f;
    float const c = float(std::cos(a)), sn = float(std::sin(a));
    // x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5.
    float const m[6] = {c, sn, ox - c * ox - sn * oy, -sn, c, oy + sn * ox - c * oy};
    int const taps = 4;  // twice the Catmull-Rom support

    std::int32_t const mode = std::int32_t(p.applyMode);
    ImagePtr L;
    if (ocl) {
        L = engine.create(kit::floatDescriptor(*I, F), Image::kType_Engine);
        ImagePtr const SC = engine.create(kit::floatDescriptor(*I, F), Image::kType_Engine);
        cl_float8 const m8{{m[0], m[1], m[2], m[3], m[4], m[5], 0, 0}};
        ocl::Kernel::Runner(kit::kernel(kName, engine, "scanlineTexture.renderScanlines"))
            .args(*SC, *PAT, *I, sizeQ, m8, ystart, yscale, taps)
            .execute(F);
        ocl::Kernel::Runner(kit::kernel(kName, engine, "scanlineTexture.revertScanlines"))
            .args(*L, *I, *SC, mode)
            .execute(F);
    } else {
        scanline::Mapping map;
        std::copy(m, m + 6, map.m);
        map.sizeQ = sizeQ, map.ystart = ystart, map.yscale = yscale;
        if (over) {
            // As the child's output: the request's frame, straight float RGBA over F.
            ImagePtr const out = engine.create(
                Image::Descriptor{s.ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, F},
                Image::kType_Engine);
            scanline::layerOverCpu(*PAT, *I, read, *out, F, map, mode, *over);
            out->alphaType = Image::ALPHA_STRAIGHT;
            return engine.ready(out);
        }
        L = engine.create(kit::floatDescriptor(*I, F), Image::kType_Engine);
        scanline::layerCpu(*PAT, *I, *L, F, map, mode);
    }
    L->alphaType = Image::ALPHA_STRAIGHT;
    return engine.ready(L);
}

// Colour specks over the blended picture (see the top of the file).

// The specks "addNoise" adds along one row: pixel x of the row moves by its noise value nv (up to
// the speck size) into a speck cell whose hash lights red, green and blue by its bits.
struct SpeckRow {
    int hw, nm;
    float ns, amount;
    int seed;
    bool mono;
};

inline std::int32_t speckHash(int xi, int y1, int seed) {
    std::int32_t h = std::int32_t(std::uint32_t(xi - 10000) * std::uint32_t(y1 + 100000) + std::uint32_t(seed));
    h = (h ^ 61) ^ (h >> 16);
    h = std::int32_t(std::uint32_t(h) * 9u);
    h = h ^ (h >> 4);
    h = std::int32_t(std::uint32_t(h) * 0x27d4eb2du);
    return h ^ (h >> 15);
}

inline void speckOne(SpeckRow const& r, int x, int y1, float nv, float const* src, float* o) {
    int xs = x - r.hw;
    xs = xs < 0 ? xs - (r.nm >> 1) : xs + (r.nm >> 1);
    int const shift = int(nv * r.ns);  // the noise moves a speck by up to its size
    int const xi = (shift + xs) / r.nm + r.hw;
    float const strength = r.amount * std::fabs(nv) * 5.0f;
    std::int32_t const h = speckHash(xi, y1, r.seed);
    float n[3] = {(h & 1) ? strength : 0.0f, (h & 2) ? strength : 0.0f, (h & 4) ? strength : 0.0f};
    if (r.mono) n[0] = n[1] = n[2] = 0.299f * n[0] + 0.587f * n[1] + 0.114f * n[2];
    for (int c = 0; c < 3; ++c) o[c] = std::clamp(src[c] + n[c], 0.0f, 1.0f);
    o[3] = src[3];
}

#if defined(__x86_64__)
// Eight pixels of speckOne at once, the same operations in the same order: the same bits (the
// division by the speck size in doubles, exact for every int; no fused multiply-add).
__attribute__((target("avx2"))) inline __m256i speckHash8(__m256i xi, int y1, int seed) {
    __m256i h = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(xi, _mm256_set1_epi32(10000)),
                                                    _mm256_set1_epi32(y1 + 100000)),
                                 _mm256_set1_epi32(seed));
    h = _mm256_xor_si256(_mm256_xor_si256(h, _mm256_set1_epi32(61)), _mm256_srai_epi32(h, 16));
    h = _mm256_mullo_epi32(h, _mm256_set1_epi32(9));
    h = _mm256_xor_si256(h, _mm256_srai_epi32(h, 4));
    h = _mm256_mullo_epi32(h, _mm256_set1_epi32(0x27d4eb2d));
    return _mm256_xor_si256(h, _mm256_srai_epi32(h, 15));
}

__attribute__((target("avx2"))) inline __m256i divideBy(__m256i a, __m256d d) {
    __m128i const lo = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(a)), d));
    __m128i const hi = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1)), d));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The strength where the hash has bit b, zero elsewhere.
__attribute__((target("avx2"))) inline __m256 litBy(__m256i h, int b, __m256 strength) {
    __m256i const on = _mm256_cmpeq_epi32(_mm256_and_si256(h, _mm256_set1_epi32(b)), _mm256_set1_epi32(b));
    return _mm256_and_ps(_mm256_castsi256_ps(on), strength);
}

__attribute__((target("avx2"))) int speckEight(SpeckRow const& r, int x0, int x1, int y1, float const* noise, int stride,
                                               float const* src, float* o) {
    int x = x0;
    __m256i const lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i const half = _mm256_set1_epi32(r.nm >> 1), hw = _mm256_set1_epi32(r.hw);
    __m256i const gather = _mm256_mullo_epi32(lane, _mm256_set1_epi32(stride));
    __m256d const nm = _mm256_set1_pd(double(r.nm));
    __m256 const ns = _mm256_set1_ps(r.ns), amount = _mm256_set1_ps(r.amount), five = _mm256_set1_ps(5.0f);
    __m256 const zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), sign = _mm256_set1_ps(-0.0f);
    for (; x + 8 <= x1; x += 8, src += 32, o += 32) {
        __m256 const nv = !noise ? zero
                          : stride == 1 ? _mm256_loadu_ps(noise + (x - x0))
                                        : _mm256_i32gather_ps(noise + (x - x0) * stride, gather, 4);
        __m256i xs = _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(x), lane), hw);
        __m256i const neg = _mm256_cmpgt_epi32(_mm256_setzero_si256(), xs);
        xs = _mm256_blendv_epi8(_mm256_add_epi32(xs, half), _mm256_sub_epi32(xs, half), neg);
        __m256i const shift = _mm256_cvttps_epi32(_mm256_mul_ps(nv, ns));
        // A speck of one pixel divides by 1: the sum itself.
        __m256i const cell = _mm256_add_epi32(shift, xs);
        __m256i const xi = _mm256_add_epi32(r.nm == 1 ? cell : divideBy(cell, nm), hw);
        __m256 const strength = _mm256_mul_ps(_mm256_mul_ps(amount, _mm256_andnot_ps(sign, nv)), five);
        __m256i const h = speckHash8(xi, y1, r.seed);
        __m256 n0 = litBy(h, 1, strength), n1 = litBy(h, 2, strength), n2 = litBy(h, 4, strength);
        if (r.mono) {
            n0 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.299f), n0), _mm256_mul_ps(_mm256_set1_ps(0.587f), n1)),
                               _mm256_mul_ps(_mm256_set1_ps(0.114f), n2));
            n1 = n2 = n0;
        }
        // Pixel by pixel: (n0, n1, n2, 0) added to each source pixel, clamped, the alpha kept.
        __m256 const t0 = _mm256_unpacklo_ps(n0, n1), t1 = _mm256_unpackhi_ps(n0, n1);
        __m256 const t2 = _mm256_unpacklo_ps(n2, zero), t3 = _mm256_unpackhi_ps(n2, zero);
        __m256 const u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        __m256 const u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        __m256 const add[4] = {_mm256_permute2f128_ps(u0, u1, 0x20), _mm256_permute2f128_ps(u2, u3, 0x20),
                               _mm256_permute2f128_ps(u0, u1, 0x31), _mm256_permute2f128_ps(u2, u3, 0x31)};
        for (int k = 0; k < 4; ++k) {
            __m256 const s = _mm256_loadu_ps(src + 8 * k);
            // std::clamp's order: below zero gives zero, then above one gives one, NaN kept.
            __m256 const v = _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_add_ps(s, add[k])));
            _mm256_storeu_ps(o + 8 * k, _mm256_blend_ps(v, s, 0x88));
        }
    }
    return x;
}
#endif

// Pixels x0..x1 of the row: noise (stride floats a pixel) is the noise row from x0 on, or none
// (zero noise).
void specks(SpeckRow const& r, int x0, int x1, int y1, float const* noise, int stride, float const* src, float* o) {
    int x = x0;
#if defined(__x86_64__)
    static bool const avx2 = __builtin_cpu_supports("avx2");
    if (avx2) x = speckEight(r, x0, x1, y1, noise, stride, src, o);
#endif
    for (int i = x - x0; x < x1; ++x, ++i)
        speckOne(r, x, y1, noise ? noise[i * stride] : 0.0f, src + 4 * i, o + 4 * i);
}

ImagePtr ScanlineOp::addNoise(kit::Scene<Params> const& s, EvalContext& work, ImagePtr const& blended, Box const& F) const {
    Params const& p = s.p;
    Engine& engine = s.engine;
    float const nz = p.noiseSize, ns = std::max(1.0f, nz * 0.1f), amount = p.noise * 0.01f;
    float const N = float(s.in.integratePercentParam(ID("nspeed"), s.ctx.output, InputContext::kRate_PerThirtiethSecond));
    if (ns == 0 || amount == 0 || !noise_.exists()) return blended;
    float const sc = std::max(1.0f, nz * 0.07f);
    noise_(s.in, {.detail = 0.0f,
                  .zpos = float(int(10.0f * (nz * 0.07f) + N)),
                  .amplitude = 100.0f,
                  .offset = 0.0f,
                  .seed = 0,
                  .scale = {sc, float(double(sc) * 0.3)},
                  .autoScale = true})
        .run(work);
    if (!work.image) return blended;
    ImagePtr const NOISE = engine.ready(work.image);
    ImagePtr const BL = engine.convert(blended, Image::kFormat_Float, Image::kChannelMask_RGBA);
    ImagePtr const D = engine.create(kit::floatDescriptor(*BL, F), Image::kType_Engine);
    bool const mono = p.monochromeN;
    if (s.ocl()) {
        ocl::Kernel::Runner(kit::kernel(kName, engine, "scanlineTexture.addNoise"))
            .args(*D, *BL, *NOISE, ns, amount, N, std::int32_t(mono))
            .execute(F);
    } else {
        ImagePtr const Nf = engine.convert(NOISE, Image::kFormat_Float, NOISE->channelMask);
        Box const nb = Nf->dod;
        int const seed = int(N + ns * 10.0f);
        int const hw = F.width() >> 1, hh = F.height() >> 1, nm = int(ns);
        int const rows = std::max(int(std::lround(0.01f * ns)), 1);
        SpeckRow const r{.hw = hw, .nm = nm, .ns = ns, .amount = amount, .seed = seed, .mono = mono};
        int const stride = Nf->pixelBytes / int(sizeof(float));
        Parallel::forEachRow(F.y0, F.y1, [&](int y) {
            int const y1 = std::min((y - hh + rows) / rows + hh, nb.y1 - 1);
            float const* src = reinterpret_cast<float const*>(BL->pixel(F.x0, y));
            float* o = reinterpret_cast<float*>(D->pixel(F.x0, y));
            // Outside the noise's box the noise reads zero: only the columns inside read it.
            int const in0 = y1 >= nb.y0 ? std::clamp(nb.x0, F.x0, F.x1) : F.x1;
            int const in1 = y1 >= nb.y0 ? std::clamp(nb.x1, in0, F.x1) : F.x1;
            float const* noise = y1 >= nb.y0 ? reinterpret_cast<float const*>(Nf->pixel(in0, y1)) : nullptr;
            specks(r, F.x0, in0, y1, nullptr, 0, src, o);
            specks(r, in0, in1, y1, noise, stride, src + 4 * (in0 - F.x0), o + 4 * (in0 - F.x0));
            specks(r, in1, F.x1, y1, nullptr, 0, src + 4 * (in1 - F.x0), o + 4 * (in1 - F.x0));
        });
    }
    D->alphaType = BL->alphaType;
    return engine.ready(D);
}

void ScanlineOp::render(kit::Scene<Params> const& s) const {
    Params const& p = s.p;
    Engine& engine = s.engine;
    EvalContext& ctx = s.ctx;
    // The frame within the input: what the pattern is sized and centred on.
    Box const frame(0, 0, ctx.output.size.width, ctx.output.size.height);
    Box const F = frame.isEmpty() ? s.src->dod : frame.intersect(s.src->dod);
    if (F.isEmpty() || s.box.isEmpty()) {
        ctx.image = engine.create(kit::floatDescriptor(*s.src, Box()), Image::kType_Engine);
        return;
    }
    EvalContext work = s.over(F);
    ImagePtr current;
    // On the CPU the plain blend is drawn with the layer, row by row: neither the layer nor the
    // straightened source becomes a frame of its own.
    if (!s.ocl() && p.glowOrder != GlowOrder::PreGlow && p.applyMode == kit::BlendMode::Normal && composite_.exists()) {
        bool const inPlace = s.read != kit::AlphaRead::AsStored;
        ImagePtr const picture = inPlace ? s.stored : engine.convert(s.src, Image::kFormat_Float, Image::kChannelMask_RGBA);
        scanline::Over const over{.mix = p.applyMix * 0.01f,
                                  .opacity = ops::AlphaComposite::Params{}.opacity * 0.01f,
                                  .preserveRGB = ctx.output.straightAlpha()};
        current = layer(s, work, picture, s.read, F, &over);
    } else {
        ImagePtr const I =
            engine.copyPadded(engine.convert(s.converted(), Image::kFormat_Float, Image::kChannelMask_RGBA), F);
        current = layer(s, work, I, kit::AlphaRead::AsStored, F, nullptr);
        if (p.glowOrder == GlowOrder::PreGlow) {
            glow(s, work, current);
            if (work.image) current = engine.ready(work.image);
        }
        if (current->alphaType != Image::ALPHA_OPAQUE && current->alphaType != Image::ALPHA_STRAIGHT)
            current->alphaType = Image::ALPHA_STRAIGHT;
        if (composite_.exists()) {
            composite_(s.in, {.mode = p.applyMode, .mix = p.applyMix})
                .input(ID("foreground"), current)
                .input(ID("background"), I)
                .run(work);
            if (work.image) current = engine.ready(work.image);
        }
    }
    current = addNoise(s, work, current, F);
    if (p.glowOrder == GlowOrder::PostGlow) {
        glow(s, work, current);
        if (work.image) current = engine.ready(work.image);
    }
    if (p.vignetteOn && vignette_.exists()) {
        bool const convert = ctx.output.straightAlpha();
        ImagePtr const V = convert ? engine.premultiply(current) : current;
        Point2D const blur{p.vignetteBlur * p.vignetteBlurXY.x * 0.01f, p.vignetteBlur * p.vignetteBlurXY.y * 0.01f};
        Point2D const soft{p.vignetteSoftness * p.softnessXY.x * 0.01f + 10.0f,
                           p.vignetteSoftness * p.softnessXY.y * 0.01f + 10.0f};
        // The shape's parameters are the vignette's shape child's, shown by it under "vignette.".
        kit::Pass pass = vignette_(s.in, {.color = p.vignetteColor,
                                          .opacity = float(p.vignetteOpacity),
                                          .blur = blur,
                                          .mode = std::int32_t(p.vignetteMode)});
        pass.params(kit::Typed<ops::Vignette>::under(
            "vignette", {.roundness = p.roundness, .size = p.vignetteSize, .aspect = p.aspect, .blur = soft}));
        pass.input(V).run(work);
        if (work.image) current = convert ? engine.straighten(engine.ready(work.image)) : engine.ready(work.image);
    }
    ctx.image = engine.copyPadded(current, s.box);
}

// The glow controls count only with a glow order; the vignette's only while it is on.
class UiDef : public kit::UiRules {
    using F = kit::Fields<ScanlineOp>;

public:
    UiDef() : UiRules({glowRule(&Params::glowBrightness), glowRule(&Params::glowBlur), glowRule(&Params::glowColor)}) {
        addDisabler(F::id(&Params::vignetteOn));
    }

private:
    template <class M>
    static kit::EnableRule glowRule(M Params::*control) {
        return {F::id(control), {F::id(&Params::glowOrder)},
                [](UpdateContext const& c) { return F::get(c, &Params::glowOrder) != GlowOrder::None; }};
    }
};

UiDefinition const* ScanlineOp::uiDef() const {
    static UiDef const definition;
    return &definition;
}

kit::Registration<ScanlineOp> const registration("Scanline", Cap::Cpu | Cap::OpenCL | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_scanlineTexture
