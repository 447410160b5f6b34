// "dissolveLightLeaksTransition", the Light Leaks Dissolve: light leaks ("lightLeaks") laid over the
// mixed picture, their opacity following the peak, so they flare up through the cut and fade away.
//
//     out = colour correction of lightLeaks(mix(F, B, ramp)) with "opacity" = opacity x peak
//
// The leaks' parameters are the user's under "lightLeaks." ("lightLeaks.opacity" 100 by default;
// the four generator groups "lightLeaks.generator.1" ... "4"). Each generator's "enable" greys the
// rest of its group, and its "shape" ("None", "Parabola", "Ellipse") greys its four shape
// parameters while it is "None". At both ends the leaks have no opacity: the clips.
//
// Regions: as the leaks read. Engines: the mix and the leaks run on the evaluation's engine; CPU and
// OpenCL agree as the leaks do.
#include <string>

#include "effects/lights/lightLeaks.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveLightLeaksTransition {
namespace {


// The shape parameters of a generator, greyed while its shape is "None".
bool shapeDependent(ID const& name) {
    for (char const* s : {"viewShape", "shapeWidth", "shapeHeight", "fade"})
        if (name == ID(s)) return true;
    return false;
}

bool inGenerator(ID const& id) { return id.str().find("lightLeaks.generator") != std::string::npos; }

class UiDef : public DissolveUiDef {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        ID const last = id.lastSuffix();
        if (last == ID("enable")) {
            ctx.update(ID(id.lastBase(), ID("*")));
            return;
        }
        if (inGenerator(id) && last == ID("shape")) {
            for (char const* s : {"viewShape", "shapeWidth", "shapeHeight", "fade"}) ctx.update(ID(id.lastBase(), ID(s)));
            return;
        }
        DissolveUiDef::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (!inGenerator(id)) {
            DissolveUiDef::update(id, ctx);
            return;
        }
        ID const last = id.lastSuffix();
        if (last == ID("*")) return;
        if (last == ID("enable")) {
            ctx.setEnabled(id, true);
            return;
        }
        bool enabled = checkOf(ctx.getValue(ID(id.lastBase(), ID("enable"))));
        if (shapeDependent(last)) enabled = enabled && indexOf(ctx.getValue(ID(id.lastBase(), ID("shape")))) != 0;
        ctx.setEnabled(id, enabled);
    }
};

class DissolveLightLeaks : public MixPass<ops::LightLeaks> {
public:
    static constexpr char kName[] = "dissolveLightLeaksTransition";

    DissolveLightLeaks() : MixPass(kName, {80, 80, 50}, 16, "lightLeaks", "Light Leaks") {}

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

protected:
    ChildParams shown() const override { return {.opacity = 100}; }
    // The leaks add light past 1 until the frame is written.
    bool mixesInFloat() const override { return true; }
    ChildParams pass(ChildParams p, CompletionValues const& v) const override {
        p.opacity *= v.peak;
        return p;
    }
};

kit::Registration<DissolveLightLeaks> const registration("DissolveLightLeaksTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveLightLeaksTransition
