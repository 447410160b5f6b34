// "grain": synthetic film grain. A hashed noise on a lattice of grain cells, enlarged to the frame
// by Catmull-Rom resampling when a cell is not one output pixel, optionally softened by the "blur"
// child, weighted by a response to the source's luminance and blended into the source.
//
//   hash(x, y, seed): Thomas Wang's 32-bit hash of (x - 10000)(y + 100000) + seed (wrap-around,
//     arithmetic shifts); hash(0, 0, 0) = 0x4A4A13BF. Cell (cx, cy) takes hash(cx + ox, cy + oy, s)
//     with s = "seed" + 2 x frame (with "animate"), (ox, oy) = -(lattice size / 2), so cell (0, 0)
//     sits at the frame's centre; mono: byte 0 / 255; colour: bytes 0, 1, 2 / 255.
//   cells: S = "size" (below 1 the amounts are scaled by S and S = 1); a cell is S x render scale
//     pixels (horizontally over the pixel aspect); the lattice q = p / cell - 0.5 is resampled
//     whenever a cell is not one pixel.
//   response f = min(1, w(pos, rng, L) + min), w the luminance band weight of L clamped to [0, 1].
//   amounts A = "amount.<c>" / 100 x "amount" / 100 (mono: the red one for all) x max(0.5, render
//     scale y).
//   mono: d = (g - 0.5) A f; colour channels x -> d + x (1 - d) for d > 0, x (1 + d) otherwise.
//   colour: x += (g - 0.5) A f per channel, then every component raised to 0.
// Alpha is kept; colours are used as stored (premultiplied or not).
//
// Regions: the request, within the input; the lattice is made over the cells the resampling and
// the softness blur reach for it, so tiles equal the whole frame. Engines: kernels of the program
// "grain" and "image.scaleBicubic", CPU rows and fxx::Scaler::bicubic, with the same arithmetic;
// both engines clamp the luminance and raise negative colour results to 0. Working pictures are
// float, whatever the source's format.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/Parallel.h"
#include "effects/filmlook/grain.h"
#include "framework/BandWeight.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "image/OclKernel.h"
#include "imaging/Scaler.h"
#include "ops/filter/blur.h"

namespace fxx::op_grain {
namespace {

using kit::ImagePtr;
using Params = ops::Grain::Params;

// "seed" is read only as an integer: a parent that sets it with another kind of value gets seed 0.
kit::Row<Params> seedRow() {
    kit::Row<Params> row(kit::param("seed", ParamDef(std::int32_t(0), 0, 100, ParamDef::kFlag_NotAnimatable)
                                                .setLabel("Random Seed")
                                                .setHint("picks the grain's random pattern: each number another (with "
                                                         "Animate it also moves every frame)")));
    row.read = [](Params& p, Value const& v, ParamDef const&, char const*) {
        p.seed = v.type() == Value::kType_Int || v.type() == Value::kType_UInt ? v.toInt() : 0;
    };
    row.write = [](Params const& p) { return Value(p.seed); };
    return row;
}

// Everything one render derives from the parameters and the request.
struct Lattice {
    Pixel amounts;   // Ar, Ag, Ab, 0
    Pixel response;  // pos, rng, min, 0
    std::int32_t seed = 0;
    Point offset;
    Point2D cell;  // a cell in render pixels
    Size size;     // cells across the frame
    bool resampled = false;
};

Lattice latticeOf(Params const& p, Operator::OutputContext const& out) {
    Lattice l;
    std::int32_t const frame = p.animate ? std::int32_t(out.time * 2) : 0;
    float const a = p.amount * 0.01f;
    float ar = p.red / 100.0f * a, ag = p.green / 100.0f * a, ab = p.blue / 100.0f * a;
    if (p.mono) ag = ab = ar;
    float const scale = std::max(0.5f, out.downsample.y);
    float s = p.size;
    float const weaken = s < 1.0f ? s : 1.0f;
    if (s < 1.0f) s = 1.0f;
    l.amounts = Pixel{ar * scale * weaken, ag * scale * weaken, ab * scale * weaken, 0};
    l.response = Pixel{p.pos / 100.0f, p.range / 100.0f, p.min / 100.0f, 0};
    l.seed = std::int32_t(std::uint32_t(p.seed) + std::uint32_t(frame));
    l.cell = Point2D{s * out.downsample.x / out.pixelAspect, s * out.downsample.y};
    auto cells = [](int frameSize, float cell) {
        double const n = std::ceil(double(frameSize) / double(cell));
        return std::isfinite(n) ? int(std::clamp(n, 1.0, double(Box::kInfiniteMax))) : 1;
    };
    l.size = Size{cells(out.size.width, l.cell.x), cells(out.size.height, l.cell.y)};
    l.offset = Point{-(l.size.width / 2), -(l.size.height / 2)};
    l.resampled = l.size.width != out.size.width || l.size.height != out.size.height;
    return l;
}

std::uint32_t hash(std::int32_t x, std::int32_t y, std::int32_t seed) {
    std::int32_t v = std::int32_t((std::uint32_t(x) - 10000u) * (std::uint32_t(y) + 100000u) + std::uint32_t(seed));
    v = (v ^ 61) ^ (v >> 16);
    v = std::int32_t(std::uint32_t(v) * 9u);
    v = v ^ (v >> 4);
    v = std::int32_t(std::uint32_t(v) * 0x27D4EB2Du);
    v = v ^ (v >> 15);
    return std::uint32_t(v);
}

// The cells a region of render pixels needs: those it covers, and with resampling the Catmull-Rom
// support around them (q = p / cell - 0.5 reads floor(q) - 1 to floor(q) + 2).
Box cellBox(Box const& region, Lattice const& l) {
    if (region.isEmpty()) return Box(-1, -1, 2, 2);
    auto lo = [](int v, float c) { return int(std::floor(double(v) / c)); };
    auto hi = [](int v, float c) { return int(std::ceil(double(v) / c)); };
    Box b(lo(region.x0, l.cell.x), lo(region.y0, l.cell.y), hi(region.x1, l.cell.x), hi(region.y1, l.cell.y));
    if (l.resampled) b = Box(b.x0 - 2, b.y0 - 2, b.x1 + 2, b.y1 + 2);
    return b;
}

class GrainOperator : public kit::Filter<GrainOperator, Params> {
public:
    static constexpr auto& kName = ops::Grain::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // colours as stored
    static constexpr bool kClipsToInput = true;
    // A parent's straightened view (kit::StraightSource) is straightened pixel by pixel as the
    // hashed rows (kit::readAs) or the blend's layer rows (kit::mapLayers) read it.
    static constexpr bool kAlphaAsItReads = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("mono",
                   ParamDef::boolean(false, ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges)
                       .setLabel("Monochrome"),
                   &Params::mono),
        kit::param(
            "size",
            ParamDef(1.0, 0.1, 10.0)
                .setLabel("Size")
                .setHint(
                    "a grain cell's size in pixels; below 1 the grain is weaker instead (its amounts times the size)"),
            &Params::size),
        kit::param("amount",
                   ParamDef(100.0, 0.0, 400.0)
                       .setLabel("Amount")
                       .setHint("percent of the grain's strength, times each channel's amount"),
                   &Params::amount),
        kit::param("amount.red",
                   ParamDef(25.0, 0.0, 100.0, 0x10)
                       .setLabel("Red Amount")
                       .setHint("percent strength of the grain in red (Monochrome: in every channel)"),
                   &Params::red),
        kit::param(
            "amount.green",
            ParamDef(25.0, 0.0, 100.0, 0x20).setLabel("Green Amount").setHint("percent strength of the grain in green"),
            &Params::green),
        kit::param(
            "amount.blue",
            ParamDef(25.0, 0.0, 100.0, 0x40).setLabel("Blue Amount").setHint("percent strength of the grain in blue"),
            &Params::blue),
        kit::param("softness",
                   ParamDef(0.0, 0.0, 10.0)
                       .setLabel("Softness")
                       .setHint("blurs the grain: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
                   &Params::softness),
        kit::param("response.pos",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Response Position")
                       .setHint("percent luminance where the grain is strongest"),
                   &Params::pos),
        kit::param("response.rng",
                   ParamDef(80.0, 0.0, 100.0)
                       .setLabel("Response Range")
                       .setHint("the luminance band the grain shows in: it falls to its minimum 0.67 x value percent "
                                "either side of the position"),
                   &Params::range),
        kit::param("response.min",
                   ParamDef(20.0, 0.0, 100.0)
                       .setLabel("Response Minimum")
                       .setHint("percent of the grain kept outside that band"),
                   &Params::min),
        kit::param("animate", ParamDef::boolean(true, ParamDef::kFlag_NotAnimatable).setLabel("Animate"),
                   &Params::animate),
        seedRow(),
    };

    // The green and blue amounts count only while "mono" is off.
    UiDefinition const* uiDef() const override {
        using F = kit::Fields<GrainOperator>;
        auto const colour = [](UiDefinition::UpdateContext const& c) { return !F::get(c, &Params::mono); };
        static kit::UiRules const ui{{F::id(&Params::green), {F::id(&Params::mono)}, colour},
                                     {F::id(&Params::blue), {F::id(&Params::mono)}, colour}};
        return &ui;
    }

    bool init(InitContext& ctx) override {
        blur_.init(ctx);  // the softening, nothing forwarded
        return Filter::init(ctx);
    }

    // The source's size and channels in float, whatever its format.
    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const { return kit::floatDescriptor(src, box); }

    void render(kit::Frame<Params> const& f) const {
        Params const& p = f.p;
        Engine* engine = &f.engine;
        EvalContext& ctx = f.ctx;
        InputContext const& in = f.in;
        ImagePtr const& out = f.out;
        Box const& apply = f.box;
        Lattice const l = latticeOf(p, ctx.output);

        // The grain over the apply box, and around it as far as the softness blur reads.
        bool const soft = p.softness != 0.0f;
        // One cell a pixel, nothing softened: each pixel's grain hashed where it is blended, with no
        // lattice picture between (the same values as the lattice's).
        if (!soft && l.cell.x == 1.0f && l.cell.y == 1.0f && engine->type() != Engine::kType_OpenCL &&
            fusable(*f.src, *out, apply)) {
            blendHashed(*f.src, *out, apply, l, p.mono, f.read);
            return;
        }
        ImagePtr const& src = f.src;  // a view is straightened by the blend's layer rows (kit::mapLayers)
        Box const grainBox = soft ? blurPass(p, in).reads(ctx.output, apply) : apply;
        bool const rgb = !p.mono;
        Image::Descriptor gd = kit::floatDescriptor(*src, cellBox(grainBox, l));
        gd.size = l.size;
        gd.channelMask = rgb ? Image::kChannelMask_RGBA : Image::kChannelMask_A;
        gd.alphaType = Image::ALPHA_OPAQUE;
        ImagePtr grain = engine->create(gd, Image::kType_Engine);
        generate(*engine, *grain, l, rgb);

        if (l.resampled) {
            Image::Descriptor rd = gd;
            rd.size = ctx.output.size;
            rd.dod = grainBox;
            ImagePtr const big = engine->create(rd, Image::kType_Engine);
            Point2D const step{1.0f / l.cell.x, 1.0f / l.cell.y}, origin{0, 0};
            if (engine->type() == Engine::kType_OpenCL)
                ocl::Kernel::Runner(kit::kernel(kName, *engine, "image.scaleBicubic")).args(*big, *grain, step, origin).execute(grainBox);
            else
                Scaler::bicubic(*grain, *big, grainBox, step, origin);
            grain = big;
        }
        if (soft) {
            EvalContext c = kit::childEval(ctx, apply);
            blurPass(p, in).input(grain).run(c);
            if (!c.image) fail("the softness blur gave no picture");
            grain = engine->ready(c.image);
        }
        blend(*engine, *src, *grain, *out, apply, l, p.mono);
    }

private:
    kit::Pass blurPass(Params const& p, InputContext const& in) const {
        return blur_(in, {.size = Point2D{p.softness, p.softness}});
    }

    // The grain's value of lattice cell (x, y) in component c (0 for mono).
    static float cellValue(std::uint32_t n, int c) { return float((n >> (8 * c)) & 0xFFu) / 255.0f; }

    // Float RGBA source and output, the source covering the box.
    static bool fusable(Image const& src, Image const& out, Box const& box) {
        return src.format == Image::kFormat_Float && src.channelMask == Image::kChannelMask_RGBA && src.data &&
               out.format == Image::kFormat_Float && out.channelMask == Image::kChannelMask_RGBA && out.data &&
               src.dod.contains(box) && out.dod.contains(box);
    }

    static void generate(Engine& engine, Image& grain, Lattice const& l, bool rgb) {
        Box const b = grain.dod;
        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, rgb ? "grain.generate_rgb" : "grain.generate_mono"))
                .args(grain, l.seed, l.offset)
                .execute(b);
            return;
        }
        Parallel::forEachRow(b.y0, b.y1, [&](int y) {
            float* row = reinterpret_cast<float*>(grain.pixel(b.x0, y));
            for (int x = b.x0; x < b.x1; ++x) {
                std::uint32_t const n = hash(x + l.offset.x, y + l.offset.y, l.seed);
                if (rgb) {
                    *row++ = cellValue(n, 0);
                    *row++ = cellValue(n, 1);
                    *row++ = cellValue(n, 2);
                    *row++ = 1.0f;
                } else {
                    *row++ = cellValue(n, 0);
                }
            }
        });
    }

    static void blend(Engine& engine, Image const& src, Image const& grain, Image& out, Box const& box, Lattice const& l,
                      bool mono) {
        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "grain.apply"))
                .args(src, grain, out, l.amounts, l.response, int(mono))
                .execute(box);
            return;
        }
        Pixel const a = l.amounts, r = l.response;
        kit::BandWeight const band(r.r, r.g);
        kit::mapLayers(
            kName, out, box, [a, r, band, mono](Pixel s, Pixel g) { return grained(s, g, a, r, band, mono); },
            kit::pixelsOf(src), kit::pixelsOf(grain));
    }

    // One pixel s with grain g (mono: g.r) at the amounts a and response r (its band weight
    // smhCurve(r.r, r.g, L) as `band`).
    [[gnu::always_inline]] static Pixel grained(Pixel s, Pixel const& g, Pixel const& a, Pixel const& r,
                                                kit::BandWeight const& band, bool mono) {
        float const f = std::min(1.0f, band(kit::luminance(s)) + r.b);
        if (mono) {
            float const d = (g.r - 0.5f) * a.r * f;
            for (int c = 0; c < 3; ++c) (&s.r)[c] = d > 0.0f ? d + (&s.r)[c] * (1.0f - d) : (&s.r)[c] * (1.0f + d);
            return s;
        }
        for (int c = 0; c < 3; ++c) (&s.r)[c] = (&s.r)[c] + ((&g.r)[c] - 0.5f) * (&a.r)[c] * f;
        return Pixel{std::max(s.r, 0.0f), std::max(s.g, 0.0f), std::max(s.b, 0.0f), std::max(s.a, 0.0f)};
    }

    // blend with the grain of a lattice of one cell a pixel hashed in place: eight pixels at a time
    // (hashedRow), the rest of each row one by one; each source pixel converted as `read` says
    // before its grain (kit::readAs).
    static void blendHashed(Image const& src, Image& out, Box const& box, Lattice const& l, bool mono, kit::AlphaRead read) {
        Pixel const a = l.amounts, r = l.response;
        kit::BandWeight const band(r.r, r.g);
        kit::lanes::Window const window(r.r, r.g);
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float const* s = reinterpret_cast<float const*>(src.pixel(box.x0, y));
            float* o = reinterpret_cast<float*>(out.pixel(box.x0, y));
            int x = box.x0;
            int const eights = box.width() / kit::lanes::kLanes * kit::lanes::kLanes;
            hashedRow(s, o, eights, x + l.offset.x, y + l.offset.y, l.seed, a, r.b, window, mono, read);
            x += eights, s += 4 * eights, o += 4 * eights;
            for (; x < box.x1; ++x, s += 4, o += 4) {
                std::uint32_t const n = hash(x + l.offset.x, y + l.offset.y, l.seed);
                Pixel const g = mono ? Pixel{cellValue(n, 0), 0, 0, 0} : Pixel{cellValue(n, 0), cellValue(n, 1), cellValue(n, 2), 1.0f};
                Pixel const v = grained(kit::readAs(Pixel{s[0], s[1], s[2], s[3]}, read), g, a, r, band, mono);
                o[0] = v.r, o[1] = v.g, o[2] = v.b, o[3] = v.a;
            }
        });
    }

    // Grain for n pixels (a multiple of eight) from lattice cell (cx, cy) on: hash and grained in
    // lanes, the same operations in the same order as the one-pixel rule, so the same bits (the
    // band through kit::lanes::Window, kit::BandWeight's window).
    FXX_CLONES static void hashedRow(float const* s, float* o, int n, std::int32_t cx, std::int32_t cy, std::int32_t seed,
                                     Pixel const& a, float minimum, kit::lanes::Window const& window, bool mono,
                                     kit::AlphaRead read) {
        using namespace kit::lanes;
        using Ints = std::int32_t __attribute__((vector_size(4 * kLanes)));
        using Words = std::uint32_t __attribute__((vector_size(4 * kLanes)));
        Words const lane{0, 1, 2, 3, 4, 5, 6, 7};
        Words const row = Words{} + (std::uint32_t(cy) + 100000u);
        Floats const zero{}, one = zero + 1.0f;
        for (int i = 0; i < n; i += kLanes, s += 4 * kLanes, o += 4 * kLanes) {
            // hash(cx + i + lane, cy, seed)
            Words const xs = Words{} + std::uint32_t(cx + i) + lane;
            Ints v = Ints((xs - 10000u) * row + std::uint32_t(seed));
            v = (v ^ 61) ^ (v >> 16);
            v = Ints(Words(v) * 9u);
            v = v ^ (v >> 4);
            v = Ints(Words(v) * 0x27D4EB2Du);
            v = v ^ (v >> 15);
            Floats const g0 = __builtin_convertvector(v & 0xFF, Floats) / 255.0f;
            Quad q;
            load(s, q);
            readAs(q, read);
            Floats l, w;
            luminance(q, l);
            window(l, w);
            Floats f = w + minimum;
            f = f < one ? f : one;
            if (mono) {
                Floats const d = (g0 - 0.5f) * a.r * f;
                auto const lighter = d > zero;
                q.r = lighter ? d + q.r * (1.0f - d) : q.r * (1.0f + d);
                q.g = lighter ? d + q.g * (1.0f - d) : q.g * (1.0f + d);
                q.b = lighter ? d + q.b * (1.0f - d) : q.b * (1.0f + d);
                store(o, q);
                continue;
            }
            Floats const g1 = __builtin_convertvector((v >> 8) & 0xFF, Floats) / 255.0f;
            Floats const g2 = __builtin_convertvector((v >> 16) & 0xFF, Floats) / 255.0f;
            q.r = q.r + (g0 - 0.5f) * a.r * f;
            q.g = q.g + (g1 - 0.5f) * a.g * f;
            q.b = q.b + (g2 - 0.5f) * a.b * f;
            q.r = q.r < zero ? zero : q.r;
            q.g = q.g < zero ? zero : q.g;
            q.b = q.b < zero ? zero : q.b;
            q.a = q.a < zero ? zero : q.a;
            store(o, q);
        }
    }

    kit::Child<ops::Blur> blur_;
};

kit::Registration<GrainOperator> const registration("Grain", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_grain
