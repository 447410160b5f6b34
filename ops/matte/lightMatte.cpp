// "lightMatte": a soft one-channel luminance matte of the picture: the "extract" child's luminance
// window at "position" and "range" (extract's other settings at their defaults: luminance,
// windowed, unpremultiplied), softened by the "blur" child at "blur" (that block's "size", both
// axes alike; 0 leaves the matte as it is). Every output identifier gives the same matte. It
// computes no pixel itself.
//
// Regions: what the blur reads of the matte, the matte reads of the picture; the output covers the
// request (the blur's), or the request within the picture without a blur.
#include "framework/Composite.h"
#include "framework/Filter.h"
#include "ops/filter/blur.h"
#include "ops/matte/extract.h"

namespace fxx::op_lightMatte {
namespace {

struct Params {
    float position = 100;  // percent
    float range = 80;      // percent
    Point2D blur;          // one number sets both axes
};

class LightMatteOperator : public kit::Op<LightMatteOperator, Params> {
public:
    static constexpr char kName[] = "lightMatte";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::param("position", ParamDef(100.0, 0.0, 100.0).setLabel("Position"), &Params::position),
        kit::param("range", ParamDef(80.0, 0.0, 100.0).setLabel("Range"), &Params::range),
        kit::param("blur", ParamDef(0.0, 0.0, 300.0).setLabel("Blur"), &Params::blur),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, extract_, blur_);
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return blurReads(params(in), in, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        out.roi = blurReads(p, in, out);
        in.prepare(kit::kInputId, out);
        extract_(in).prepareOp(kit::kOutputId, out);  // one channel
        OutputContext spread = out;  // the blur spreads the matte's domain
        blur_(in, {.size = p.blur}).prepareOp(kit::kOutputId, spread);
        out.dod = spread.dod;
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        EvalContext matte = ctx;
        matte.output.roi = blurReads(p, in, ctx.output);
        extract_(in, {.position = p.position, .range = p.range}).input(ctx.image).run(matte);
        blur_(in, {.size = p.blur}).input(matte.image).run(ctx);
        return true;
    }

private:
    // What the blur reads for the request (the extract child reads what it writes).
    Box blurReads(Params const& p, InputContext const& in, OutputContext const& out) const {
        return blur_(in, {.size = p.blur}).computeROI(kit::kInputId, out);
    }

    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Blur> blur_;
};

kit::Registration<LightMatteOperator> const registration("Light Matte", caps::kEngines);

}  // namespace
}  // namespace fxx::op_lightMatte
