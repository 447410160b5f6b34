// "softLight": a soft coloured glow on the picture: the "glow" child (its "blendMode", "brightness"
// and "blur" offered as this operator's, brightness 50 and blur 300 by default) in the colour
// "color", given at every render; the glow's other settings stay at its own defaults. "preset"
// ("Gels") picks the colour from the lighting gels: entry i >= 1 of "Custom" followed by the
// gels' names sets "color" to gel i - 1 (alpha included); "Custom", and any value naming no entry
// (a negative number, a number past the last gel, an unknown name), leave "color" as it is.
// Editing "color" afterwards keeps the preset's choice. It computes no pixel itself; without an
// input there is no output.
//
// Regions and engines: the glow's (its domain is the input's).
#include "imaging/Gels.h"
#include "ops/colour/LightGelUi.h"
#include "framework/Filter.h"
#include "framework/Child.h"
#include "framework/UiDefinition.h"
#include "ops/generator/glow.h"

namespace fxx::op_softLight {
namespace {

struct Params {
    Pixel color{1, 1, 1, 1};
};


// A preset choice sets the colour of its gel.

class SoftLightOperator : public kit::Op<SoftLightOperator, Params> {
public:
    static constexpr char kName[] = "softLight";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::children(),  // the glow's blend, brightness and blur
        kit::param("preset", ParamDef(std::uint32_t(0), lightGelMenu(), ParamDef::kFlag_ReportChanges).setLabel("Gels")),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
    };

    UiDefinition const* uiDef() const override {
        static kit::UiRules const ui{{}, {ops::lightGelRule()}};
        return &ui;
    }

    void initChildren(InitContext& ctx) {
        glow_.forwardOnly(ctx, {String("blendMode"), String("brightness"), String("blur")}, {.brightness = 50, .blur = {300, 300}});
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        return glow_(in, {.color = p.color}).reads(out, out.roi);
    }

    // The glow's domain is its input's.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        out.roi = computeROI(output, in, out);
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return true;
        glow_(in, {.color = p.color}).input(ctx.image).run(ctx);
        return true;
    }

private:
    kit::Child<ops::Glow> glow_;  // its blend, brightness and blur the user's
};

kit::Registration<SoftLightOperator> const registration("Soft Light", caps::kEngines);

}  // namespace
}  // namespace fxx::op_softLight
