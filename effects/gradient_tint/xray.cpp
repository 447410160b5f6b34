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
#include "framework/PixelMap.h"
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
        kit::param("opacity", ParamDef(100.0, 0.0, 100.0).setLabel("Opacity"), &Params::opacity),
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
        // The grey negative: each child takes the one before it.
        if (!blackAndWhite_.exists() || !invert_.exists() || !colorCorrect_.exists()) fail("a child is missing");
        auto const step = [&](kit::Pass&& pass) {
            boost::intrusive_ptr<Image> const picture = ctx.image;
            pass.input(picture).run(ctx);
            return ctx.image != nullptr;
        };
        if (!step(blackAndWhite_(in)) || !step(invert_(in)) || !step(colorCorrect_(in))) return false;
        boost::intrusive_ptr<Image> const negative = engine.ready(ctx.image);
        Box const box = ctx.output.roi.isInfinite() ? negative->dod : ctx.output.roi.intersect(negative->dod);
        boost::intrusive_ptr<Image> out = engine.create(kit::outputDescriptor(*negative, box), Image::kType_Engine);
        Pixel const k{p.color.r, p.color.g, p.color.b, p.opacity / 100.0f};
        kit::mapPixels(kName, engine, *negative, *out, box, "specialEffects.xray",
                       [k](Pixel q) {
                           float const w = 1.0f - k.a;
                           return Pixel{w * q.r + k.a * overlay(k.r, std::clamp(q.r, 0.0f, 1.0f)),
                                        w * q.g + k.a * overlay(k.g, std::clamp(q.g, 0.0f, 1.0f)),
                                        w * q.b + k.a * overlay(k.b, std::clamp(q.b, 0.0f, 1.0f)), q.a};
                       },
                       k);
        ctx.image = out;
        return true;
    }

private:
    kit::Child<ops::Invert> invert_;
    kit::Child<ops::BlackAndWhite> blackAndWhite_;  // its "filter" forwarded
    kit::Child<ops::ColorCorrect> colorCorrect_;    // its "brightness", "contrast" and "gamma" forwarded
};

kit::Registration<XRayOperator> const registration("XRay", caps::kBlock);

}  // namespace
}  // namespace fxx::op_xray
