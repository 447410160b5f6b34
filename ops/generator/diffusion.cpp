// "diffusion": softens a picture as an optical diffusion filter does. The bright parts of the
// source s (the "extract" child's luminance band at "pos" and "range", premultiplied: their colour
// with the selection as alpha) are blurred by the "blur" child ("blur", that block's units) into f
// and put back with a = "amount" / 100 and the colour k:
//
//   0 Add      rgb = s + f k a
//   1 Screen   rgb = max(max(f k a, s), f k a + s - f k a s)
//   2 Normal   rgb = f w + s (1 - w), w = min(1, a), f the whole source blurred (no extract)
//
// and alpha s.a in every mode (Add and Screen are the glow blend of GlowBlend.h with the channel
// mask 14). "blend" is a number or a mode's name; anything else is Normal, the default. The source
// is premultiplied unless the host works in straight alpha.
//
// Outputs: "output" the composite; an amount of 0 hands the input on as it came and runs no
// child. "matte" the extract child's selection alone, unpremultiplied and unblurred, whatever the
// amount. No input gives no output (false).
//
// Regions: the output covers the request within the input's data box. The input is read over
// what the blur reads for the request (nothing more at an amount of 0).
//
// Engines: Add and Screen by "diffusion.glow", Normal by "glow.normalMix", or the CPU rows, 1e-5
// apart.
#include <algorithm>

#include "framework/Filter.h"
#include "framework/Composite.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/filter/blur.h"
#include "ops/generator/GlowBlend.h"
#include "ops/matte/extract.h"

namespace fxx::op_diffusion {
namespace {

using kit::ImagePtr;

enum Blend { kAdd, kScreen, kNormal };

StringList const& blendList() {
    static StringList const items{String("Add"), String("Screen"), String("Normal")};
    return items;
}

struct Params {
    Value blend;
    float amount = 0;
    Pixel color{1, 1, 1, 1};
    Point2D blur;
    float pos = 100;
    float range = 80;

    bool blurs() const { return blur.x != 0.0f || blur.y != 0.0f; }
};

ID const kMatte("matte", -1, true);

class DiffusionOperator : public kit::Op<DiffusionOperator, Params> {
public:
    static constexpr char kName[] = "diffusion";
    static constexpr bool kPreparesInput = true;  // the output's domain: the input's
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", "Matte"),  // parents may connect it; it is never read
        kit::output(),
        kit::param("blend", ParamDef(std::uint32_t(kNormal), blendList()).setLabel("Blend"), &Params::blend),
        kit::param("amount", ParamDef(0.0, 0.0, 300.0).setLabel("Amount"), &Params::amount),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("blur", ParamDef::gangedBlur(30.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::blur),
        kit::param("pos", ParamDef(100.0, 0.0, 100.0).setLabel("Position"), &Params::pos),
        kit::param("range", ParamDef(80.0, 0.0, 100.0).setLabel("Range"), &Params::range),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, extract_);  // nothing forwarded
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), in, out.roi, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return false;
        bool const matte = output == kMatte;
        float const a = p.amount / 100.0f;
        if (a == 0.0f && !matte) return true;  // the input as it came
        Engine* engine = ctx.output.engine;
        if (!engine) fail("the evaluation context has no engine");
        ImagePtr const src = kit::detail::byAlphaRule(*engine, engine->ready(ctx.image), kit::AlphaRule::Premultiplied, ctx.output);
        int const blend = glowblend::menuIndex(p.blend, blendList(), kNormal);
        Box const region = ctx.output.roi.intersect(src->dod);

        ImagePtr fg = src;
        if (blend != kNormal || matte) {
            kit::Pass extract = extract_(in, {.position = p.pos, .range = p.range, .premultiply = !matte});
            extract.input(src);
            if (matte) {
                extract.run(ctx);
                return true;
            }
            EvalContext selected = kit::childEval(ctx, blurReads(p, in, region, ctx.output));
            extract.run(selected);
            if (selected.image) fg = engine->ready(selected.image);
        }
        if (p.blurs() && !region.isEmpty()) {
            EvalContext blurred = kit::childEval(ctx, region);
            blur_(in, {.size = p.blur}).input(fg).run(blurred);
            if (blurred.image) fg = engine->ready(blurred.image);
        }

        ImagePtr const out = engine->create(kit::outputDescriptor(*src, region), Image::kType_Engine);
        ctx.image = out;
        if (blend == kNormal) {
            float const w = std::min(1.0f, a);
            if (engine->type() == Engine::kType_OpenCL) {
                if (!region.isEmpty())
                    ocl::Kernel::Runner(kit::kernel(kName, *engine, "glow.normalMix")).args(src, fg, out, w).execute(region);
            } else {
                kit::mapLayers(kName, *out, region,
                               [w](Pixel const& s, Pixel const& f) {
                                   float const v = 1.0f - w;
                                   return Pixel{f.r * w + s.r * v, f.g * w + s.g * v, f.b * w + s.b * v, s.a};
                               },
                               kit::pixelsOf(src), kit::pixelsOf(fg));
            }
            return true;
        }
        Pixel const k{p.color.r * a, p.color.g * a, p.color.b * a, p.color.a * a};
        glowblend::blend(kName, *engine, src, fg, out, region,
                         {blend == kAdd ? glowblend::Mode::Add : glowblend::Mode::Screen, k, Image::kChannelMask_RGB, 0.0f});
        return true;
    }

private:
    // What the blur reads for a region, when it runs.
    Box blurReads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (!p.blurs()) return roi;
        return blur_(in, {.size = p.blur}).reads(out, roi);
    }

    // What the operator reads for a request: nothing beyond it at an amount of 0 (the extract child
    // reads what it writes).
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return p.amount == 0.0f ? roi : blurReads(p, in, roi, out);
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Extract> extract_;
};

kit::Registration<DiffusionOperator> const registration("Diffusion", caps::kEngines);

}  // namespace
}  // namespace fxx::op_diffusion
