// "dissolveVideoGlitchTransition", the Video Glitch Dissolve: the mixed picture run through
// "videoGlitch" with its intensity following the peak of the transition: no glitch at the ends,
// the full "videoGlitch.glitchIntensity" at the middle. The clips cross in the middle 16 % of the
// transition (easing 80, 80, 50), so the glitches play over the outgoing clip before the cut and
// over the incoming clip after it.
//
//     out = colour correction of videoGlitch(mix(F, B, ramp)) with "glitchIntensity" = the user's x peak
//
// Every parameter of the glitch is the user's under "videoGlitch.", with 31 defaults of the
// dissolve's own (intensity 50, interval 10, duration 95 %, strong shift and shake, a bright
// flicker); the UI greys each glitch group by its switch, the curve settings while no curve is
// shown and the background colour while it is not used.
//
// Regions: the glitch's shift reads whole rows and other rows, so the clips are mixed over the
// frame. Engines: the mix and the glitch run on the evaluation's engine; CPU and OpenCL agree as
// the glitch does.
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveVideoGlitchTransition {
namespace {


class UiDef : public DissolveUiDef {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        static std::pair<char const*, char const*> const kRules[] = {
            {"enableBlockDamage", "videoGlitch.blockDamage"}, {"enableShift", "videoGlitch.shift"},
            {"enableShake", "videoGlitch.shake"},             {"enableFlicker", "videoGlitch.flicker"},
            {"curveView", "videoGlitch.curves"}};
        ID const s = id.suffix();
        for (auto const& [name, group] : kRules)
            if (s == ID(name)) return ctx.update(ID(group) + "*");
        if (s == ID("useBackgroundColor")) return ctx.update(ID("videoGlitch.backgroundColor"));
        DissolveUiDef::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        static std::pair<char const*, char const*> const kSwitches[] = {
            {"videoGlitch.blockDamage", "videoGlitch.enableBlockDamage"}, {"videoGlitch.shift", "videoGlitch.enableShift"},
            {"videoGlitch.shake", "videoGlitch.enableShake"},             {"videoGlitch.flicker", "videoGlitch.enableFlicker"}};
        ID const b = id.lastBase();
        for (auto const& [group, enable] : kSwitches)
            if (b == ID(group)) return ctx.setEnabled(id, ctx.getValue(ID(enable)).toBool());
        if (b == ID("videoGlitch.curves")) return ctx.setEnabled(id, indexOf(ctx.getValue(ID("videoGlitch.curveView"))) != 0);
        if (id == ID("videoGlitch.backgroundColor"))
            return ctx.setEnabled(id, ctx.getValue(ID("videoGlitch.useBackgroundColor")).toBool());
        DissolveUiDef::update(id, ctx);
    }
};

class DissolveVideoGlitch : public MixPassMember {
public:
    static constexpr char kName[] = "dissolveVideoGlitchTransition";

    DissolveVideoGlitch() : MixPassMember(kName, {80, 80, 50}, 16, ChildGroup{"videoGlitch", "Video Glitch", "videoGlitch"}) {}

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

protected:
    void configure(OpAdapter& child) override {
        ValueMap defaults;
        for (auto const& [id, v] : std::initializer_list<std::pair<char const*, float>>{
                 {"glitchIntensity", 50},
                 {"intensityRandomness", 0},
                 {"glitchInterval", 10},
                 {"intervalRandomness", 10},
                 {"glitchDuration", 95},
                 {"blockDamage.peakPosition", 50},
                 {"blockDamage.runLength", 80},
                 {"blockDamage.saturation", 125},
                 {"blockDamage.patternComplexity", 125},
                 {"blockDamage.patternOpacity", 30},
                 {"blockDamage.patternOpacityRandomness", 20},
                 {"blockDamage.colorRandomness", 65},
                 {"shift.intensity", 50},
                 {"shift.intensityRandomness", 80},
                 {"shift.amount", 800},
                 {"shift.density", 75},
                 {"shift.runLength", 50},
                 {"shift.skew", 25},
                 {"shift.jitter", 20},
                 {"shift.lineDrop", 0},
                 {"shake.intensity", 50},
                 {"shake.amount", 800},
                 {"shake.rgbSplit", 45},
                 {"shake.y", 50},
                 {"flicker.intensity", 100},
                 {"flicker.intensityRandomness", 26},
                 {"flicker.brightness", 100},
                 {"flicker.brightnessRandomness", 12},
                 {"flicker.saturation", 43},
                 {"flicker.saturationOffset", -30}})
            defaults[ID(id)] = Value(v);
        defaults[ID("blockDamage.seed")] = Value(std::int32_t(8));
        child.params().defaults(defaults);
    }
    Settings passSettings(InputContext const&, InputContext const& scoped, OutputContext const&,
                          CompletionValues const& v) const override {
        return scaledValues(scoped, {"glitchIntensity"}, v.peak);
    }
};

kit::Registration<DissolveVideoGlitch> const registration("DissolveVideoGlitchTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveVideoGlitchTransition
