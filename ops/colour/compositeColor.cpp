// "compositeColor": a flat colour laid over "input" through "matte" at "opacity".
//
// Where the matte is 1 the colour covers the input at the opacity, where it is 0 the input shows
// through ("invert" turns the matte over); the colour enters as a premultiplied layer of coverage
// matte x opacity / 100 (its own alpha is not used). The input and the matte are premultiplied
// first unless the host works in straight alpha. The output is a new image over the requested
// region within the input; its alpha is composited too when "channelMask" (set by parents, hidden)
// is 15 and is the input's otherwise. An opacity of exactly 0, a missing matte or an empty region
// leave the input as the output, untouched; a missing input gives none.
//
// Engines: OpenCL runs "composite.compositeColorA" (kernels/composite.cl); the CPU runs
// fxx::compositeColorA (imaging/) over the matte padded to the region, so that both read a matte of
// 0 outside its data box, and keeps the input's alpha for a channel mask other than 15, as the
// kernel does.
#include <algorithm>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclKernel.h"
#include "imaging/CompositeColor.h"
#include "ops/colour/compositeColor.h"

namespace fxx::op_compositeColor {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

using Params = ops::CompositeColor::Params;

class CompositeColorOperator : public kit::Op<CompositeColorOperator, Params> {
public:
    static constexpr auto& kName = ops::CompositeColor::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::alpha(String("Matte"))),
        kit::output(),
        kit::param("opacity", ParamDef(100.0, 0.0, 100.0).setLabel("Opacity"), &Params::opacity),
        kit::param("color", ParamDef(Pixel{1.0f, 1.0f, 1.0f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param("invert", ParamDef::boolean(false).setLabel("Invert"), &Params::invert),
        kit::param("channelMask",
                   ParamDef(std::int32_t(15)).addFlags(ParamDef::kFlag_Internal | ParamDef::kFlag_Hidden |
                                                      ParamDef::kFlag_NotAnimatable),
                   &Params::channelMask),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("matte"), out);
        in.prepare(ID("input"), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(ID("input"), ctx);
        float const coverage = p.opacity / 100.0f;
        if (coverage == 0.0f) return true;
        ImagePtr matte = kit::evalInput(in, ctx, ID("matte"));
        if (!matte || !ctx.image) return true;
        Engine* engine = &engineOf(ctx);
        ImagePtr input = engine->ready(ctx.image);
        Box const box = ctx.output.roi.intersect(input->dod);
        if (box.isEmpty()) return true;
        if (Image::channelCount(input->channelMask) != 4) fail("the input must have four channels");
        if (!ctx.output.straightAlpha()) {
            input = engine->premultiply(input);
            matte = engine->premultiply(matte);
        }
        Pixel const color{p.color.r, p.color.g, p.color.b, coverage};
        ImagePtr const output = engine->create(kit::outputDescriptor(*input, box), Image::kType_Engine);
        ctx.image = output;
        if (engine->type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "composite.compositeColorA"))
                .args(*input, *matte, *output, color, p.invert, p.channelMask)
                .execute(box);
            return true;
        }
        ImagePtr const padded = engine->copyPadded(matte, box);
        compositeColorA(*input, *padded, *output, box, color, p.invert);
        if (p.channelMask != 15) keepAlpha(*input, *output, box);
        return true;
    }

private:
    static void keepAlpha(Image const& input, Image& output, Box const& box) {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float const* s = reinterpret_cast<float const*>(input.pixel(box.x0, y));
            float* o = reinterpret_cast<float*>(output.pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, s += 4, o += 4) o[3] = s[3];
        });
    }
};

kit::Registration<CompositeColorOperator> const registration("Composite Color", caps::kBlock);

}  // namespace
}  // namespace fxx::op_compositeColor
