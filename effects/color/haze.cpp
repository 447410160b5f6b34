// "haze": the two-slider front end of "defog". Its "haze" (0 to 100) becomes the defog's density
// haze / 5 and its "temperature" (-100 to 100) the defog's colour correction's temperature,
// halved; everything else of the defog stays at its defaults (the grey haze colour 0.9, the
// vanishing point in the frame's centre, depths 50 to 100, every other correction neutral).
// Regions and engines are the defog's. No input gives no output.
#include "framework/Child.h"
#include "framework/Kit.h"
#include "ops/colour/defog.h"

namespace fxx::op_haze {
namespace {

struct Params {
    float haze = 10;
    float temperature = -5;
};

class HazeOperator : public kit::Op<HazeOperator, Params> {
public:
    static constexpr char kName[] = "haze";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("haze",
                   ParamDef(10.0f, 0.0f, 100.0f)
                       .setLabel("Haze")
                       .setHint("percent of the haze taken off: the DeFog's density, value / 5"),
                   &Params::haze),
        kit::param("temperature",
                   ParamDef(-5.0, -100.0, 100.0, 0x400)
                       .setLabel("Temperature")
                       .setHint("percent: red falls and blue rises by value / 200 (cooler above 0, warmer below)"),
                   &Params::temperature),
    };

    bool init(InitContext& ctx) override {
        defog_.init(static_cast<Host const*>(nullptr));  // nothing of the defog is shown
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        defog_(in).prepareOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        defog_(in, {.density = p.haze / 5.0f, .temperature = p.temperature * 0.5f}).input(ctx.image).run(ctx);
        return true;
    }

private:
    kit::Child<ops::Defog> defog_;
};

kit::Registration<HazeOperator> const registration("Haze", caps::kBlock);

}  // namespace
}  // namespace fxx::op_haze
