// "brannelGrain": the film grain of "grain" with a menu of presets. Every parameter of the child
// is forwarded under "grain." ("grain.mono", "grain.amount.red", ...); choosing a preset writes six
// of them at once from the table below: "grain.mono", "grain.size" (the red size), "grain.softness"
// (the mean of the three softnesses) and the three amounts. "Custom" (and any index outside the
// table) writes nothing. The menu's value does not take part in rendering, and editing a grain
// parameter afterwards does not move the menu back to "Custom". While "grain.mono" is on, the green
// and blue amounts are greyed out (monochrome grain uses the red amount alone).
//
// Rendering is the child's, on its engines; eval answers what the child answers.
#include <array>

#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/UiRules.h"
#include "image/Image.h"
#include "ops/generator/brannelGrain.h"

namespace fxx {

BrannelGrainPresets const& brannelGrainPresets() {
    static BrannelGrainPresets const presets{{
        {"Custom", false, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"Basic", false, {1, 1, 1}, {15, 15, 15}, {0, 0, 0}},
        {"Basic Monochrome", true, {1, 1, 1}, {25, 25, 25}, {0, 0, 0}},
        {"Big", false, {2, 2, 2}, {50, 50, 50}, {0, 0, 0}},
        {"Big Monochrome", true, {1.5, 1.5, 1.5}, {75, 75, 75}, {0, 0, 0}},
        {"Heavy", false, {1, 1, 1}, {50, 50, 50}, {0, 0, 0}},
        {"Heavy Monochrome", true, {1, 1, 1}, {75, 75, 75}, {0, 0, 0}},
        {"25ASA", false, {1, 1, 1}, {10, 10, 10}, {0, 0, 0}},
        {"5245 50ASA", false, {1, 1, 1}, {10, 10, 30}, {0.1, 0.1, 0.3}},
        {"100ASA", false, {1, 1, 1}, {13, 13, 13}, {0.1, 0.1, 0.3}},
        {"5247 100ASA", false, {1, 1, 1}, {30, 30, 40}, {0.2, 0.2, 0.2}},
        {"5248 100ASA", false, {1, 1, 1}, {22, 10, 25}, {0.1, 0.1, 0.2}},
        {"5254 100ASA", false, {1, 1, 1}, {22, 10, 25}, {0.6, 0.6, 0.6}},
        {"5274 200ASA", false, {1, 1, 1}, {12, 15, 27}, {0.2, 0.1, 0.2}},
        {"5287 200ASA", false, {1, 1, 1}, {50, 40, 90}, {0.3, 0.3, 0.3}},
        {"5293 200ASA", false, {1, 1, 1}, {35, 35, 55}, {0.4, 0.4, 0.4}},
        {"KYR 200", false, {1, 1, 1}, {25, 17, 35}, {0.2, 0.2, 0.3}},
        {"5246 250ASA", false, {1, 1, 1}, {20, 16, 20}, {0.1, 0.2, 0.3}},
        {"5277 320ASA", false, {1, 1, 1}, {15, 16, 33}, {0.1, 0.2, 0.3}},
        {"5294 400ASA", false, {1, 1, 1}, {15, 14, 30}, {0.1, 0.1, 0.2}},
        {"400ASA", false, {1, 1, 1}, {20, 20, 20}, {0, 0, 0}},
        {"5279 500ASA", false, {1, 1, 1}, {22, 20, 50}, {0.1, 0.2, 0.3}},
        {"5284 500ASA", false, {1, 1, 1}, {13, 22, 43}, {0.1, 0.2, 0.3}},
        {"5289 800ASA", false, {1, 1, 1}, {25, 25, 55}, {0.2, 0.2, 0.4}},
        {"5296 500ASA", false, {1, 1, 1}, {25, 22, 48}, {0.1, 0.1, 0.3}},
        {"5298 500ASA", false, {1, 1, 1}, {33, 30, 70}, {0.7, 0.7, 0.8}},
        {"800ASA", false, {1, 1, 1}, {28, 28, 28}, {0, 0, 0}},
        {"1600ASA", false, {1, 1, 1}, {38, 38, 38}, {0, 0, 0}},
    }};
    return presets;
}

namespace op_brannelGrain {
namespace {

ID const kGrain("grain");
ID const kPreset("preset");
ID const kMono("grain.mono");
ID const kGreen("grain.amount.green");
ID const kBlue("grain.amount.blue");

StringList const& presetItems() {
    static StringList const items = [] {
        StringList l;
        for (BrannelGrainPreset const& p : brannelGrainPresets()) l.push_back(String(p.name));
        return l;
    }();
    return items;
}

struct Params {};

bool colourAmounts(UiDefinition::UpdateContext const& ctx) { return !ctx.getValue(kMono).toBool(); }

// A preset writes the grain's values; the green and blue amounts count only while "grain.mono" is
// off.
class UiDef : public kit::UiRules {
public:
    UiDef() : UiRules{{kGreen, {kMono}, colourAmounts}, {kBlue, {kMono}, colourAmounts}} {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kPreset) {
            Value const v = ctx.getValue(kPreset);
            int const k = v.type() == Value::kType_Int || v.type() == Value::kType_UInt ? v.toInt() : 0;
            if (k < 1 || k >= int(brannelGrainPresets().size())) return;
            BrannelGrainPreset const& p = brannelGrainPresets()[std::size_t(k)];
            ctx.setValue(kMono, Value(p.mono));
            ctx.setValue(ID("grain.size"), Value(p.size[0]));
            ctx.setValue(ID("grain.softness"), Value((p.softness[0] + p.softness[1] + p.softness[2]) / 3.0));
            ctx.setValue(ID("grain.amount.red"), Value(p.amount[0]));
            ctx.setValue(kGreen, Value(p.amount[1]));
            ctx.setValue(kBlue, Value(p.amount[2]));
        }
        UiRules::changed(id, ctx);
    }
};

class BrannelGrainOperator : public kit::Op<BrannelGrainOperator, Params> {
public:
    static constexpr char kName[] = "brannelGrain";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("preset", ParamDef(0u, presetItems(), ParamDef::kFlag_ReportChanges).setLabel("Presets")),
        kit::children(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    void initChildren(InitContext& ctx) {
        Operator::ScopedInitContextDelegate scoped(kGrain, ctx);
        grain_.params().init(kGrain, scoped);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        Operator::ScopedInputContextDelegate const scoped(kGrain, in);
        OpAdapter::ExecContext(grain_, scoped).prepareOp(kit::kOutputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        Operator::ScopedInputContextDelegate const scoped(kGrain, in);
        return OpAdapter::ExecContext(grain_, scoped).setInput(kit::kInputId, ctx.image).evalOp(kit::kOutputId, ctx);
    }

private:
    OpAdapter grain_;
};

kit::Registration<BrannelGrainOperator> const registration("Brannel Grain", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace op_brannelGrain
}  // namespace fxx
