// "makeEdge": an edge matte from a matte: the "blur" child softens the input by "size" (on both
// axes, in that block's units; 0 leaves it as it is), then each softened alpha a becomes
// 1 - 2 |0.5 - a|: 1 where the soft matte is half-way (its border), falling to 0 where it is fully
// in or out. "size" sets the width of the edge band. Alphas outside [0, 1] give 0 (the edge is
// clamped to [0, 1] on both engines). A picture with more channels gives its alpha.
//
// Regions: what the blur reads; the output, one channel, covers the request within the softened
// matte. Engines: the CPU rows and the kernel "matte.makeEdge" compute the same values (1e-6).
#include <cmath>

#include "framework/Filter.h"
#include "framework/Composite.h"
#include "framework/PixelMap.h"
#include "ops/filter/blur.h"
#include "ops/matte/makeEdge.h"

namespace fxx::op_makeEdge {
namespace {

using kit::ImagePtr;

using Params = ops::MakeEdge::Params;

class MakeEdgeOperator : public kit::Op<MakeEdgeOperator, Params> {
public:
    static constexpr auto& kName = ops::MakeEdge::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba()),
        kit::output("output", PortDef::alpha()),
        kit::param("size", ParamDef(5.0, 0.0, 100.0).setLabel("Size"), &Params::size),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return blur(in, params(in)).computeROI(kit::kInputId, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        out.roi = blur(in, p).computeROI(kit::kInputId, out);
        in.prepare(kit::kInputId, out);
        OutputContext spread = out;  // the blur spreads the matte's domain
        blur(in, p).prepareOp(kit::kOutputId, spread);
        out.dod = spread.dod;
        out.channelMask = Image::kChannelMask_A;
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (p.size != 0.0f) blur(in, p).input(ctx.image).run(ctx);
        if (!ctx.image) return true;
        Engine* engine = ctx.output.engine;
        if (!engine) fail("the evaluation context has no engine");
        ImagePtr const soft = engine->ready(ctx.image);
        Box const box = ctx.output.roi.intersect(soft->dod);
        ImagePtr const out = engine->create(
            Image::Descriptor{soft->size, soft->format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box}, Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty()) return true;
        kit::mapPixels(kName, *engine, *soft, *out, box, "matte.makeEdge", [](Pixel const& v) {
            float const e = std::min(std::max(0.0f, 1.0f - 2.0f * std::fabs(0.5f - v.a)), 1.0f);
            return Pixel{e, e, e, e};
        });
        return true;
    }

private:
    // The blur softens both axes alike.
    kit::Pass blur(InputContext const& in, Params const& p) const { return blur_(in, {.size = {p.size, p.size}}); }

    kit::Child<ops::Blur> blur_;
};

kit::Registration<MakeEdgeOperator> const registration("Make Edge", caps::kEngines);

}  // namespace
}  // namespace fxx::op_makeEdge
