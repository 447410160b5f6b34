// "pastel": a pastel drawing. "cartoon" flattens the input without outlines ("line" 0, its other
// settings at their defaults), then "pencil" sketches over the flattened image with blur size
// "detail" and strokes of opacity "amount" / 100 ("background" 100 - amount): amount 0 gives the
// smoothing alone, 100 the sketch alone.
//
// Regions: what the pencil reads of the flattened image for the request, and what the cartoon reads
// for that. Engines: the children's, each within its own tolerance.
#include "framework/Filter.h"
#include "framework/OpAdapter.h"

namespace fxx::op_pastel {
namespace {

struct Params {
    float amount = 45;
    float detail = 20;
};

class PastelOperator : public kit::Filter<PastelOperator, Params> {
public:
    static constexpr char kName[] = "pastel";
    static constexpr bool kMakesOutput = false;  // "pencil" makes it
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the children take it as they need
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(45.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("detail", ParamDef(20.0, 1.0, 20.0).setLabel("Detail"), &Params::detail),
    };

    bool init(InitContext& ctx) override {
        cartoon_.init(ID("cartoon"), ctx);
        pencil_.init(ID("pencil"), ctx);
        return Filter::init(ctx);
    }

    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        OutputContext request = out;
        request.roi = roi;
        OpAdapter::ExecContext sketch(pencil_), flatten(cartoon_);
        request.roi = configure(sketch, p).computeROI(kit::kInputId, request);
        return configure(flatten).computeROI(kit::kInputId, request);
    }

    void render(kit::Frame<Params> const& f) const {
        Operator::EvalContext wide = f.ctx;
        OutputContext request = f.output();
        request.roi = f.box;
        OpAdapter::ExecContext sketch(pencil_, f.in), flatten(cartoon_, f.in);
        configure(sketch, f.p);
        wide.output.roi = sketch.computeROI(kit::kInputId, request);
        configure(flatten).setInput(kit::kInputId, f.src);
        flatten.evalOp(kit::kOutputId, wide);
        if (!wide.image) fail("the cartoon gave no image");
        sketch.setInput(kit::kInputId, wide.image);
        sketch.evalOp(kit::kOutputId, f.ctx);
    }

private:
    // The cartoon without outlines; the pencil at the blur size and stroke opacity.
    static OpAdapter::ExecContext& configure(OpAdapter::ExecContext& cartoon) { return cartoon.setParam(ID("line"), Value(0.0f)); }
    static OpAdapter::ExecContext& configure(OpAdapter::ExecContext& pencil, Params const& p) {
        return pencil.setParam(ID("amount"), Value(p.detail)).setParam(ID("background"), Value(100.0f - p.amount));
    }

    OpAdapter cartoon_;
    OpAdapter pencil_;
};

kit::Registration<PastelOperator> const registration("Pastel", caps::kEngines);

}  // namespace
}  // namespace fxx::op_pastel
