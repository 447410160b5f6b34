#pragma once
// The family of the colour engine's front ends ("selectiveSaturation", "shadowsHighlights" and
// "ultraContrast"): a small table of per-band sliders of their own, handed at render time to the
// "colorEngine" building block's bands, which renders whichever output is asked for ("output" or
// a band's matte). Nothing of the engine is shown; every engine value these operators do not set
// stays at its neutral default, so an unchanged position or range renders as the engine's own.
//
// A leaf states its table and engine(p): the engine's Params for its own. Regions are the engine's
// (a point operation); engines are the engine's (CPU and OpenCL agree to its 1e-5). No input gives
// no output.
#include "framework/Child.h"
#include "framework/Composite.h"
#include "ops/colour/colorEngine.h"

#include <string>

namespace fxx::color {

// One band's sliders as the engine takes them.
inline ops::ColorEngine::Grade band(float pos, float range) { return ops::ColorEngine::Grade{.pos = pos, .range = range}; }

// A band's "position" and "range" rows under `scope` ("shadows", "midtones", "highlights"), as
// band() hands them to the engine; `name` ("shadow" ...) names the band in the position's meaning.
template <class P>
kit::Bundle<P> bandRows(std::string const& scope, char const* name, double pos, double range, float P::*posMember,
                        float P::*rangeMember) {
    return {kit::param((scope + ".position").c_str(),
                       ParamDef(pos, 0.0, 100.0)
                           .setLabel("Position")
                           .setHint(String("percent luminance where the ") + name + " band weighs most"),
                       posMember),
            kit::param((scope + ".range").c_str(),
                       ParamDef(range, 0.0, 100.0)
                           .setLabel("Range")
                           .setHint("the band's width: its weight falls from 1 at the position to 0 at 1.33 x value "
                                    "percent either side"),
                       rangeMember)};
}

template <class Self, class P>
class ColorEngineFront : public kit::Composite<Self, P> {
public:
    // The engine works on straight colour itself; the input goes to it as it comes.
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;

    bool init(Operator::InitContext& ctx) override {
        engine_.init(static_cast<Host const*>(nullptr));  // nothing of the engine is shown
        return kit::Composite<Self, P>::init(ctx);
    }

    bool prepare(ID const& output, Operator::InputContext const& in, Operator::OutputContext& out) const override {
        kit::Composite<Self, P>::prepare(output, in, out);
        return engine_(in).prepareOp(output, out);
    }

    void render(kit::Scene<P> const& s) const {
        engine_(s.in, static_cast<Self const&>(*this).engine(s.p)).input(s.src).run(s.output, s.ctx);
    }

private:
    kit::Child<ops::ColorEngine> engine_;
};

}  // namespace fxx::color
