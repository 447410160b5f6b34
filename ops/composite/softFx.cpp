// "softFx": softens a picture and warms or cools it: a blurred copy ("blur" child, its "size"
// offered as this operator's, 50 by default) mixed over the picture at "opacity" ("mix" child,
// its amount; the mix premultiplies both unless the host works in straight alpha), then the
// "gel" child, whose four controls are offered under "temperature" (its colour white and its
// opacity 0 by default, so it starts neutral):
//
//   out = gel(mix(foreground = blur(input), background = input, amount = opacity))
//
// An opacity of exactly 0 runs neither the blur nor the mix: out = gel(input). It computes no
// pixel itself; without an input there is no output.
//
// Regions: the request and what the blur reads for it (the request alone at opacity 0); the output
// covers the request within the input (the mix keeps where both pictures are, the blur covers the
// input), so the domain is the input's.
#include "framework/Filter.h"
#include "framework/OpAdapter.h"

namespace fxx::op_softFx {
namespace {

using kit::ImagePtr;

struct Params {
    float opacity = 41.1f;  // percent, the mix child's amount
};

ID const kTemperature("temperature");

class SoftFxOperator : public kit::Op<SoftFxOperator, Params> {
public:
    static constexpr char kName[] = "softFx";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("blur", "Blur"),
        kit::children("blur"),
        kit::param("opacity", ParamDef(41.1, 0.0, 100.0).setLabel("Opacity"), &Params::opacity),
        kit::endGroup(),
        kit::group("temperature", "Temperature"),
        kit::children("temperature"),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        mix_.init(ID("mix"), ctx);  // nothing forwarded: its amount is the opacity
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& group) {
        if (group == "blur") {
            blur_.params().param(ID("size"), Value(Point2D{50, 50})).init(ID("blur"), ctx);
        } else {
            ScopedInitContextDelegate scoped(kTemperature, ctx, true);
            gel_.params()
                .param(ID("color"), Value(Pixel{1, 1, 1, 1}))
                .param(ID("opacity"), Value(0.0f))
                .init(ID("gel"), scoped);
        }
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), in, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        out.roi = reads(params(in), in, out);
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        ImagePtr const input = ctx.image;
        if (!input) return true;
        if (!off(p)) {
            OpAdapter::ExecContext(blur_, in).setInput(kit::kInputId, input).evalOp(kit::kOutputId, ctx);
            OpAdapter::ExecContext(mix_, in)
                .setInput(ID("foreground"), ctx.image)
                .setInput(ID("background"), input)
                .setParam(ID("amount"), Value(p.opacity))
                .evalOp(kit::kOutputId, ctx);
        }
        ScopedInputContextDelegate const temperature(kTemperature, in);
        OpAdapter::ExecContext(gel_, temperature).setInput(kit::kInputId, ctx.image).evalOp(kit::kOutputId, ctx);
        return true;
    }

private:
    // Exactly 0 (NaN is not).
    static bool off(Params const& p) { return p.opacity == 0.0f; }

    Box reads(Params const& p, InputContext const& in, OutputContext const& out) const {
        if (off(p)) return out.roi;
        return out.roi.unite(OpAdapter::ExecContext(blur_, in).computeROI(kit::kInputId, out));
    }

    OpAdapter blur_;
    OpAdapter mix_;
    OpAdapter gel_;
};

kit::Registration<SoftFxOperator> const registration("Soft FX", caps::kEngines);

}  // namespace
}  // namespace fxx::op_softFx
