// "lightFlicker", the Light Flicker: the frame's brightness and colour waver like an unsteady light.
// The "flicker" child (every parameter of it shown under "flicker.") works on the straightened
// frame (on the CPU it straightens the frame as it reads it); then the prism and colour-correction
// stages of PrismCorrection.h run, each while its switch is on:
//
//   F = flicker(straight source);  output = F  while "flicker.curveView" is not "Off" (the curve
//   display: neither stage runs), else the stages on F.
//
// UI: each switch greys the rest of its group; a curve view greys both groups, switches included;
// the flicker's own rule ("flicker.timeView" only with a curve view) answers for "flicker." ids.
// Regions: the flicker reads nothing around a pixel; the prism's reach is asked of it, so tiles
// equal the whole frame. Engines: the children's, each agreeing as it says.
#include "effects/filmlook/PrismCorrection.h"
#include "ops/generator/flicker.h"

namespace fxx::op_lightFlicker {
namespace {

using Params = filmlook::PrismCorrection::Params;

ID const kFlicker("flicker"), kCurveView("flicker.curveView");

bool curveShown(Operator::InputContext const& in) { return in.getParam(kCurveView).toInt() != 0; }

// The stages' rules, and a curve view greys both groups, their switches included.
class UiDef : public filmlook::PrismCorrectionUi {
public:
    UiDef() : PrismCorrectionUi(ops::Flicker::kName, "flicker") {}
    void changed(ID const& id, ChangeContext const& ctx) const override {
        PrismCorrectionUi::changed(id, ctx);
        if (id == kCurveView) {
            UiDefinition::changed(ID("prism.enable"), ctx);
            UiDefinition::changed(ID("colorCorrect.enable"), ctx);
        }
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if ((id.hasBase("prism") || id.hasBase("colorCorrect")) && ctx.getValue(kCurveView).toInt() != 0)
            ctx.setEnabled(id, false);
        else
            PrismCorrectionUi::update(id, ctx);
    }
};

class LightFlickerOp : public kit::Composite<LightFlickerOp, Params> {
public:
    static constexpr char kName[] = "lightFlicker";
    // The flicker straightens its input itself, on the CPU as it reads it: no pass of its own here.
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::children("flicker"),
        filmlook::PrismCorrection::rows<Params>("colorCorrect"),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kFlicker)
            flicker_.forward(ctx);
        else
            stages_.initChildren(ctx, name);
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return curveShown(in) ? roi : stages_.reads(p, in, roi, out);
    }

    void render(kit::Scene<Params> const& s) const {
        bool const curve = curveShown(s.in);
        EvalContext flickered = s.over(curve ? s.box : stages_.reads(s.p, s.in, s.box, s.request()));
        flicker_(s.in).input(s.src).run(flickered);
        s.ctx.image = flickered.image;
        if (curve) {
            if (!s.ctx.image) fail("the flicker gave no picture");
            return;
        }
        stages_.run(s.p, s.in, s.engine, s.ctx, kName);
    }

private:
    kit::Child<ops::Flicker> flicker_{"flicker", true};
    filmlook::PrismCorrection stages_;
};

kit::Registration<LightFlickerOp> const registration("Light Flicker", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_lightFlicker
