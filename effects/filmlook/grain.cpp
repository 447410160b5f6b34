// "grain": synthetic film grain. Declared here with its parameters and their UI rule (the green
// and blue amounts are greyed out while "mono" is on, since monochrome grain uses the red amount
// alone), so that parents can forward and preset them.
//
// The grain render is not built yet: eval answers false (no output) instead of handing the
// picture on as if it had been grained.
#include "effects/filmlook/grain.h"
#include "framework/Filter.h"
#include "framework/Child.h"
#include "framework/UiRules.h"
#include "ops/filter/blur.h"

namespace fxx::op_grain {
namespace {

ID const kMono("mono");

using Params = ops::Grain::Params;

bool colourGrain(UiDefinition::UpdateContext const& c) { return !c.getValue(kMono).toBool(); }

class GrainOperator : public kit::Op<GrainOperator, Params> {
public:
    static constexpr auto& kName = ops::Grain::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("mono", ParamDef::boolean(false, ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges).setLabel("Monochrome")),
        kit::param("size", ParamDef(1.0, 0.1, 10.0).setLabel("Size")),
        kit::param("amount", ParamDef(100.0, 0.0, 400.0).setLabel("Amount")),
        kit::param("amount.red", ParamDef(25.0, 0.0, 100.0, 0x10).setLabel("Red Amount")),
        kit::param("amount.green", ParamDef(25.0, 0.0, 100.0, 0x20).setLabel("Green Amount")),
        kit::param("amount.blue", ParamDef(25.0, 0.0, 100.0, 0x40).setLabel("Blue Amount")),
        kit::param("softness", ParamDef(0.0, 0.0, 10.0).setLabel("Softness")),
        kit::param("response.pos", ParamDef(50.0, 0.0, 100.0).setLabel("Response Position")),
        kit::param("response.rng", ParamDef(80.0, 0.0, 100.0).setLabel("Response Range")),
        kit::param("response.min", ParamDef(20.0, 0.0, 100.0).setLabel("Response Minimum")),
        kit::param("animate", ParamDef::boolean(true, ParamDef::kFlag_NotAnimatable).setLabel("Animate")),
        kit::param("seed", ParamDef(std::int32_t(0), 0, 100, ParamDef::kFlag_NotAnimatable).setLabel("Random Seed")),
    };

    UiDefinition const* uiDef() const override {
        static kit::UiRules const ui{{ID("amount.green"), {kMono}, &colourGrain}, {ID("amount.blue"), {kMono}, &colourGrain}};
        return &ui;
    }

    bool init(InitContext& ctx) override {
        blur_.init(ctx);  // the softening, nothing forwarded
        return Op::init(ctx);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const&, EvalContext&) const override { return false; }

private:
    kit::Child<ops::Blur> blur_;
};

kit::Registration<GrainOperator> const registration("Grain", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_grain
