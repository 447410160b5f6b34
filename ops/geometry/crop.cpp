// "crop": re-boxes an image to the region asked for: the output holds exactly the request, with
// the input's pixels where it has data and zero elsewhere. An input whose data box already is the
// request (or an unbounded request) is handed back as it is, and so is an input without data asked
// for nothing. "color" is declared for the host and never read: the padding is always zero.
//
// Engines: the engine's padded copy (on OpenCL the "image" program's nearest read with a zero
// border), the same pixels on both. Regions: it reads exactly the request.
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_crop {
namespace {

using geometry::ImagePtr;

struct Params {};

class CropOperator : public kit::Op<CropOperator, Params> {
public:
    static constexpr char kName[] = "crop";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", ""),
        kit::output("output", ""),
        kit::param("color", ParamDef::color(Pixel{0, 0, 0, 0}, ParamDef::kFlag_Hidden).setLabel("Pad Color")),
    };

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        Box const B = ctx.image->dod;
        Box const region = kit::regionOf(ctx.output.roi, B);
        if (region == B) return true;
        Engine& engine = geometry::engineOf(kName, ctx);
        ImagePtr const src = engine.ready(ctx.image);
        ImagePtr const out = geometry::makeOutput(engine, ctx, *src, src->size, region);
        if (B.isEmpty())
            engine.clear(*out);
        else
            engine.copyPadded(src, out, region);
        return true;
    }
};

kit::Registration<CropOperator> const registration("Crop", caps::kBlock);

}  // namespace
}  // namespace fxx::op_crop
