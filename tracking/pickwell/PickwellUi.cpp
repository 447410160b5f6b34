// The Pickwell's UI definition and the matte rule it shares with the matte post-process.
//
// Changes: "pcMode" updates everything, a parameter of "mask", "gradient" or "matte" its group;
// new planar-tracker data ("quireData") chooses the tracker's shape; choosing a shape gives
// "mask.roundness" the value that suits it (Circle, Ellipse 100, Rectangle 0, Rounded Rectangle
// 25). The depth group's parameters go to the depth operator's own definition, and the switches
// "depth.enable", "depth.cc.enable", "depth.rm.enable" disable their groups after it.
//
// Updates: with the mode "Off" everything but "pcMode" and the tracker's launch button is off (a
// scope without "pcMode" counts as "On"); the mask's controls follow its shape, the gradient's its
// type, the matte's the post-process rule.
#include <initializer_list>

#include "core/Value.h"
#include "framework/Operator.h"
#include "tracking/pickwell/PickwellUi.h"
#include "tracking/pickwell/pickwell.h"

namespace fxx {
namespace {

using ops::Pickwell;

bool among(ID const& id, std::initializer_list<char const*> names) {
    for (char const* n : names)
        if (id == ID(n)) return true;
    return false;
}

class PickwellUi final : public UiDefinition {
public:
    PickwellUi() : UiDefinition(kType_Default) {
        addDisabler(ID("depth.enable"));
        addDisabler(ID("depth.cc.enable"));
        addDisabler(ID("depth.rm.enable"));
    }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        ID const group = id.base();
        if (id == ID("pcMode")) ctx.update(ID("*"));
        else if (group == ID("mask")) ctx.update(ID("mask.*"));
        else if (group == ID("gradient")) ctx.update(ID("gradient.*"));
        else if (group == ID("matte")) ctx.update(ID("matte.*"));
        else if (id == ID("quireData")) ctx.setValue(ID("mask.shape"), Value(Pickwell::kQuireSpline));
        if (id == ID("mask.shape")) {
            switch (ctx.getValue(id).toInt()) {
            case Pickwell::kCircle:
            case Pickwell::kEllipse: ctx.setValue(ID("mask.roundness"), Value(100.0f)); break;
            case Pickwell::kRectangle: ctx.setValue(ID("mask.roundness"), Value(0.0f)); break;
            case Pickwell::kRoundedRectangle: ctx.setValue(ID("mask.roundness"), Value(25.0f)); break;
            default: break;
            }
        }
        if (group == ID("depth") && depthUi()) depthUi()->scopedChanged(id, ctx);
        UiDefinition::changed(id, ctx);
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id == ID("pcMode")) return ctx.setEnabled(id, true);
        std::int64_t const mode = ctx.getParam(ID("pcMode")).empty() ? Pickwell::kOn : ctx.getValue(ID("pcMode")).toInt();
        if (mode == Pickwell::kOff && id != ID("launchQuire")) return ctx.setEnabled(id, false);
        if (id == ID("viewMaskMatte") && (mode == Pickwell::kMaskUnchosen || mode == Pickwell::kViewMatteSource))
            return ctx.setEnabled(id, false);
        if (among(id, {"applyPC", "intensity", "mask.shape", "matte.channel", "depth.enable", "viewMaskMatte", "launchQuire",
                       "gradient.type"}))
            return ctx.setEnabled(id, true);
        ID const group = id.base(), name = id.suffix();
        if (group == ID("mask")) {
            std::int64_t const s = ctx.getValue(ID("mask.shape")).toInt();
            bool const generated = s >= Pickwell::kCircle && s <= Pickwell::kRoundedRectangle;
            if (s == Pickwell::kShapeOff) return ctx.setEnabled(id, false);
            if (among(name, {"opacity", "invert", "feather", "bias"})) return ctx.setEnabled(id, true);
            if (among(name, {"center", "rotation", "scale", "scaleX", "scaleY", "roundness", "roughness", "roughnessScale",
                             "roughnessSeed"}))
                return ctx.setEnabled(id, generated);
            if (among(name, {"dilateQuality", "dilation"})) return ctx.setEnabled(id, s >= Pickwell::kQuireSpline);
            if (among(name, {"hostMode", "centerOnShape"})) return ctx.setEnabled(id, s == Pickwell::kHostMask);
            std::int64_t const hostMode = ctx.getParam(ID("mask.hostMode")).toInt();
            if (name == ID("selectMask")) return ctx.setEnabled(id, s == Pickwell::kHostMask && hostMode == 1);
            if (name == ID("name")) return ctx.setEnabled(id, s == Pickwell::kHostMask && hostMode == 2);
        } else if (group == ID("gradient")) {
            std::int64_t const t = ctx.getValue(ID("gradient.type")).toInt();
            if (t == Pickwell::kGradientOff) return ctx.setEnabled(id, false);
            if (among(name, {"opacity", "center", "invert", "falloff"})) return ctx.setEnabled(id, true);
            if (among(name, {"aspect", "radius", "falloffRadius"})) return ctx.setEnabled(id, t == Pickwell::kCircular);
            if (among(name, {"direction", "size", "angle"}))
                return ctx.setEnabled(id, t == Pickwell::kLinear || t == Pickwell::kStrip);
        } else if (group == ID("matte")) {
            updateMatteUi(name, ScopedUpdateContext(group, ctx));
        }
        if (group == ID("depth") && depthUi()) depthUi()->scopedUpdate(id, ctx);
        // After the depth operator's rules: an off switch wins.
        UiDefinition::update(id, ctx);
    }

private:
    // The depth operator's own definition, when the learning operators are loaded.
    static UiDefinition const* depthUi() {
        static boost::intrusive_ptr<Operator> const probe(Operator::create("mlDepthEstimation"));
        return probe ? probe->uiDef() : nullptr;
    }
};

}  // namespace

UiDefinition const& getPickwellUiDef() {
    static PickwellUi const ui;
    return ui;
}

void updateMatteUi(ID const& n, UiDefinition::UpdateContext const& ctx) {
    std::int64_t const channel = ctx.getValue(ID("channel")).toInt();
    if (channel == 0) return ctx.setEnabled(n, false);
    if (among(n, {"opacity", "matteLayer", "preSmoothing", "preserveContrast", "choke", "blur", "invert"}))
        return ctx.setEnabled(n, true);
    bool const key = channel == 6;
    if (n == ID("type")) return ctx.setEnabled(n, !key);
    std::int64_t const type = ctx.getParam(ID("type")).toInt();
    if (among(n, {"blackLevel", "whiteLevel"})) ctx.setEnabled(n, !key && type == 0);
    else if (n == ID("threshold")) ctx.setEnabled(n, !key && type == 1);
    else if (among(n, {"rangeFrom", "rangeTo"})) ctx.setEnabled(n, !key && type == 2);
    else if (among(n, {"sliceCenter", "sliceWidth"})) ctx.setEnabled(n, !key && type == 3);
    else if (n == ID("softness")) ctx.setEnabled(n, !key && type >= 1 && type <= 3);
    else if (n == ID("gamma")) ctx.setEnabled(n, key || type == 0);
    else if (among(n, {"colorA", "colorB", "hueSoftness", "satSoftness", "lumaSoftness", "clipBlack", "clipWhite"}))
        ctx.setEnabled(n, key);
    else if (among(n, {"matteLayer._fitEnum", "dilateQuality", "dilation"}))
        ctx.setEnabled(n, true);
}

}  // namespace fxx
