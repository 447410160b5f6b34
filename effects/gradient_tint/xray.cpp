// "xray" (the effect "X-Ray"): a radiograph look. Three children make a grey negative of the
// input: "blackAndWhite" (its "filter" forwarded), then "invert", then "colorCorrect" (its
// "brightness", "contrast" and "gamma" forwarded), all inside the "Black and White" group. The
// colour is then laid over the negative P with the overlay blend at "opacity":
//
//     out.rgb = (1 - o) P + o overlay(color, clamp(P, 0, 1)),   out.a = P.a,   o = opacity / 100
//     overlay(f, b) = 2 f b for b < 0.5, else t - 2 (t - b)(t - f) with t = max(f, b, 1)
//
// (the colour's own alpha plays no part). Both engines clamp the negative where it enters the
// overlay, so they agree for values beyond 0..1 too.
//
// Regions: the output covers the request within the negative's data box; an unbounded request
// gives the negative's box. Engines: the children on the evaluation's engine, then the CPU rows
// or the kernel "specialEffects.xray" (the same steps, within 1e-6).
#include <algorithm>

#include "effects/color/blackAndWhite.h"
#include "ops/colour/colorCorrect.h"
#include "effects/gradient_tint/xray.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "framework/RowBands.h"
#include "ops/colour/invert.h"

namespace fxx::op_xray {
namespace {

using Params = ops::Xray::Params;

float overlay(float f, float b) {
    if (b < 0.5f) return 2.0f * f * b;
    float const t = std::max(std::max(f, b), 1.0f);
    return t - 2.0f * (t - b) * (t - f);
}

class XRayOperator : public kit::Op<XRayOperator, Params> {
public:
    static constexpr auto& kName = ops::Xray::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("bw", "Black and White"),
        kit::children(),
        kit::endGroup(),
        kit::group("color", "Color"),
        kit::param(
            "opacity",
            ParamDef(100.0, 0.0, 100.0).setLabel("Opacity").setHint("percent of the colour overlaid on the negative"),
            &Params::opacity),
        kit::param("color", ParamDef(Pixel{21.0f / 255.0f, 106.0f / 255.0f, 172.0f / 255.0f, 1.0f}).setLabel("Color"),
                   &Params::color),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        invert_.init(ctx);
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        StringList filter, correction;
        filter.push_back(String("filter"));
        for (char const* id : {"brightness", "contrast", "gamma"}) correction.push_back(String(id));
        blackAndWhite_.adapter().params(filter);
        blackAndWhite_.init(ctx);
        colorCorrect_.adapter().params(correction);
        colorCorrect_.init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (blackAndWhite_.exists()) blackAndWhite_(in).prepareCopyOp(kit::kOutputId, out);
        if (invert_.exists()) invert_(in).prepareCopyOp(kit::kOutputId, out);
        if (colorCorrect_.exists()) colorCorrect_(in).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* const ready = evalSource(in, ctx);
        if (!ready) return false;  // no input, no output
        Engine& engine = *ready;
        ctx.image = engine.ready(ctx.image);
        if (!blackAndWhite_.exists() || !invert_.exists() || !colorCorrect_.exists()) fail("a child is missing");
        Pixel const k{p.color.r, p.color.g, p.color.b, p.opacity / 100.0f};
        if (ImagePtr const banded = inBands(in, ctx, engine, k)) {
            ctx.image = banded;
            return true;
        }
        ImagePtr const negative = negativeOf(in, ctx);
        if (!negative) return false;
        Box const box = ctx.output.roi.isInfinite() ? negative->dod : ctx.output.roi.intersect(negative->dod);
        ImagePtr const out = engine.create(kit::outputDescriptor(*negative, box), Image::kType_Engine);
        laid(engine, *negative, *out, box, k);
        ctx.image = out;
        return true;
    }

private:
    using ImagePtr = boost::intrusive_ptr<Image>;
    // The grey negative of ctx.image over the request: each child takes the one before it; null
    // where one gives nothing.
    ImagePtr negativeOf(InputContext const& in, EvalContext& ctx) const {
        auto const step = [&](kit::Pass&& pass) {
            ImagePtr const picture = ctx.image;
            pass.input(picture).run(ctx);
            return ctx.image != nullptr;
        };
        if (!step(blackAndWhite_(in)) || !step(invert_(in)) || !step(colorCorrect_(in))) return nullptr;
        return engineOf(ctx).ready(ctx.image);
    }

    // The colour overlaid on the negative over `box` of `out`; on the CPU eight pixels at a time,
    // both sides of the overlay made and one taken (the one-pixel rule's branches, on a photograph's
    // negative, were mispredicted about every other pixel), the same operations in the same order.
    static void laid(Engine& engine, Image const& negative, Image& out, Box const& box, Pixel const& k) {
        auto const one = [k](Pixel q) {
            float const w = 1.0f - k.a;
            return Pixel{w * q.r + k.a * overlay(k.r, std::clamp(q.r, 0.0f, 1.0f)),
                         w * q.g + k.a * overlay(k.g, std::clamp(q.g, 0.0f, 1.0f)),
                         w * q.b + k.a * overlay(k.b, std::clamp(q.b, 0.0f, 1.0f)), q.a};
        };
        if (engine.type() != Engine::kType_CPU) return kit::mapPixels(kName, engine, negative, out, box, "specialEffects.xray", one, k);
        kit::lanes::mapQuads(
            kName, negative, out, box,
            [k](kit::lanes::Quad const& q, kit::lanes::Quad& o) LANES_INLINE {
                float const w = 1.0f - k.a;
                kit::lanes::Floats r, g, b;
                overlayLanes(k.r, q.r, r);
                overlayLanes(k.g, q.g, g);
                overlayLanes(k.b, q.b, b);
                o.r = w * q.r + k.a * r;
                o.g = w * q.g + k.a * g;
                o.b = w * q.b + k.a * b;
                o.a = q.a;
            },
            one);
    }

    // overlay(f, std::clamp(v, 0, 1)) on eight values: std::clamp's and std::max's comparisons as
    // they stand (a NaN passes through as it does there).
    [[gnu::always_inline]] static void overlayLanes(float f, kit::lanes::Floats const& v, kit::lanes::Floats& out) {
        using kit::lanes::Floats;
        Floats const zero = Floats{} + 0.0f, unit = Floats{} + 1.0f, fv = Floats{} + f;
        Floats b = v < zero ? zero : v;
        b = unit < b ? unit : b;
        Floats t = fv < b ? b : fv;
        t = t < unit ? unit : t;
        Floats const low = 2.0f * fv * b, high = t - 2.0f * (t - b) * (t - fv);
        out = b < 0.5f ? low : high;
    }

    // On the CPU, the whole look a band of rows at a time (kit::inRowBands): every step is a rule
    // of each pixel alone, and of the four frame-sized passes (three children and the overlay) only
    // the source's read and the output's write reach memory. Null where that does not apply, for
    // the whole-frame road.
    ImagePtr inBands(InputContext const& in, EvalContext const& ctx, Engine& engine, Pixel const& k) const {
        ImagePtr const source = ctx.image;
        if (!source || !kit::hostFloatRGBA(*source) || ctx.output.roi.isInfinite()) return nullptr;
        return kit::inRowBands(engine, ctx, ctx.output.roi.intersect(source->dod), [&](EvalContext& band) {
            band.image = source;
            ImagePtr const negative = negativeOf(in, band);
            if (!negative || negative->dod != band.output.roi) return false;
            band.image = engine.create(kit::outputDescriptor(*negative, negative->dod), Image::kType_Engine);
            laid(engine, *negative, *band.image, negative->dod, k);
            return true;
        });
    }

    kit::Child<ops::Invert> invert_;
    kit::Child<ops::BlackAndWhite> blackAndWhite_;  // its "filter" forwarded
    kit::Child<ops::ColorCorrect> colorCorrect_;    // its "brightness", "contrast" and "gamma" forwarded
};

kit::Registration<XRayOperator> const registration("XRay", caps::kBlock);

}  // namespace
}  // namespace fxx::op_xray
