// "orbsPlus", the Orbs: drifting, flickering balls of light over the frame. The "orbs" child (every
// parameter of it shown under "orbs.") works on the frame as it comes, its alpha untouched; then the
// prism and colour-correction stages of effects/filmlook/PrismCorrection.h run, each while its switch
// is on (the correction's group is "cc", its parameters "colorCorrect.*").
//
// UI: each switch greys the rest of its group; the orbs' own rule answers for "orbs." ids.
// Regions: the whole defined area is produced (prepare widens the request to the input's domain);
// the orbs read nothing around a pixel and the prism's reach is asked of it, so tiles equal the
// whole frame. Engines: the children's, each agreeing as it says.
#include "effects/filmlook/PrismCorrection.h"
#include "ops/generator/orbs.h"

namespace fxx::op_orbsPlus {
namespace {

using Params = filmlook::PrismCorrection::Params;

class OrbsPlusOp : public kit::Composite<OrbsPlusOp, Params> {
public:
    static constexpr char kName[] = "orbsPlus";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::children("orbs"),
        filmlook::PrismCorrection::rows<Params>("cc"),
    };

    UiDefinition const* uiDef() const override {
        static filmlook::PrismCorrectionUi const definition(ops::Orbs::kName, "orbs");
        return &definition;
    }

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == ID("orbs"))
            orbs_.forward(ctx);
        else
            stages_.initChildren(ctx, name);
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return stages_.reads(p, in, roi, out);
    }

    // The whole defined area, whatever was asked.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Composite::prepare(output, in, out);
        out.roi = out.dod;
        return !out.roi.isEmpty();
    }

    void render(kit::Scene<Params> const& s) const {
        EvalContext lit = s.over(stages_.reads(s.p, s.in, s.box, s.request()));
        orbs_(s.in).input(s.src).run(lit);
        s.ctx.image = lit.image;
        stages_.run(s.p, s.in, s.engine, s.ctx, kName);
    }

private:
    kit::Child<ops::Orbs> orbs_{"orbs", true};
    filmlook::PrismCorrection stages_;
};

kit::Registration<OrbsPlusOp> const registration("Orbs", caps::kEngines | Cap::Tag17 | Cap::Tag21 | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_orbsPlus
