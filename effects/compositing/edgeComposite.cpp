// "edgeComposite" (the effect "Edge Composite"): treats the border of a picture's own matte. Its
// outputs: "matte", the input's alpha as a one-channel matte (the "getChannel" child); "edge", the
// edge band of that matte (the "makeEdge" child at "edgeSize": 1 where the softened matte is one
// half, 0 where it is fully in or out); "output", the picture. Its parameters are declared in full
// ("edgeSize", the colour-correction child's master parameters, "blur", "edgeOpacity"), but the
// treatment of the band (the corrected, blurred picture laid over the input inside it, the alpha
// thinned along it) is not built yet: "output" hands the input on untouched while every setting of
// the treatment is neutral, and is refused with an error otherwise.
//
// Regions: "edge" reads what the band's blur reads; the other outputs read what they write.
#include "ops/colour/colorCorrect.h"
#include "effects/compositing/edgeComposite.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "ops/matte/makeEdge.h"

namespace fxx::op_edgeComposite {
namespace {

using Params = ops::EdgeComposite::Params;

ID const kMatte("matte");
ID const kEdge("edge");

class EdgeCompositeOperator : public kit::Op<EdgeCompositeOperator, Params> {
public:
    static constexpr auto& kName = ops::EdgeComposite::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("edge", PortDef::alpha(String("Edge"))),
        kit::param("edgeSize", ParamDef(5.0, 0.0, 100.0).setLabel("Size"), &Params::edgeSize),
        kit::children(),  // the colour correction's master parameters
        kit::param("blur", ParamDef::gangedBlur(0.0f, 0.0f, 200.0f).setLabel("Blur"), &Params::blur),
        kit::param("edgeOpacity", ParamDef(0.0, 0.0, 100.0).setLabel("Opacity"), &Params::edgeOpacity),
    };

    bool init(InitContext& ctx) override {
        getChannel_.init(ID("getChannel"), ctx);  // nothing forwarded
        makeEdge_.init(ctx);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        colorCorrect_.adapter().params(colorcorrect::baseParams());
        colorCorrect_.init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return bandReads(params(in), in, out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (output != kEdge) {
            in.prepare(kit::kInputId, out);
            if (output == kMatte) out.channelMask = Image::kChannelMask_A;
            return !out.dod.isEmpty();
        }
        Params const p = params(in);
        out.roi = bandReads(p, in, out);
        in.prepare(kit::kInputId, out);
        OpAdapter::ExecContext(getChannel_, in).prepareOp(kit::kOutputId, out);
        band(in, p).prepareOp(kit::kOutputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (output != kMatte && output != kEdge) {
            if (!neutral(p, in)) fail("treating the edge band (colour correction, blur, opacity) is not built yet");
            in.eval(kit::kInputId, ctx);
            return true;
        }
        EvalContext matte = ctx;  // over what the band reads
        if (output == kEdge) matte.output.roi = bandReads(p, in, ctx.output);
        matte.image = nullptr;
        in.eval(kit::kInputId, matte);
        OpAdapter::ExecContext(getChannel_, in).setInput(kit::kInputId, matte.image).evalOp(kit::kOutputId, matte);
        if (output == kMatte) {
            ctx.image = matte.image;
            return true;
        }
        band(in, p).input(matte.image).run(ctx);
        return true;
    }

private:
    // Whether the band's treatment would leave the picture as it is: no colour correction, no blur,
    // the alpha not thinned.
    static bool neutral(Params const& p, InputContext const& in) {
        if (p.edgeOpacity != 0.0f || !(p.blur == Point2D{0, 0})) return false;
        for (String const& id : colorcorrect::baseParams())
            if (kit::detail::readFloat(in.getParam(ID(id))) != 0.0f) return false;
        return true;
    }

    kit::Pass band(InputContext const& in, Params const& p) const { return makeEdge_(in, {.size = p.edgeSize}); }

    // What the band reads of the matte (the matte reads what it writes).
    Box bandReads(Params const& p, InputContext const& in, OutputContext const& out) const {
        return band(in, p).computeROI(kit::kInputId, out);
    }

    OpAdapter getChannel_;  // no header yet
    kit::Child<ops::ColorCorrect> colorCorrect_;  // its master parameters the effect's own
    kit::Child<ops::MakeEdge> makeEdge_;
};

kit::Registration<EdgeCompositeOperator> const registration("Edge Composite", caps::kEngines | Cap::Tag28 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_edgeComposite
