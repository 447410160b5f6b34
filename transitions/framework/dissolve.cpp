// "dissolve": the plain two-input dissolve, no transition. It mixes "foreground" (F) and
// "background" (B) by "amount", the percentage of the background, through a "mix" child:
//
//     out = (1 - amount / 100) F + amount / 100 B
//
// with no easing and no colour correction; the pictures go to "mix" as they come (which
// premultiplies straight ones unless the host works in straight alpha). At 0 only the foreground is
// prepared and handed on, at 100 only the background. Without a background the foreground is the
// output whatever the amount; without a foreground there is none.
//
// Regions and engines: those of "mix" (the request within both pictures' data boxes; its kernels
// and CPU rows agree within 1e-6 of full scale on float pictures).
#include "framework/Child.h"
#include "framework/Kit.h"
#include "image/Image.h"
#include "ops/composite/mix.h"
#include "transitions/framework/dissolve.h"

namespace fxx::op_dissolve {
namespace {

using Params = ops::Dissolve::Params;

ID const kForeground("foreground", -1, true);
ID const kBackground("background", -1, true);
ID const kOutput("output", -1, true);

class DissolveOperator : public kit::Op<DissolveOperator, Params> {
public:
    static constexpr auto& kName = ops::Dissolve::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output(),
        kit::param("background", ParamDef::input(ID("background")).setLabel(String("Background"))),
        kit::param("amount", ParamDef(50.0, 0.0, 100.0).setLabel(String("Amount")), &Params::amount),
        kit::children(),
    };

    // Parents create it as a typed child (its header): the Params go through this table.
    bool writeParams(void const* params, std::type_info const& type, ValueMap& values) const override {
        return kDecl.writeParams(params, type, values, kName);
    }

    void initChildren(InitContext& ctx) { mix_.init(ctx); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        float const d = 100.0f - params(in).amount;  // the mix child's share of the foreground
        if (d != 0) in.prepare(kForeground, out);
        if (d != 100) in.prepare(kBackground, out);
        mix_(in, {.amount = d}).prepareCopyOp(kOutput, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kForeground, ctx);
        boost::intrusive_ptr<Image> const foreground = ctx.image;
        in.eval(kBackground, ctx);
        boost::intrusive_ptr<Image> const background = ctx.image;
        if (!foreground || !background) {
            ctx.image = foreground;
            return foreground != nullptr;
        }
        return mix_(in, {.amount = 100.0f - params(in).amount})
            .input(kForeground, foreground)
            .input(kBackground, background)
            .run(ctx);
    }

private:
    kit::Child<ops::Mix> mix_;
};

kit::Registration<DissolveOperator> const registration("Dissolve", caps::kBlock);

}  // namespace
}  // namespace fxx::op_dissolve
