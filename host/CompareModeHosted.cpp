// The compare-mode group every effect but the transitions carries ("_cm"): the hosted operator
// "compareModeHosted". Until the compare-mode building block exists, the operator declares that
// block's parameters itself, under the same identifiers, and renders its input unchanged ("Off").
#include "core/Host.h"
#include "core/Operator.h"
#include "core/ParamDef.h"

namespace fxx {

namespace {

class CompareModeHostedOperator : public Operator {
public:
    static Operator* create() { return new CompareModeHostedOperator; }

    bool init(InitContext& ctx) override {
        ctx.beginGroup(ID("_cm"), String("Compare Mode"), InitContext::kGroup_Collapsed);
        ScopedInitContextDelegate scoped(ID("_cm"), ctx, true);
        Host const* host = ctx.host();
        bool const layers = host && (host->name() == "ae" || host->name() == "prmr");
        StringList modes{String("Off"), String("Side By Side"), String("Compare"), String("Compare with Below")};
        if (layers) modes.push_back(String("Compare with Layer"));
        ParamDef mode(std::uint32_t(0), modes, ParamDef::kFlag_NotAnimatable);
        mode.label = String("Compare Mode");
        scoped.addParameter(ID("mode"), mode);
        ParamDef layer = ParamDef::input(ID("comparison"), layers ? 0 : ParamDef::kFlag_Hidden);
        layer.label = String("Host Layer");
        scoped.addParameter(ID("compareLayer"), layer);
        ParamDef enabled(true, ParamDef::kFlag_Hidden | ParamDef::kFlag_NotAnimatable);
        enabled.label = String("Enabled");
        scoped.addParameter(ID("enabled"), enabled);
        ParamDef wipe(50.0f, 0.0f, 100.0f);
        wipe.label = String("Wipe");
        scoped.addParameter(ID("screen.wipe"), wipe);
        ParamDef offset(0.0f, -100.0f, 100.0f);
        offset.label = String("Right Offset");
        scoped.addParameter(ID("screen.rightOffset"), offset);
        ctx.endGroup();
        return Operator::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("input"), out);
        in.prepare(ID("comparison"), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(ID("input"), ctx);
        return true;
    }
};

Operator::Definition const definition(ID("compareModeHosted"), String("Compare Mode Hosted"),
                                      &CompareModeHostedOperator::create, 3);

}  // namespace

}  // namespace fxx
