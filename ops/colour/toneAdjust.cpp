// "toneAdjust": lifts and cleans one tonal band, by default the shadows. The "extract" child takes
// a luminance matte of the band (its "position" and "range", shown with the defaults 0 and 40), the
// "colorEngine" child raises the whole input's gamma by "amount" (the engine's master gamma, -100
// to 100), the "denoise" child cleans that by "denoise" (its threshold), and the "composite" child
// lays the result over the input through the matte. The output "matte" is the band's matte.
//
// Regions: the adjusted picture is made over what the denoising reads for the request; the input
// is asked for that too. Without an input there is no output. The operator computes no pixel.
#include "framework/Composite.h"
#include "framework/Filter.h"
#include "ops/colour/colorEngine.h"
#include "ops/composite/composite.h"
#include "ops/filter/denoise.h"
#include "ops/matte/extract.h"

namespace fxx::op_toneAdjust {
namespace {

using kit::ImagePtr;

struct Params {
    float amount = 30;   // the colour engine's master gamma
    float denoise = 10;  // the denoising's threshold
};

class ToneAdjustOperator : public kit::Op<ToneAdjustOperator, Params> {
public:
    static constexpr char kName[] = "toneAdjust";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::param("amount", ParamDef(30.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("denoise", ParamDef(10.0, 0.0, 75.0).setLabel("DeNoise"), &Params::denoise),
        kit::children(),  // the band's "position" and "range"
    };

    bool init(InitContext& ctx) override {
        // Nothing of these is shown: every value they use is set per render.
        kit::create(ctx, denoise_, colorEngine_, composite_);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        extract_.forwardOnly(ctx, {String("position"), String("range")}, {.position = 0, .range = 40});
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), in, out).unite(out.roi);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        OutputContext request = out;
        request.roi = reads(p, in, out).unite(out.roi);
        in.prepare(kit::kInputId, request);
        out.dod = request.dod;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        EvalContext whole = ctx;
        whole.output.roi = reads(p, in, ctx.output).unite(ctx.output.roi);
        in.eval(kit::kInputId, whole);
        ImagePtr const input = whole.image;
        ctx.image = nullptr;
        if (!input) return true;
        EvalContext matte = ctx;
        extract_(in).input(input).run(matte);
        if (output != kit::kOutputId) {
            ctx.image = matte.image;
            return true;
        }
        EvalContext adjusted = ctx;
        adjusted.output.roi = reads(p, in, ctx.output);
        ops::ColorEngine::Params lift;
        lift.grades[ops::ColorEngine::Master].gamma = p.amount;
        colorEngine_(in, lift).input(input).run(adjusted);
        denoise_(in, {.threshold = p.denoise}).input(adjusted.image).run(adjusted);
        composite_(in)
            .input(ID("foreground"), adjusted.image)
            .input(ID("background"), input)
            .input(ID("matte"), matte.image)
            .run(ctx);
        return true;
    }

private:
    // What the denoising reads for the request (the colour engine reads what it writes).
    Box reads(Params const& p, InputContext const& in, OutputContext const& out) const {
        return denoise_(in, {.threshold = p.denoise}).reads(out, out.roi);
    }

    kit::Child<ops::Denoise> denoise_;
    kit::Child<ops::Extract> extract_;  // its "position" and "range" forwarded
    kit::Child<ops::ColorEngine> colorEngine_;
    kit::Child<ops::Composite> composite_;
};

kit::Registration<ToneAdjustOperator> const registration("Tone Adjust", caps::kEngines);

}  // namespace
}  // namespace fxx::op_toneAdjust
