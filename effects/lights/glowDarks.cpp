// "glowDarks": the dark areas of a frame bleed into their surroundings. The "selection" child
// (its parameters under "matte.", position 0 and range 40 by default) makes a matte of the darks,
// "premultiply" keeps the straight source S where the matte is, "blur" blurs those darks by
// "blur", "composite" lays them over S at "amount" (premultiplied over), and the "colorCorrect"
// child (its ten basic parameters under "cc.") corrects the result. The effect has no pixel
// arithmetic of its own, so it runs the same sequence on both engines.
//
// Outputs: "output" the result; "matte" the dark matte alone.
// Regions: the darks are made over what the blur reads for the request, and the source is read
// over what the selection reads for that (both asked through the children), so tiles equal the
// whole frame.
#include "effects/color/colorCorrect.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "image/Image.h"

namespace fxx::op_glowDarks {
namespace {

using kit::ImagePtr;

struct Params {
    double amount = 100;
    Point2D blur{100, 100};
};

ID const kCc("cc");
ID const kMatte("matte");
ID const kSize("size");

class GlowDarksOperator : public kit::Op<GlowDarksOperator, Params> {
public:
    static constexpr char kName[] = "glowDarks";
    static constexpr bool kPreparesInput = true;  // the source over what the blur and the selection read
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::group("glow", "Glow"),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("blur", ParamDef::gangedBlur(100.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::blur),
        kit::endGroup(),
        kit::group("color", "Color Correct"),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::children("matte"),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ID("blur"), ctx);
        premultiply_.init(ID("premultiply"), ctx);
        composite_.init(ID("composite"), ctx);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kCc) {
            Operator::ScopedInitContextDelegate scoped(kCc, ctx, true);
            cc_.params(colorcorrect::baseParams()).init(ID("colorCorrect"), scoped);
        } else {
            Operator::ScopedInitContextDelegate scoped(kMatte, ctx);
            selection_.params()
                .defaults(ValueMap{{ID("position"), Value(0.0f)}, {ID("range"), Value(40.0f)}})
                .init(ID("selection"), scoped);
        }
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        return selectionReads(in, darksBox(output, params(in), in, out.roi, out), out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return false;
        Engine* engine = ctx.output.engine;
        if (!engine) fail("no engine to render on");
        ImagePtr const S = engine->straighten(engine->ready(ctx.image));

        // The dark matte and the darks, over what the blur reads for the request.
        Operator::ScopedInputContextDelegate const matteScope(kMatte, in);
        EvalContext darks = ctx;
        darks.output.roi = darksBox(output, p, in, ctx.output.roi, ctx.output);
        OpAdapter::ExecContext(selection_, matteScope).setInput(kit::kInputId, S).evalOp(kit::kOutputId, darks);
        if (output == kMatte) {
            ctx.image = darks.image;
            return true;
        }
        OpAdapter::ExecContext(premultiply_, in)
            .setInput(kit::kInputId, S)
            .setInput(kMatte, darks.image)
            .evalOp(kit::kOutputId, darks);

        OpAdapter::ExecContext(blur_, in).setInput(kit::kInputId, darks.image).setParam(kSize, Value(p.blur)).evalOp(kit::kOutputId, ctx);
        OpAdapter::ExecContext(composite_, in)
            .setInput(ID("foreground"), ctx.image)
            .setInput(ID("background"), S)
            .setParam(ID("amount"), Value(p.amount))
            .setParam(ID("premultiplied"), Value(true))
            .evalOp(kit::kOutputId, ctx);
        Operator::ScopedInputContextDelegate const ccScope(kCc, in);
        OpAdapter::ExecContext(cc_, ccScope).setInput(kit::kInputId, ctx.image).evalOp(kit::kOutputId, ctx);
        return true;
    }

private:
    // The box the darks are made over: the request for the matte alone, else what the blur reads.
    Box darksBox(ID const& output, Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (output == kMatte) return roi;
        return OpAdapter::ExecContext(blur_, in)
            .setParam(kSize, Value(p.blur))
            .computeROI(kit::kInputId, kit::childRequest(out, roi));
    }

    // What the selection reads of the source for a matte over the box.
    Box selectionReads(InputContext const& in, Box const& box, OutputContext const& out) const {
        Operator::ScopedInputContextDelegate const scoped(kMatte, in);
        return OpAdapter::ExecContext(selection_, scoped).computeROI(kit::kInputId, kit::childRequest(out, box));
    }

    OpAdapter cc_;
    OpAdapter blur_;
    OpAdapter selection_;
    OpAdapter premultiply_;
    OpAdapter composite_;
};

kit::Registration<GlowDarksOperator> const registration("Glow Darks", caps::kEngines);

}  // namespace
}  // namespace fxx::op_glowDarks
