// "wideAngleLens", the Wide Angle Lens: the picture stretched towards its edges by the lens of
// "lensDistortion", which it runs as its child and which does every pixel. It shows four of the
// child's parameters under its own labels and ranges and hands the child -A / 2, -X / 2 and
// -Y / 2 of its "Distortion" A, "X Correction" X and "Y Correction" Y (a value mapper), the lens
// centred on the frame with no squeeze. So k = -A / 20 on both axes and the cross terms carry
// (1 - X / 2) and (1 - Y / 2): at the defaults (2, 2, 2) each axis is pulled in by its own
// coordinate alone, u' = u (1 - 0.1 u^2), v' = v (1 - 0.1 v^2). "Distortion" 0 hands the input
// through.
//
// Regions and engines are the child's: it reads the whole input while it bends it, on either
// engine. The effect answers true even when there was no input to bend.
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "imaging/EdgeMode.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_wideAngleLens {
namespace {

struct Params {};

ID const kAmount("amount", -1, true);
ID const kAsymetricX("asymetricX", -1, true);
ID const kAsymetricY("asymetricY", -1, true);
ID const kEdgeMode("edgeMode", -1, true);

// The effect's definitions of the child's parameters it shows.
ParamDef const& shown(ID const& id) {
    static ParamDef const amount = ParamDef(2.0, 0.0, 10.0).setLabel("Distortion");
    static ParamDef const x = ParamDef(2.0, 0.0, 10.0).setLabel("X Correction");
    static ParamDef const y = ParamDef(2.0, 0.0, 10.0).setLabel("Y Correction");
    static ParamDef const edge = kit::menu(EdgeMode::Reflect, edgeModeNames()).setLabel("Edge Mode");
    return id == kAmount ? amount : id == kAsymetricX ? x : id == kAsymetricY ? y : edge;
}

// The child's lens terms from the effect's: minus half of each; the edge mode as it is. A value
// the effect is not given reads as its default, as every declared parameter does.
class Mapper : public OpAdapter::ValueMapper {
public:
    Value mapValue(ID const& id, Operator::InputContext const& parent) const override {
        if (id == kEdgeMode) return kit::detail::orDefault(parent.getParam(id), shown(id));
        if (id != kAmount && id != kAsymetricX && id != kAsymetricY) return Value();
        return Value(-0.5f * kit::detail::readFloat(kit::detail::orDefault(parent.getParam(id), shown(id))));
    }
};

class WideAngleLensOperator : public kit::Op<WideAngleLensOperator, Params> {
public:
    static constexpr char kName[] = "wideAngleLens";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::children(),
    };

    void initChildren(InitContext& ctx) {
        for (ID const& id : {kAmount, kAsymetricX, kAsymetricY, kEdgeMode}) lens_.param(id, shown(id));
        lens_.init(ID("lensDistortion"), ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Mapper const mapper;
        OpAdapter::ExecContext child(lens_, in, mapper);
        return child.computeROI(kit::kInputId, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Mapper const mapper;
        OpAdapter::ExecContext child(lens_, in, mapper);
        geometry::prepareInput(in, kit::kInputId, out, child.computeROI(kit::kInputId, out), true);
        child.prepareOp(kit::kOutputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Mapper const mapper;
        OpAdapter::ExecContext child(lens_, in, mapper);
        geometry::evalInputOver(in, kit::kInputId, ctx, child.computeROI(kit::kInputId, ctx.output));
        child.setInput(kit::kInputId, ctx.image);
        child.evalOp(kit::kOutputId, ctx);
        return true;
    }

private:
    OpAdapter lens_;
};

kit::Registration<WideAngleLensOperator> const registration("Wide Angle Lens", caps::kEngines);

}  // namespace
}  // namespace fxx::op_wideAngleLens
