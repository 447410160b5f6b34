// "telecine": a lift / gamma / gain view of the colour engine. Four groups, master and the
// shadows, midtones and highlights bands (shown as "Lift", "Gamma" and "Gain"), each with the
// engine's hue, saturation, brightness, contrast and gamma (the bands also their position and
// range) under the engine's own identifiers ("master.hue", "midtones.pos" ...), plus a "pedestal"
// per group that raises red, green and blue together: it becomes the group's three biases,
// unscaled (the engine divides biases by 100, so a pedestal of 10 adds 0.1 within the group's
// weight). Every other engine parameter keeps the engine's default.
//
// The work is the "colorEngine" child's: "output" is its corrected picture, "shadows", "midtones"
// and "highlights" its band mattes for this operator's positions and ranges. Regions, engines and
// their agreement are the engine's.
#include <string>

#include "framework/Child.h"
#include "framework/Filter.h"
#include "ops/colour/colorEngine.h"

namespace fxx::op_telecine {
namespace {

using ops::ColorEngine;
using Grade = ColorEngine::Grade;

// The engine's values as shown (the bands' positions and widths at the engine's defaults) and the
// pedestals.
struct Params {
    ColorEngine::Params engine;
    float pedestal[4] = {0, 0, 0, 0};
};

char const* const kGroups[4] = {"master", "shadows", "midtones", "highlights"};
char const* const kLabels[4] = {"Master", "Lift", "Gamma", "Gain"};
constexpr std::uint32_t kHueSlider = 0x200;  // the hue slider's look

std::string joined(int group, char const* id) { return std::string(kGroups[group]) + "." + id; }

// A one-channel output: a band matte.
kit::AnyRow matteOutput(char const* id, char const* label) {
    kit::AnyRow row = kit::output(id, label);
    row.port = PortDef::alpha(String(label));
    return row;
}

// A parameter of group g read into its field of the engine's grade.
kit::Row<Params> gradeParam(int g, char const* id, ParamDef def, float Grade::*field) {
    kit::Row<Params> row(kit::param(joined(g, id).c_str(), std::move(def)));
    row.read = [g, field](Params& p, Value const& v, ParamDef const&, char const*) {
        p.engine.grades[g].*field = kit::detail::readFloat(v);
    };
    return row;
}

// One group's rows: position and range for the bands, the colour parameters, the pedestal.
kit::Bundle<Params> groupRows(int g) {
    kit::Bundle<Params> rows{kit::group(kGroups[g], kLabels[g], Operator::InitContext::kGroup_Open)};
    Grade const shown = ColorEngine::Params{}.grades[g];
    if (g > 0) {
        rows.push_back(gradeParam(g, "pos", ParamDef(shown.pos, 0.0f, 100.0f).setLabel("Position"), &Grade::pos));
        rows.push_back(gradeParam(g, "range", ParamDef(shown.range, 0.0f, 100.0f).setLabel("Range"), &Grade::range));
    }
    rows.push_back(gradeParam(g, "hue", ParamDef(0.0, -360.0, 360.0).setLabel("Hue").addFlags(kHueSlider), &Grade::hue));
    rows.push_back(gradeParam(g, "saturation", ParamDef(0.0, -100.0, 200.0).setLabel("Saturation"), &Grade::saturation));
    rows.push_back(gradeParam(g, "brightness", ParamDef(0.0, -100.0, 100.0).setLabel("Brightness"), &Grade::brightness));
    rows.push_back(gradeParam(g, "contrast", ParamDef(0.0, -100.0, 100.0).setLabel("Contrast"), &Grade::contrast));
    rows.push_back(gradeParam(g, "gamma", ParamDef(0.0, -100.0, 100.0).setLabel("Gamma"), &Grade::gamma));
    kit::Row<Params> pedestal(kit::param(joined(g, "pedestal").c_str(), ParamDef(0.0, 0.0, 100.0).setLabel("Pedestal")));
    pedestal.read = [g](Params& p, Value const& v, ParamDef const&, char const*) { p.pedestal[g] = kit::detail::readFloat(v); };
    rows.push_back(pedestal);
    rows.push_back(kit::endGroup());
    return rows;
}

class TelecineOperator : public kit::Op<TelecineOperator, Params> {
public:
    static constexpr char kName[] = "telecine";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        matteOutput("shadows", "Lift"),
        matteOutput("midtones", "Gamma"),
        matteOutput("highlights", "Gain"),
        groupRows(0),
        groupRows(1),
        groupRows(2),
        groupRows(3),
    };

    bool init(InitContext& ctx) override {
        engine_.init(ctx);
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return child(in, {}).prepareOp(output, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        ColorEngine::Params e = p.engine;
        for (int g = 0; g < 4; ++g) {
            Grade& grade = e.grades[g];
            grade.redBias = grade.greenBias = grade.blueBias = p.pedestal[g];
        }
        child(in, e).input(ctx.image).run(output, ctx);
        return true;
    }

private:
    kit::Pass child(InputContext const& in, ColorEngine::Params const& e) const {
        if (!engine_.exists()) fail("the colorEngine building block is not available");
        return engine_(in, e);
    }

    kit::Child<ColorEngine> engine_;
};

kit::Registration<TelecineOperator> const registration("Telecine", caps::kBlock);

}  // namespace
}  // namespace fxx::op_telecine
