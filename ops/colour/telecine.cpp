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
#include <set>
#include <string>

#include "framework/Filter.h"
#include "framework/OpAdapter.h"

namespace fxx::op_telecine {
namespace {

struct Params {
    float pedestal[4] = {0, 0, 0, 0};
};

char const* const kGroups[4] = {"master", "shadows", "midtones", "highlights"};
char const* const kLabels[4] = {"Master", "Lift", "Gamma", "Gain"};
constexpr float kPos[4] = {0, 0, 50, 100};
constexpr float kRange[4] = {0, 80, 40, 80};
constexpr std::uint32_t kHueSlider = 0x200;  // the hue slider's look

std::string joined(int group, char const* id) { return std::string(kGroups[group]) + "." + id; }

// A one-channel output: a band matte.
kit::AnyRow matteOutput(char const* id, char const* label) {
    kit::AnyRow row = kit::output(id, label);
    row.port = PortDef::alpha(String(label));
    return row;
}

// One group's rows: position and range for the bands, the colour parameters, the pedestal.
kit::Bundle<Params> groupRows(int g) {
    kit::Bundle<Params> rows{kit::group(kGroups[g], kLabels[g], Operator::InitContext::kGroup_Open)};
    if (g > 0) {
        rows.push_back(kit::param(joined(g, "pos").c_str(), ParamDef(kPos[g], 0.0f, 100.0f).setLabel("Position")));
        rows.push_back(kit::param(joined(g, "range").c_str(), ParamDef(kRange[g], 0.0f, 100.0f).setLabel("Range")));
    }
    rows.push_back(kit::param(joined(g, "hue").c_str(), ParamDef(0.0, -360.0, 360.0).setLabel("Hue").addFlags(kHueSlider)));
    rows.push_back(kit::param(joined(g, "saturation").c_str(), ParamDef(0.0, -100.0, 200.0).setLabel("Saturation")));
    rows.push_back(kit::param(joined(g, "brightness").c_str(), ParamDef(0.0, -100.0, 100.0).setLabel("Brightness")));
    rows.push_back(kit::param(joined(g, "contrast").c_str(), ParamDef(0.0, -100.0, 100.0).setLabel("Contrast")));
    rows.push_back(kit::param(joined(g, "gamma").c_str(), ParamDef(0.0, -100.0, 100.0).setLabel("Gamma")));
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

    // The 26 parameters copied to the engine as they are.
    static std::set<ID> const& ccParams() {
        static std::set<ID> const ids = [] {
            std::set<ID> s;
            for (int g = 0; g < 4; ++g) {
                for (char const* id : {"hue", "saturation", "brightness", "contrast", "gamma"}) s.insert(ID(joined(g, id).c_str()));
                if (g > 0)
                    for (char const* id : {"pos", "range"}) s.insert(ID(joined(g, id).c_str()));
            }
            return s;
        }();
        return ids;
    }

    bool init(InitContext& ctx) override {
        engine_.init(ID("colorEngine"), ctx);
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return child(in).prepareOp(output, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        OpAdapter::ExecContext engine = child(in);
        engine.setInput(kit::kInputId, ctx.image);
        for (int g = 0; g < 4; ++g)
            for (char const* bias : {"redBias", "greenBias", "blueBias"})
                engine.setParam(ID(joined(g, bias).c_str()), Value(p.pedestal[g]));
        engine.setParams(in, ccParams());
        engine.evalOp(output, ctx);
        return true;
    }

private:
    OpAdapter::ExecContext child(InputContext const& in) const {
        if (!engine_.op()) fail("the colorEngine building block is not available");
        return OpAdapter::ExecContext(engine_, in);
    }

    OpAdapter engine_;
};

kit::Registration<TelecineOperator> const registration("Telecine", caps::kBlock);

}  // namespace
}  // namespace fxx::op_telecine
