// "selection": a soft selection matte of a band of the picture's luminance: the "extract" child's
// windowed luminance at "position" and "range" (the child's own parameters, shown as this
// operator's), softened by the "blur" child at "blur" (that block's units, both axes alike). The
// extract child keeps its other defaults. It computes no pixel itself.
//
// Regions: what the blur reads of the matte, the matte reads of the picture; the output covers the
// request (the blur's), or the request within the picture without a blur.
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "ops/matte/selection.h"

namespace fxx::op_selection {
namespace {

using Params = ops::Selection::Params;

ID const kSize("size");

class SelectionOperator : public kit::Op<SelectionOperator, Params> {
public:
    static constexpr auto& kName = ops::Selection::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::children(),  // "position", "range"
        kit::param("blur", ParamDef(0.0, 0.0, 300.0).setLabel("Blur"), &Params::blur),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ID("blur"), ctx);  // nothing forwarded
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        extract_.params(StringList{String("position"), String("range")}).init(ID("extract"), ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return blurReads(params(in), in, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        out.roi = blurReads(p, in, out);
        in.prepare(kit::kInputId, out);
        OpAdapter::ExecContext(extract_, in).prepareOp(kit::kOutputId, out);  // one channel
        OutputContext spread = out;  // the blur spreads the matte's domain
        OpAdapter::ExecContext(blur_, in).setParam(kSize, p.blur).prepareOp(kit::kOutputId, spread);
        out.dod = spread.dod;
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        EvalContext matte = ctx;
        matte.output.roi = blurReads(p, in, ctx.output);
        OpAdapter::ExecContext(extract_, in).setInput(kit::kInputId, ctx.image).evalOp(kit::kOutputId, matte);
        ctx.image = matte.image;
        OpAdapter::ExecContext(blur_, in).setParam(kSize, p.blur).setInput(kit::kInputId, ctx.image).evalOp(kit::kOutputId, ctx);
        return true;
    }

private:
    // What the blur reads for the request (the extract child reads what it writes).
    Box blurReads(Params const& p, InputContext const& in, OutputContext const& out) const {
        return OpAdapter::ExecContext(blur_, in).setParam(kSize, p.blur).computeROI(kit::kInputId, out);
    }

    OpAdapter blur_;
    OpAdapter extract_;
};

kit::Registration<SelectionOperator> const registration("Selection", caps::kEngines);

}  // namespace
}  // namespace fxx::op_selection
