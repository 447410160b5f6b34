// "expand": its input made to cover exactly the region asked for. An input whose data box holds
// the request is handed on untouched; otherwise the output is a new image over the request with
// the input's pixels where it has them and transparent black elsewhere (the engine's padded copy:
// row copies on the CPU, "image.copyPad" on OpenCL, the same bits). Without an input there is no
// output.
#include "framework/Filter.h"

namespace fxx::op_expand {
namespace {

struct Params {};

class ExpandOperator : public kit::Op<ExpandOperator, Params> {
public:
    static constexpr char kName[] = "expand";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", ""),
        kit::output("output", ""),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return true;
        Box const region = kit::regionOf(ctx.output.roi, ctx.image->dod);
        if (!ctx.image->dod.isEmpty() && !region.isEmpty() && ctx.image->dod.contains(region)) return true;
        Engine& engine = engineOf(ctx);
        kit::ImagePtr const src = engine.ready(ctx.image);
        kit::ImagePtr const out = engine.create(kit::outputDescriptor(*src, region), Image::kType_Engine);
        ctx.image = out;
        if (!region.isEmpty()) engine.copyPadded(src, out, region);
        return true;
    }
};

kit::Registration<ExpandOperator> const registration("Expand", caps::kBlock);

}  // namespace
}  // namespace fxx::op_expand
