// "selectiveColor" (Selective Color Correct): corrects a chosen part of the picture. The "extract"
// child pulls a matte from the input (its "selection", "position" and "range"), the "matteAdjust"
// child cleans it (clips, shrink or grow, blur, wrap, invert): both shown in the group "matte" as
// "matte.<parameter>". The "colorEngine" child corrects the whole input with its master settings
// (shown in the group "color": hue, saturation, brightness, contrast, gamma, temperature,
// cyan/magenta and the three gains, as "Red", "Green", "Blue"), and the "composite" child lays the
// correction over the input through the matte. The output "matte" is the cleaned matte itself.
//
// Regions: the matte is made over what the matte's cleaning reads for the request; the picture is
// asked for that too. Without an input there is no output (false). The operator computes no pixel.
#include "framework/Child.h"
#include "framework/Filter.h"
#include "ops/colour/colorEngine.h"
#include "ops/composite/composite.h"
#include "ops/matte/extract.h"
#include "ops/matte/matteAdjust.h"

namespace fxx::op_selectiveColor {
namespace {

using kit::ImagePtr;

struct Params {};

ID const kMatte("matte");

class SelectiveColorOperator : public kit::Op<SelectiveColorOperator, Params> {
public:
    static constexpr char kName[] = "selectiveColor";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", "Matte"),
        kit::children(),  // the groups "color" and "matte"
    };

    bool init(InitContext& ctx) override {
        composite_.init(ctx);  // nothing forwarded
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        static char const* const colorParams[] = {"master.hue",         "master.saturation", "master.brightness",
                                                  "master.contrast",    "master.gamma",      "master.redGain",
                                                  "master.greenGain",   "master.blueGain",   "master.temperature",
                                                  "master.cyanMagenta"};
        ctx.beginGroup(ID("color"), String("Color Correct"), InitContext::kGroup_Open);
        colorEngine_.adapter()
            .params(colorParams, std::int32_t(std::size(colorParams)))
            .labels({{ID("master.redGain"), String("Red")},
                     {ID("master.greenGain"), String("Green")},
                     {ID("master.blueGain"), String("Blue")}});
        colorEngine_.init(ctx);
        ctx.endGroup();
        ctx.beginGroup(kMatte, String("Matte"), InitContext::kGroup_Open);
        using Adjust = ops::MatteAdjust::Params;
        extract_.forwardOnly(ctx, extract_.ids(&ops::Extract::Params::selection, &ops::Extract::Params::position,
                                               &ops::Extract::Params::range));
        matteAdjust_.forwardOnly(ctx, matteAdjust_.ids(&Adjust::clipBlack, &Adjust::clipWhite, &Adjust::adjust, &Adjust::blur,
                                                       &Adjust::wrap, &Adjust::invert));
        ctx.endGroup();
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(in, out).unite(out.roi);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext request = out;
        request.roi = reads(in, out).unite(out.roi);
        in.prepare(kit::kInputId, request);
        out.dod = request.dod;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        EvalContext whole = ctx;
        whole.output.roi = reads(in, ctx.output).unite(ctx.output.roi);
        in.eval(kit::kInputId, whole);
        ImagePtr const input = whole.image;
        if (!input) return false;
        EvalContext matte = ctx;
        matte.output.roi = reads(in, ctx.output);
        extract_(in).input(input).run(matte);
        matte.output.roi = ctx.output.roi;
        matteAdjust_(in).input(matte.image).run(matte);
        if (output != kit::kOutputId) {
            ctx.image = matte.image;
            return true;
        }
        EvalContext corrected = ctx;
        colorEngine_(in).input(input).run(corrected);
        composite_(in).input(ID("foreground"), corrected.image).input(ID("background"), input).input(kMatte, matte.image).run(ctx);
        return true;
    }

private:
    // What the matte's cleaning reads of the extracted matte, and so of the picture.
    Box reads(InputContext const& in, OutputContext const& out) const {
        return matteAdjust_(in).reads(out, out.roi);
    }

    kit::Child<ops::Composite> composite_;
    kit::Child<ops::Extract> extract_{"matte", true};          // its measure, position and range forwarded
    kit::Child<ops::MatteAdjust> matteAdjust_{"matte", true};  // its cleaning forwarded
    kit::Child<ops::ColorEngine> colorEngine_;                 // its master correction forwarded
};

kit::Registration<SelectiveColorOperator> const registration("Selective Color Correct", caps::kBlock);

}  // namespace
}  // namespace fxx::op_selectiveColor
