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
#include "framework/ChildUi.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveLightLeaksTransition {
namespace {

// The leaks' own rules under "lightLeaks." (each generator greyed by its switch, its shape
// parameters while its shape is "None"; none when there are no leaks), then the dissolves' rule.
class UiDef : public DissolveUiDef {
public:
    explicit UiDef(UiDefinition const* leaks) : leaks_(leaks) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (leaks_ && id.base() == ID("lightLeaks")) {
            leaks_->scopedChanged(id, ctx);
            return;
        }
        DissolveUiDef::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (leaks_ && id.base() == ID("lightLeaks")) {
            leaks_->scopedUpdate(id, ctx);
            return;
        }
        DissolveUiDef::update(id, ctx);
    }

private:
    UiDefinition const* leaks_;
};

class DissolveLightLeaks : public MixPass<ops::LightLeaks> {
public:
    static constexpr char kName[] = "dissolveLightLeaksTransition";

    DissolveLightLeaks() : MixPass(kName, {80, 80, 50}, 16, "lightLeaks", "Light Leaks") {}

    // One definition for the class, routing to the leaks' own (found through leaks made for the
    // purpose: definitions live as long as the process).
    UiDefinition const* uiDef() const override {
        static UiDef const definition(kit::uiDefinitionOf(ops::LightLeaks::kName));
        return &definition;
    }

protected:
    ChildParams shown() const override { return {.opacity = 100}; }
    // The leaks add light past 1 until the frame is written.
    bool mixesInFloat() const override { return true; }
    // The leaks straighten their picture: the mix is straightened as it is made.
    bool passTakesStraight() const override { return true; }
    // The leaks read the mix once, and their blend may write over it.
    bool handsMixOver() const override { return true; }
    ChildParams pass(ChildParams p, CompletionValues const& v) const override {
        p.opacity *= v.peak;
        return p;
    }
};

kit::Registration<DissolveLightLeaks> const registration("DissolveLightLeaksTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveLightLeaksTransition
