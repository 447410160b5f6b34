// "lowContrast" (the effect "Low Contrast"): a soft, hazy light. Two things at once:
//   - the shadows are lifted: S = S0 + w on red, green and blue, w = s (1 - smoothstep(0, 1, L)),
//     s = "shadow.brightness" / 100, L the luminance clamped to [0, 1] (S = S0 when s is 0);
//   - the bright areas' edges spill a halo that is screened over S: the "selection" child (its
//     "position", "range" and "blur" the user's, in the group "matte") keys S by luminance into M,
//     the "blur" child blurs M by "light.spread" into BM, the spread matte X = M + BM - 2 M BM (their
//     exclusive-or: the fringe, not the flat interiors) keeps S where it is ("premultiply"), that
//     light layer is blurred again by "light.spread", and "colorBlend" screens it over S at
//     "light.brightness" percent.
// Outputs: "output" the picture; "matte" M; "spread" X. A matte reads 0 outside its data box.
//
// The input is straightened first, with the lift in one pass. Each stage is made over what the
// next one reads for the request (asked of the blur and the selection) within the input's data box,
// so tiles equal the whole frame and a whole frame runs every child over the frame; the output
// covers the request within the input's data box. Engines: the lift and the spread matte are the
// kernels "vyx.lcShadows" and "vyx.xorMatte" or CPU rows with the same steps; the children run on
// the engine given (within 1e-5 of full scale between engines).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Clones.h"
#include "effects/color/StraightPixels.h"
#include "framework/Composite.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "imaging/ImagePlane.h"
#include "imaging/RecursiveGaussian.h"
#include "ops/composite/colorBlend.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/blur.h"
#include "ops/matte/premultiply.h"
#include "ops/matte/selection.h"

namespace fxx::op_lowContrast {
namespace {

using kit::ImagePtr;

struct Params {
    float lightBrightness = 100;  // percent
    float lightSpread = 200;      // the blur's size
    float shadowBrightness = 5;   // percent
};

ID const kMatte("matte"), kSpread("spread");

// The boxes of one evaluation: the light layer over `light`, the mattes X and BM and the lifted
// picture under the light over `spread`, the selection M over `matte`.
struct Boxes {
    Box light, spread, matte;
};

class LowContrastOperator : public kit::Composite<LowContrastOperator, Params> {
public:
    static constexpr char kName[] = "lowContrast";
    // The input comes as given: the lift straightens it in the same pass (a copy saved).
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("spread", PortDef::alpha(String("Spread"))),
        kit::param("light.brightness",
                   ParamDef(100.0, 0.0, 800.0)
                       .setLabel("Light Brightness")
                       .setHint("percent of the halo screened over the picture"),
                   &Params::lightBrightness),
        kit::param("light.spread",
                   ParamDef(200.0, 0.0, 300.0)
                       .setLabel("Light Spread")
                       .setHint("the halo's blur, twice over: a Gaussian of sigma 0.625 x value thousandths of the "
                                "frame height each time"),
                   &Params::lightSpread),
        kit::param("shadow.brightness",
                   ParamDef(5.0, 0.0, 30.0)
                       .setLabel("Shadow Brightness")
                       .setHint("percent lift of the shadows: value / 100 added to black, less toward the lights"),
                   &Params::shadowBrightness),
        kit::group("matte", "Matte"),
        kit::children(),  // the selection's "position", "range", "blur"
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, premultiply_, blend_);  // nothing of theirs is shown
        return Composite::init(ctx);
    }
    void initChildren(InitContext& ctx) { selection_.forward(ctx); }

    // The input over what the selection reads for the matte under the whole picture.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return selection_(in).reads(out, boxesOf(p, in, kit::kOutputId, roi, out).matte);
    }

    void render(kit::Scene<Params> const& s) const {
        if (s.box.isEmpty()) {  // a request beside the picture: an empty output, no child run
            Image::Descriptor d = color::straightOutput(*s.src, s.box);
            if (s.output == kMatte || s.output == kSpread) {
                d.channelMask = Image::kChannelMask_A;
                d.alphaType = Image::ALPHA_OPAQUE;
            }
            s.ctx.image = s.engine.create(d, Image::kType_Engine);
            return;
        }
        Boxes const boxes = boxesOf(s.p, s.in, s.output, s.box, s.request(), s.src->dod);
        ImagePtr const lifted = lift(s, s.src->dod.intersect(selection_(s.in).reads(s.request(), boxes.matte)));

        EvalContext matte = s.over(boxes.matte);
        selection_(s.in).input(lifted).run(matte);
        ImagePtr const m = s.engine.ready(matte.image);
        if (s.output == kMatte || !m) {
            s.ctx.image = s.output == kMatte ? m : lifted;
            return;
        }

        EvalContext blurred = s.over(boxes.spread);
        blur_(s.in, {.size = spreadOf(s.p)}).input(m).run(blurred);
        ImagePtr const bm = s.engine.ready(blurred.image);
        if (!bm) {
            s.ctx.image = lifted;
            return;
        }
        ImagePtr const x = spreadMatte(s, m, bm, boxes.spread);
        if (s.output == kSpread) {
            s.ctx.image = x;
            return;
        }

        if (lightOnCpu(s, lifted, x, boxes)) return;
        EvalContext kept = s.over(boxes.spread);
        premultiply_(s.in).input(lifted).input(kMatte, x).run(kept);
        EvalContext light = s.over(boxes.light);
        blur_(s.in, {.size = spreadOf(s.p)}).input(kept.image).run(light);
        blend_(s.in, {.amount = s.p.lightBrightness})
            .input(ID("foreground"), light.image)
            .input(ID("background"), lifted)
            .run(s.ctx);
    }

private:
    static Point2D spreadOf(Params const& p) { return Point2D{p.lightSpread, p.lightSpread}; }

    // What each stage covers for `output` over `box`, within `within` (the source's data box, where
    // the pictures are): the light over the box, the spread matte over what the light's blur reads
    // (the box itself for "spread"), the selection over what the matte's blur reads (the box itself
    // for "matte").
    Boxes boxesOf(Params const& p, InputContext const& in, ID const& output, Box const& box, OutputContext const& out,
                  Box const& within = Box::infiniteBox()) const {
        auto blurReads = [&](Box const& b) { return blur_(in, {.size = spreadOf(p)}).reads(out, b).intersect(within); };
        Boxes b;
        b.light = box;
        b.spread = output == kSpread ? box : output == kMatte ? Box() : blurReads(box);
        b.matte = output == kMatte ? box : blurReads(b.spread);
        return b;
    }

    // S: the source straightened with its shadows lifted over the box, in one pass (StraightPixels.h);
    // at 0 the source straightened.
    ImagePtr lift(kit::Scene<Params> const& s, Box const& box) const {
        float const shadows = s.p.shadowBrightness / 100.0f;
        if (shadows == 0.0f) return s.engine.straighten(s.src);
        bool const premultiplied = color::premultiplied(*s.src);
        ImagePtr const out = s.engine.create(color::straightOutput(*s.src, box), Image::kType_Engine);
        auto const one = [shadows, premultiplied](Pixel x) {
            if (premultiplied) x = color::straightened(x);
            // fmin(fmax(L, 0), 1) without the library calls: NaN gives 0, and the sign of a
            // zero changes nothing below.
            float l = kit::luminance(x);
            l = l > 0.0f ? l : 0.0f;
            l = l < 1.0f ? l : 1.0f;
            float const w = shadows * (1.0f - l * l * (3.0f - 2.0f * l));
            return Pixel{x.r + w, x.g + w, x.b + w, x.a};
        };
        if (s.ocl()) {
            kit::mapPixels(kName, s.engine, *s.src, *out, box, "vyx.lcShadows", one, shadows, premultiplied);
            return out;
        }
        // Eight pixels at a time on the CPU: the same operations as the one-pixel rule.
        auto const four = [shadows, premultiplied](kit::lanes::Quad const& in, kit::lanes::Quad& o) LANES_INLINE {
            kit::lanes::Quad x = in;
            if (premultiplied) kit::lanes::straighten(x);
            kit::lanes::Floats l;
            kit::lanes::luminance(x, l);
            kit::lanes::Floats const zero{};
            l = l > zero ? l : zero;
            l = l < 1.0f ? l : zero + 1.0f;
            kit::lanes::Floats const w = shadows * (1.0f - l * l * (3.0f - 2.0f * l));
            o = kit::lanes::Quad{x.r + w, x.g + w, x.b + w, x.a};
        };
        kit::lanes::mapQuads(kName, *s.src, *out, box, four, one);
        return out;
    }

    // X = a + b - 2ab of the two mattes over the box, each 0 outside its data box.
    ImagePtr spreadMatte(kit::Scene<Params> const& s, ImagePtr const& m, ImagePtr const& bm, Box const& box) const {
        ImagePtr const x = s.engine.create(kit::outputDescriptor(*bm, box), Image::kType_Engine);
        if (box.isEmpty()) return x;
        if (s.ocl())
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "vyx.xorMatte")).args(m, bm, x).execute(box);
        else
            kit::mapLayers(kName, *x, box, [](float a, float b) { return a + b - 2.0f * a * b; }, kit::alphaOf(m),
                           kit::alphaOf(bm));
        return x;
    }

    // Float host pixels of `channels` channels, packed.
    static bool plainFloats(Image const& image, int channels) {
        return image.type == Image::kType_Host && image.data && image.format == Image::kFormat_Float &&
               Image::channelCount(image.channelMask) == channels && image.pixelBytes == 4 * channels &&
               !dynamic_cast<kit::StraightView const*>(&image);
    }

    // The light on the CPU over a whole frame: the kept picture's rows (S premultiplied by X, as
    // "premultiply" makes them) are made as the blur's row pass reads them, and the screen over S
    // ("colorBlend") is written over the blur's picture, so neither the kept picture nor the blend's
    // is a picture of its own. The values are the children's (the same products, blur lines,
    // coefficients and blend, in the same order). False where that road does not apply: then the
    // children run.
    bool lightOnCpu(kit::Scene<Params> const& s, ImagePtr const& lifted, ImagePtr const& x, Boxes const& boxes) const {
        if (s.ocl() || s.engine.type() != Engine::kType_CPU || s.request().straightAlpha()) return false;
        if (!plainFloats(*lifted, 4) || !plainFloats(*x, 1) || !kit::isStraight(*lifted)) return false;
        Box const box = boxes.light;
        if (box.isEmpty() || boxes.spread != box || lifted->dod != box || x->dod != box ||
            s.request().roi.intersect(lifted->dod) != box)
            return false;
        Point2D const size = blursize::toPixels(spreadOf(s.p), s.request(), 1.25f);
        if ((size.x == 0.0f && size.y == 0.0f) || blursize::gaussianLines(box, box, size) != box) return false;
        ImagePtr const out = s.engine.create(kit::outputDescriptor(*lifted, box), Image::kType_Engine);
        if (!out || !out->data) return false;
        Image const& im = *lifted;
        Image const& mt = *x;
        auto make = [&](int y, float* line) {
            float const* p = reinterpret_cast<float const*>(im.pixel(box.x0, y));
            float const* m = reinterpret_cast<float const*>(mt.pixel(box.x0, y));
            keptRow(p, m, line, box.width());
        };
        float const k = s.p.lightBrightness / 100.0f;
        // The screen takes each run of the light as the blur stores it (still in the cache),
        // asking for S's run as many rows ahead as the blur asks for its own (its column pass
        // climbs the rows).
        auto screen = [&](int y, int x, int n, float* light) {
            if (y - 16 >= box.y0) {
                char const* ahead = reinterpret_cast<char const*>(im.pixel(x, y - 16));
                for (int byte = 0; byte < 16 * n; byte += 64) __builtin_prefetch(ahead + byte);
            }
            screenRow(reinterpret_cast<float const*>(im.pixel(x, y)), light, light, n, k);
        };
        imaging::recursiveGaussianRows(make, imaging::planeOf(*out), imaging::rectOf(box), imaging::rectOf(box),
                                       imaging::blurSigma(size.x, box.width()), imaging::blurSigma(size.y, box.height()),
                                       screen);
        s.ctx.image = out;
        return true;
    }

    // A row of the kept picture: a straight pixel premultiplied by its matte value m, a' = a m
    // (r a', g a', b a', a'), as "premultiply" makes it.
    FXX_CLONES static void keptRow(float const* p, float const* m, float* out, int n) {
        int i = 0;
        for (; i + kit::lanes::kLanes <= n; i += kit::lanes::kLanes, p += 4 * kit::lanes::kLanes, m += kit::lanes::kLanes,
                                            out += 4 * kit::lanes::kLanes) {
            kit::lanes::Quad q;
            kit::lanes::Floats mv;
            kit::lanes::load(p, q);
            std::memcpy(&mv, m, sizeof mv);
            kit::lanes::Floats const a = q.a * mv;
            kit::lanes::store(out, kit::lanes::Quad{q.r * a, q.g * a, q.b * a, a});
        }
        for (; i < n; ++i, p += 4, ++m, out += 4) {
            float const a = p[3] * *m;
            float const v[4] = {p[0] * a, p[1] * a, p[2] * a, a};
            std::memcpy(out, v, sizeof v);
        }
    }

    // "colorBlend"'s screen of a colour foreground f (the light) over b (S) at amount k, its tint
    // (k, k, k, k), nothing under the source and the alpha kept: q = f k (1 - 0 b.a) and
    // max(max(b, q), b + q - b q) on red, green and blue, b.a.
    FXX_CLONES static void screenRow(float const* b, float const* f, float* out, int n, float k) {
        using kit::lanes::Floats;
        auto const scr = [](Floats const& u, Floats const& q, Floats& o) LANES_INLINE {
            Floats m;
            kit::lanes::max(u, q, m);
            kit::lanes::max(m, u + q - u * q, o);
        };
        int i = 0;
        for (; i + kit::lanes::kLanes <= n; i += kit::lanes::kLanes, b += 4 * kit::lanes::kLanes, f += 4 * kit::lanes::kLanes,
                                            out += 4 * kit::lanes::kLanes) {
            kit::lanes::Quad qb, qf;
            kit::lanes::load(b, qb);
            kit::lanes::load(f, qf);
            Floats const e = 1.0f - 0.0f * qb.a;
            kit::lanes::Quad o;
            scr(qb.r, qf.r * k * e, o.r), scr(qb.g, qf.g * k * e, o.g), scr(qb.b, qf.b * k * e, o.b);
            o.a = qb.a;
            kit::lanes::store(out, o);
        }
        for (; i < n; ++i, b += 4, f += 4, out += 4) {
            float const e = 1.0f - 0.0f * b[3];
            float const v[4] = {screen(b[0], f[0] * k * e), screen(b[1], f[1] * k * e), screen(b[2], f[2] * k * e), b[3]};
            std::memcpy(out, v, sizeof v);
        }
    }

    static float screen(float u, float q) { return std::max(std::max(u, q), u + q - u * q); }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Premultiply> premultiply_;
    kit::Child<ops::ColorBlend> blend_;
    kit::Child<ops::Selection> selection_;
};

kit::Registration<LowContrastOperator> const registration("Low Contrast", caps::kEngines);

}  // namespace
}  // namespace fxx::op_lowContrast
