// "softContrast": darkens the picture with a gamma curve weighted towards the highlights, by
// driving the highlights band of a "colorEngine" child: its gamma is -"gamma" (so the engine's
// curve with g = -gamma / 100: with the default 24 a channel value of 0.5 becomes about 0.382
// before the band's weight blends it in), its position and range this operator's "position" and
// "range". Every other engine parameter keeps the engine's default, so the other ranges are off.
//
// "output" is the engine's corrected picture, "highlights" its highlights matte for this
// operator's position and range. Regions, engines and their agreement are the engine's.
#include "framework/Filter.h"
#include "framework/Child.h"
#include "ops/colour/colorEngine.h"

namespace fxx::op_softContrast {
namespace {

using ops::ColorEngine;

struct Params {
    float gamma = 24;
    float position = 100;
    float range = 80;
};

class SoftContrastOperator : public kit::Op<SoftContrastOperator, Params> {
public:
    static constexpr char kName[] = "softContrast";
    static kit::AnyRow matteOutput() {
        kit::AnyRow row = kit::output("highlights", "Highlights");
        row.port = PortDef::alpha(String("Highlights"));
        return row;
    }
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        matteOutput(),
        kit::param("gamma", ParamDef(24.0, 0.0, 100.0).setLabel("Highlights"), &Params::gamma),
        kit::param("position", ParamDef(100.0, 0.0, 100.0).setLabel("Position"), &Params::position),
        kit::param("range", ParamDef(80.0, 0.0, 100.0).setLabel("Range"), &Params::range),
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
        ColorEngine::Params e;
        ColorEngine::Grade& highlights = e.grades[ColorEngine::Highlights];
        highlights.gamma = -p.gamma;
        highlights.pos = p.position;
        highlights.range = p.range;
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

kit::Registration<SoftContrastOperator> const registration("Soft Contrast", caps::kBlock);

}  // namespace
}  // namespace fxx::op_softContrast
