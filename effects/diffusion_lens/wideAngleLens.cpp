// "wideAngleLens", the Wide Angle Lens: the picture stretched towards its edges by the lens of
// "lensDistortion", which it runs as its child and which does every pixel. It declares four of the
// child's parameters under its own labels and ranges and hands the child -A / 2, -X / 2 and
// -Y / 2 of its "Distortion" A, "X Correction" X and "Y Correction" Y and its edge mode, the lens
// centred on the frame with no squeeze. So k = -A / 20 on both axes and the cross terms carry
// (1 - X / 2) and (1 - Y / 2): at the defaults (2, 2, 2) each axis is pulled in by its own
// coordinate alone, u' = u (1 - 0.1 u^2), v' = v (1 - 0.1 v^2). "Distortion" 0 hands the input
// through.
//
// Regions and engines are the child's: it reads the whole input while it bends it, on either
// engine. The effect answers true even when there was no input to bend.
#include "effects/diffusion_lens/lensDistortion.h"
#include "effects/diffusion_lens/wideAngleLens.h"
#include "framework/Child.h"
#include "imaging/EdgeMode.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_wideAngleLens {
namespace {

using Params = ops::WideAngleLens::Params;

class WideAngleLensOperator : public kit::Op<WideAngleLensOperator, Params> {
public:
    static constexpr auto& kName = ops::WideAngleLens::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount",
                   ParamDef(2.0, 0.0, 10.0)
                       .setLabel("Distortion")
                       .setHint("the lens's strength: k = -value / 20, each point at r half frame diagonals sampling "
                                "from r (1 + k r^2), so the picture stretches toward its edges"),
                   &Params::amount),
        kit::param("asymetricX",
                   ParamDef(2.0, 0.0, 10.0)
                       .setLabel("X Correction")
                       .setHint("scales the horizontal equation's cross term by 1 - value / 2 (2: each axis by its own "
                                "coordinate alone)"),
                   &Params::asymetricX),
        kit::param("asymetricY",
                   ParamDef(2.0, 0.0, 10.0)
                       .setLabel("Y Correction")
                       .setHint("scales the vertical equation's cross term by 1 - value / 2 (2: each axis by its own "
                                "coordinate alone)"),
                   &Params::asymetricY),
        kit::param("edgeMode", kit::menu(EdgeMode::Reflect, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
    };

    bool init(InitContext& ctx) override {
        lens_.init(ctx);
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return lens(in).computeROI(kit::kInputId, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        kit::Pass const child = lens(in);
        geometry::prepareInput(in, kit::kInputId, out, child.computeROI(kit::kInputId, out), true);
        child.prepareOp(kit::kOutputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        kit::Pass child = lens(in);
        geometry::evalInputOver(in, kit::kInputId, ctx, child.computeROI(kit::kInputId, ctx.output));
        child.input(ctx.image).run(ctx);
        return true;
    }

private:
    // The child's lens terms from the effect's: minus half of each; the edge mode as it is.
    kit::Pass lens(InputContext const& in) const {
        Params const p = params(in);
        return lens_(in, ops::WideAngleLens::lensTerms(p));
    }

    kit::Child<ops::LensDistortion> lens_;
};

kit::Registration<WideAngleLensOperator> const registration("Wide Angle Lens", caps::kEngines);

}  // namespace
}  // namespace fxx::op_wideAngleLens
