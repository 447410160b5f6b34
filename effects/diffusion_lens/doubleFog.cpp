// "doubleFog", the Double Fog: a coloured fog thickest at a vanishing point, then a glow of the
// picture's bright parts. With S the straightened source, P = ((vx + 0.5) W, (vy + 0.5) H) the
// vanishing point ("fog.vanishingPoint") in pixels, R its distance to the farthest corner pixel
// (x W - 1 when P.x < W / 2, else 0; y likewise), rho = "fog.density" / 100 and lo <= hi the depths
// ("fog.minDepth", "fog.maxDepth", swapped when given the other way round), each pixel (x, y):
//
//   d = 1 - |(x, y) - P| / R,   depth = lo + (hi - lo) d,   T = exp(-rho depth / 20)
//   fog = (S.rgb T + color.rgb (1 - T), S.a)                  ("fog.color"; its alpha unused)
//
//   output = Glow(fog, matte Selection(S))   ("glow.*": brightness 100, blur 100 by default;
//                                             "matte.*": range 50)
//
// The defaults give T = 0.4724 at the vanishing point and 0.6873 at the farthest corner. The output
// "matte" is the selection alone. No input gives no output (false), but for "matte".
//
// Regions: the fog over what the glow reads of its picture, within the source; the selection over
// what the glow reads of its matte; the source asked for both. Engines: the fog by the kernel
// "opticalDiffusion.doubleFog" or the CPU rows, the same single-precision steps (the device's
// hypot and exp differ from the host's in the last bits: 1e-5); the children's. On the CPU the
// rows also do, to the bit, what the children would do next to the fog: the source straightened
// as it is read and its selection measured there (a stored premultiplied float picture, a
// selection without blur), and the glow's weighting of the fog by that matte; the glow then takes
// the weighted source with the fog, kept over the request alone, as its background.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/Clones.h"
#include "core/Parallel.h"
#include "effects/diffusion_lens/DiffusionFamily.h"
#include "ops/colour/colorEngine.h"
#include "image/OclKernel.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "imaging/MirrorFold.h"

namespace fxx::op_doubleFog {
namespace {

using kit::ImagePtr;
using diffusion::kMatte;

struct Params {
    Pixel color{1, 1, 1, 1};
    Point2D vanishingPoint;
    float density = 15;  // percent
    float minDepth = 50, maxDepth = 100;
};

// The fog's settings for one frame.
struct Fog {
    float px, py, r, lo, hi;
    Pixel color;  // alpha: rho
};

Fog fogOf(Params const& p, Size frame) {
    float const W = float(frame.width), H = float(frame.height);
    float const px = (p.vanishingPoint.x + 0.5f) * W, py = (p.vanishingPoint.y + 0.5f) * H;
    float const cx = px < W / 2 ? W - 1 : 0.0f, cy = py < H / 2 ? H - 1 : 0.0f;
    float lo = p.minDepth, hi = p.maxDepth;
    if (lo > hi) std::swap(lo, hi);
    return {px, py, std::hypot(px - cx, py - cy), lo, hi, Pixel{p.color.r, p.color.g, p.color.b, p.density / 100.0f}};
}

using Four = float __attribute__((vector_size(16)));

// The transmittance T at pixel (x, y).
inline float transmittance(Fog const& f, float x, float y) {
    // A one-pixel frame with the point on its pixel has no distance to scale by: all of it is there.
    float const d = f.r > 0.0f ? 1.0f - std::hypot(x - f.px, y - f.py) / f.r : 1.0f;
    float const depth = f.lo + (f.hi - f.lo) * d;
    return std::exp(-f.color.a * depth / 20.0f);
}

// T depends on the pixel's distance to the vanishing point alone, through |x - P.x| and |y - P.y|:
// when 2 P.x and 2 P.y are whole numbers, pixel x and its mirror 2 P.x - x have the same |x - P.x|
// to the bit (and rows likewise), so a table over one side of each axis holds every T of the
// region, up to a quarter of the hypot and exp a pixel (MirrorFold maps a
// coordinate to its side).

// The transmittances over a fold's cells (row j, column i at fy.lo + j, fx.lo + i). A clip's
// frames mostly share the fog's settings, so the last table made is kept and handed out again for
// the same settings and cells (its values, to the bit): its hypot and exp a cell cost about as much
// as the rest of the pass.
struct TableKey {
    float px, py, r, lo, hi, rho;
    int xlo, xn, ylo, yn;
};

std::shared_ptr<std::vector<float> const> transmittanceTable(Fog const& f, MirrorFold const& fx, MirrorFold const& fy) {
    TableKey const key{f.px, f.py, f.r, f.lo, f.hi, f.color.a, fx.lo, fx.n, fy.lo, fy.n};
    static std::mutex lock;
    static TableKey last;
    static std::shared_ptr<std::vector<float> const> kept;
    {
        std::lock_guard<std::mutex> const hold(lock);
        if (kept && std::memcmp(&last, &key, sizeof key) == 0) return kept;  // the same bits of every setting
    }
    auto table = std::make_shared<std::vector<float>>(std::size_t(fx.n) * std::size_t(fy.n));
    Parallel::forEachRow(0, fy.n, [&](int j) {
        float* t = table->data() + std::ptrdiff_t(j) * fx.n;
        for (int i = 0; i < fx.n; ++i) t[i] = transmittance(f, float(fx.lo + i), float(fy.lo + j));
    });
    std::lock_guard<std::mutex> const hold(lock);
    last = key, kept = table;
    return table;
}

// The transmittances of the columns [x0, x1) from their fold's row t: the columns before the
// point read it backwards (fx.at of each), the rest forwards.
void unfoldRow(MirrorFold const& fx, float const* t, int x0, int x1, float* out) {
    int const turn = std::clamp(fx.twice >= 0 ? (fx.twice + 1) / 2 : -(-fx.twice / 2), x0, x1);  // the first x with 2 x >= 2 p
    for (int x = x0; x < turn; ++x) out[x - x0] = t[fx.twice - x - fx.lo];
    for (int x = turn; x < x1; ++x) out[x - x0] = t[x - fx.lo];
}

// One row of the measured pass over n pixels of a stored premultiplied source: each pixel
// straightened as read (kit::straightened), its selection measured (the luminance of the pixel
// premultiplied again through the band window, clamped to [0, 1]), its fog made and premultiplied
// with the transmittances t, and the fog weighted by the selection as the glow weights its
// source, s m keep + s.a mix, into w; the fog itself into `fog` for the pixels [f0, f1) (fog at
// pixel f0; none when null). Eight pixels at a time in lanes (each lane the one-pixel steps), the
// rest one by one.
struct MeasuredRow {
    Four color;  // the fog's colour, alpha lane 0
    float position, width, keep, mix;
    kit::lanes::Window window;
};

FXX_CLONES void measuredRow(MeasuredRow const& r, float const* in, float const* t, int n, float* w, float* fog, int f0,
                            int f1) {
    namespace lanes = kit::lanes;
    int i = 0;
    float kept[4 * lanes::kLanes];
    for (; i + lanes::kLanes <= n; i += lanes::kLanes, in += 4 * lanes::kLanes, w += 4 * lanes::kLanes) {
        lanes::Quad q;
        lanes::load(in, q);
        lanes::straighten(q);
        lanes::Quad pm = q;
        lanes::premultiply(pm);
        lanes::Floats l, m, T;
        lanes::luminance(pm, l);
        r.window(l, m);
        lanes::clamp01(m);
        std::memcpy(&T, t + i, sizeof T);
        lanes::Floats const u = 1.0f - T;
        lanes::Quad v{(q.r * T + r.color[0] * u) * q.a, (q.g * T + r.color[1] * u) * q.a, (q.b * T + r.color[2] * u) * q.a, q.a};
        lanes::Floats const am = q.a * r.mix;
        lanes::Quad const g{v.r * m * r.keep + am, v.g * m * r.keep + am, v.b * m * r.keep + am, v.a * m * r.keep + am};
        lanes::store(w, g);
        if (!fog || i + lanes::kLanes <= f0 || i >= f1) continue;
        if (i >= f0 && i + lanes::kLanes <= f1) {
            lanes::store(fog + std::ptrdiff_t(i - f0) * 4, v);
            continue;
        }
        lanes::store(kept, v);
        for (int k = std::max(i, f0); k < std::min(i + lanes::kLanes, f1); ++k)
            std::memcpy(fog + std::ptrdiff_t(k - f0) * 4, kept + 4 * (k - i), 4 * sizeof(float));
    }
    for (; i < n; ++i, in += 4, w += 4) {
        Four s;
        std::memcpy(&s, in, sizeof s);
        float const a = s[3] >= 0.0001f ? s[3] : 0.0f;
        if (a == 0.0f) {
            s = Four{};
        } else {
            s = s / a;
            s[3] = a;
        }
        float const lum = (0.299f * (s[0] * a) + 0.587f * (s[1] * a)) + 0.114f * (s[2] * a);
        float const m = std::min(std::max(0.0f, colorengine::smhCurve(r.position, r.width, lum)), 1.0f);
        Four v = (s * t[i] + r.color * (1.0f - t[i])) * a;
        v[3] = a;
        Four const g = v * m * r.keep + a * r.mix;
        std::memcpy(w, &g, sizeof g);
        if (fog && i >= f0 && i < f1) std::memcpy(fog + std::ptrdiff_t(i - f0) * 4, &v, sizeof v);
    }
}

class DoubleFogOperator : public kit::Op<DoubleFogOperator, Params> {
public:
    static constexpr char kName[] = "doubleFog";
    static constexpr bool kPreparesInput = true;  // the source over what the chain reads
    static inline kit::Decl<Params> const kDecl{
        diffusion::ports<Params>(),
        kit::group("fog", "Fog"),
        kit::param("fog.color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("fog.vanishingPoint", ParamDef::point(Point2D{0, 0}).setLabel("Vanishing Point"), &Params::vanishingPoint),
        kit::param("fog.density",
                   ParamDef(15.0, 0.0, 100.0)
                       .setLabel("Fog")
                       .setHint("percent: the fog's thickness; at depth d the picture keeps T = exp(-value / 100 x d / "
                                "20) and the rest is fog colour"),
                   &Params::density),
        kit::param("fog.minDepth",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Min Depth")
                       .setHint("the fog's depth at the frame corner farthest from the vanishing point"),
                   &Params::minDepth),
        kit::param("fog.maxDepth",
                   ParamDef(100.0, 0.0, 100.0).setLabel("Max Depth").setHint("the fog's depth at the vanishing point"),
                   &Params::maxDepth),
        kit::endGroup(),
        diffusion::mistGroup<Params>("glow", "Glow"),
        diffusion::matteGroup<Params>(),
    };

    void initChildren(InitContext& ctx, ID const& place) { glow_.init(ctx, place, 100, 100, {.range = 50}); }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kMatte) return glow_.matteReads(in, out, out.roi);
        return glow_.sourceReads(in, out, glow_.reads(in, out, out.roi));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        ImagePtr source = ctx.image;
        Engine* const engine = source ? &engineOf(ctx) : ctx.output.engine;
        if (source) source = engine->ready(source);
        if (output == kMatte) {
            glow_.matteInto(in, source ? engine->straighten(source) : source, ctx);
            return true;
        }
        if (!source) return false;
        diffusion::GlowReads const g = glow_.reads(in, ctx.output, ctx.output.roi);
        Box const region = g.picture.intersect(source->dod);
        Box const asked = ctx.output.roi.intersect(region);
        Fog const f = fogOf(p, ctx.output.size);
        // On the CPU, over a stored premultiplied float picture, with a selection that does not blur
        // its matte, the pass below reads the source as stored, straightening each pixel as it reads
        // it, and measures the selection of that pixel itself (the selection's arithmetic): neither
        // the straightened picture nor the matte is made.
        ops::Selection::Params const sel = glow_.selectionParams(in);
        Point2D const selectionBlur = kit::detail::readPoint(sel.blur);
        bool const measures = [&] {
            Image const& r = *source;
            return engine->type() != Engine::kType_OpenCL && !asked.isEmpty() &&
                   kit::detail::premultiplies(kit::AlphaRule::Premultiplied, ctx.output) && r.type == Image::kType_Host &&
                   r.data && r.format == Image::kFormat_Float && r.channelMask == Image::kChannelMask_RGBA &&
                   r.pixelBytes == 4 * int(sizeof(float)) &&
                   (r.alphaType == Image::ALPHA_PREMULT || r.alphaType == Image::ALPHA_UNKNOWN) && selectionBlur.x == 0.0f &&
                   selectionBlur.y == 0.0f;
        }();
        if (!measures) source = engine->straighten(source);
        ImagePtr const matte = measures ? ImagePtr() : glow_.matte(in, source, ctx, g.matte);
        if (engine->type() == Engine::kType_OpenCL || region.isEmpty()) {
            ImagePtr const fog = engine->create(kit::outputDescriptor(*source, region), Image::kType_Engine);
            if (!region.isEmpty())
                ocl::Kernel::Runner(kit::kernel(kName, *engine, "opticalDiffusion.doubleFog"))
                    .args(*source, *fog, Point2D{f.px, f.py}, f.r, f.lo, f.hi, f.color)
                    .execute(region);
            glow_.glow(in, fog, matte, ctx);
            return true;
        }
        if (kit::pixels::channelsOf(kName, *source, region) != 4) fail("the fog needs four-channel pictures");
        Image::Descriptor d = kit::outputDescriptor(*source, region);
        if (measures) d.alphaType = Image::ALPHA_STRAIGHT;  // as the straightened picture's
        // The glow premultiplies a straight fog as its first step (Engine::premultiply):
        // the same products here, so it takes the fog as it is instead of in a pass of its own.
        bool const premultiply = kit::detail::premultiplies(kit::AlphaRule::Premultiplied, ctx.output) &&
                                 d.channelMask == Image::kChannelMask_RGBA &&
                                 (d.alphaType == Image::ALPHA_STRAIGHT || d.alphaType == Image::ALPHA_UNKNOWN);
        // The glow weights its picture by the one-channel matte over what its blur reads, then lays
        // the blur onto the picture over the request: with the fog premultiplied, that weighting is
        // done here as each fog pixel is made (the glow's arithmetic), the fog itself kept over the
        // request alone, and the glow handed the weighted source with the fog as its background.
        Box const reach = glow_.glowSourceReads(in, ctx.output, asked).unite(asked).intersect(region);
        ops::Glow::Params const gp = glow_.glowParams(in);
        Image const* m = matte.get();
        bool const weighs = premultiply && !asked.isEmpty() && region.contains(reach) &&
                            (measures || (m && m->type == Image::kType_Host && m->data && m->format == Image::kFormat_Float &&
                                          m->channelMask == Image::kChannelMask_A && m->pixelBytes == int(sizeof(float)) &&
                                          m->dod.contains(reach)));
        Box const made = weighs ? asked : region;
        Image::Descriptor kept = d;
        kept.dod = made;
        ImagePtr const fog = engine->create(kept, Image::kType_Engine);
        ImagePtr weighted;
        if (weighs) weighted = engine->create(kit::floatDescriptor(*source, reach), Image::kType_Engine);
        Image const& s = *source;
        Image& o = *fog;
        float const mix = gp.fromAlpha * 0.01f, keep = 1.0f - mix;
        // One pixel as a four-float vector: each colour lane S T + color (1 - T), then
        // times alpha for the glow; alpha kept (its lane's arithmetic thrown away).
        Four const color{f.color.r, f.color.g, f.color.b, 0.0f};
        // Measured here (measures: then the glow always takes the weighted source), each pixel is
        // read by measuredRow; else the straightened picture's pixel as it is.
        float const position = sel.position / 100.0f, width = sel.range / 50.0f;
        MeasuredRow const rule{color, position, width, keep, mix, kit::lanes::Window(position, width)};
        auto const read = [](float const* in) {
            Four s;
            std::memcpy(&s, in, sizeof s);
            return s;
        };
        auto const fogOf = [&](Four const& s, float t) {
            float const a = s[3];
            Four v = s * t + color * (1.0f - t);
            if (premultiply) v = v * a;
            v[3] = a;
            return v;
        };
        // A row of the pass: the fog where it is kept, the weighted source where the glow reads it.
        Box const rows = weighs ? reach : region;
        MirrorFold const fx = MirrorFold::of(f.px, rows.x0, rows.x1), fy = MirrorFold::of(f.py, rows.y0, rows.y1);
        auto const row = [&](int y, auto const& transmittanceAt, float const* folded) {
            bool const keeps = y >= made.y0 && y < made.y1;
            float const* in = kit::pixels::at(s, 4, rows.x0, y);
            float* out = keeps ? kit::pixels::at(o, 4, made.x0, y) : nullptr;
            if (!weighs) {
                for (int x = rows.x0; x < rows.x1; ++x, in += 4, out += 4) {
                    Four const v = fogOf(read(in), transmittanceAt(x));
                    std::memcpy(out, &v, sizeof v);
                }
                return;
            }
            float* w = kit::pixels::at(*weighted, 4, rows.x0, y);
            if (measures) {
                thread_local std::vector<float> transmittances;
                transmittances.resize(static_cast<std::size_t>(rows.width()));
                if (folded)
                    unfoldRow(fx, folded, rows.x0, rows.x1, transmittances.data());
                else
                    for (int i = 0; i < rows.width(); ++i) transmittances[std::size_t(i)] = transmittanceAt(rows.x0 + i);
                measuredRow(rule, in, transmittances.data(), rows.width(), w, keeps ? out : nullptr, made.x0 - rows.x0,
                            made.x1 - rows.x0);
                return;
            }
            float const* mm = kit::pixels::at(*m, 1, rows.x0, y);
            for (int x = rows.x0; x < rows.x1; ++x, in += 4, ++mm, w += 4) {
                Four const v = fogOf(read(in), transmittanceAt(x));
                if (keeps && x >= made.x0 && x < made.x1) std::memcpy(out + std::ptrdiff_t(x - made.x0) * 4, &v, sizeof v);
                Four const g = v * *mm * keep + v[3] * mix;
                std::memcpy(w, &g, sizeof g);
            }
        };
        std::int64_t const cells = std::int64_t(fx.n) * fy.n;
        if (fx.ok && fy.ok && 2 * cells <= std::int64_t(rows.width()) * rows.height()) {
            std::shared_ptr<std::vector<float> const> const table = transmittanceTable(f, fx, fy);
            Parallel::forEachRow(rows.y0, rows.y1, [&](int y) {
                float const* t = table->data() + std::ptrdiff_t(fy.at(y)) * fx.n;
                row(y, [&](int x) { return t[fx.at(x)]; }, t);
            });
        } else {
            Parallel::forEachRow(rows.y0, rows.y1,
                                 [&](int y) { row(y, [&](int x) { return transmittance(f, float(x), float(y)); }, nullptr); });
        }
        if (premultiply) o.alphaType = Image::ALPHA_PREMULT;
        if (weighs) {
            weighted->alphaType = Image::ALPHA_PREMULT;
            glow_.glowWeighted(in, weighted, fog, ctx);
        } else {
            glow_.glow(in, fog, matte, ctx);
        }
        return true;
    }

private:
    diffusion::SelectedGlow glow_{"glow"};
};

kit::Registration<DoubleFogOperator> const registration("Double Fog", caps::kEngines);

}  // namespace
}  // namespace fxx::op_doubleFog
