// "sky": sky corrections through a "defog" child. Its "haze" (0 to 100) becomes the child's
// density haze / 5 (so 50 gives the child's own default of 10), and its temperature and
// cyan/magenta (-100 to 100) reach the child's colour correction halved (-50 to 50 on that scale
// of -200 to 200). Everything else of the child stays at its defaults: the grey haze colour, the
// vanishing point in the frame's centre, depths 50 to 100.
#include "framework/Filter.h"
#include "ops/colour/defog.h"
#include "framework/Child.h"

namespace fxx::op_sky {
namespace {

struct Params {
    float haze = 10;
    float temperature = -5;
    float cyanMagenta = 5;
};

class SkyOperator : public kit::Op<SkyOperator, Params> {
public:
    static constexpr char kName[] = "sky";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("haze", ParamDef(10.0f, 0.0f, 100.0f).setLabel("Haze"), &Params::haze),
        kit::param("temperature", ParamDef(-5.0, -100.0, 100.0, 0x400).setLabel("Temperature"), &Params::temperature),
        kit::param("cyanMagenta", ParamDef(5.0, -100.0, 100.0, 0x800).setLabel("Cyan/Magenta"), &Params::cyanMagenta),
    };

    bool init(InitContext& ctx) override {
        defog_.init(static_cast<Host const*>(nullptr));  // nothing forwarded
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (defog_.exists()) defog_(in).prepareOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        defog_(in, {.density = p.haze / 5.0f, .temperature = p.temperature * 0.5f, .cyanMagenta = p.cyanMagenta * 0.5f})
            .input(ctx.image)
            .run(ctx);
        return true;
    }

private:
    kit::Child<ops::Defog> defog_;
};

kit::Registration<SkyOperator> const registration("Sky", caps::kBlock);

}  // namespace
}  // namespace fxx::op_sky
