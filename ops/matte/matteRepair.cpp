// "matteRepair": rebuilds a picture's matte. The matte is taken from the chosen "source" (the
// picture's alpha through "getChannel", or its red, green, blue or luminance through "extract",
// linear; MatteSource.h), refined by the "matteAdjust" child, whose seven controls are this
// operator's own parameters, and put back as the picture's alpha by "setAlpha" (replacing it).
// Hosts that composite and do not premultiply themselves (capability bits 0x2 without 0x4) are
// offered "premultiply" ("Premultiply Result", on by default): "output" is then premultiplied by
// the "premultiply" child. Outputs: "output" the picture with its new alpha, "matte" the refined
// matte alone. It computes no pixel itself; without an input there is no output.
//
// Regions: what the refinement reads for the request, taken out of the picture over exactly that;
// "output" covers the request within the picture, "matte" spreads as the refinement's blur does.
#include "framework/Filter.h"
#include "ops/matte/HostWord.h"
#include "ops/matte/MatteSource.h"
#include "ops/matte/matteAdjust.h"
#include "ops/matte/matteRepair.h"
#include "ops/matte/premultiply.h"
#include "ops/matte/setAlpha.h"

namespace fxx::op_matteRepair {
namespace {

using kit::ImagePtr;

using Params = ops::MatteRepair::Params;

ID const kMatte("matte");

class MatteRepairOperator : public kit::Op<MatteRepairOperator, Params> {
public:
    static constexpr auto& kName = ops::MatteRepair::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::forHosts(kit::param("premultiply", ParamDef::boolean(true).setLabel("Premultiply Result"), &Params::premultiply),
                      hostword::offersPremultiply),
        kit::param("source", mattesource::definition(), &Params::source),
        kit::children(),  // the refinement's controls
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, extract_, setAlpha_, premultiply_);  // nothing forwarded
        getChannel_.init(ctx);
        return Op::init(ctx);
    }
    // The refinement's controls are the user's, shown as this operator's own.
    void initChildren(InitContext& ctx) {
        matteAdjust_.adapter().params();
        matteAdjust_.init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override { return reads(in, out); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        out.roi = reads(in, out);
        in.prepare(kit::kInputId, out);
        if (output == kMatte) {
            OutputContext spread = out;  // the refinement's blur spreads the matte
            matteAdjust_(in).prepareOp(kit::kOutputId, spread);
            out.dod = spread.dod;
        }
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        ImagePtr const input = ctx.image;
        if (!input) return true;
        kit::Pass adjust = matteAdjust_(in);
        EvalContext source = ctx;  // over what the refinement reads
        source.output.roi = adjust.computeROI(kit::kInputId, ctx.output);
        mattesource::take(mattesource::indexOf(p.source), getChannel_, extract_, in, input, source);
        adjust.input(source.image).run(ctx);
        if (output == kMatte) return true;
        setAlpha_(in).input(input).input(kMatte, ctx.image).run(ctx);
        if (output == kit::kOutputId && hostword::offersPremultiply(ctx.output.host) && p.premultiply)
            premultiply_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    // The request and what the refinement reads for it (the source step reads what it writes).
    Box reads(InputContext const& in, OutputContext const& out) const {
        return out.roi.unite(matteAdjust_(in).computeROI(kit::kInputId, out));
    }

    kit::Child<ops::Extract> extract_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::Premultiply> premultiply_;
    kit::Child<ops::MatteAdjust> matteAdjust_;  // every control forwarded
    kit::Child<ops::GetChannel> getChannel_;
};

kit::Registration<MatteRepairOperator> const registration("Matte Repair", caps::kEngines | Cap::Tag28 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_matteRepair
