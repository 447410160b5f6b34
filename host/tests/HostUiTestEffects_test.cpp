// Test operators for the buttons, browser, tracker and on-screen-control tests, under real effect
// identifiers whose own operators are not in the host layer's test binary:
//   eyeLight  the trackable points "dve.position" and the corner pin "dve.cp1".."dve.cp4", a number,
//             and an on-screen control: a point controller over "dve.position" (flag 0x10)
#include <gtest/gtest.h>

#include "core/Operator.h"
#include "core/ParamDef.h"
#include "core/UiDefinition.h"
#include "ui/ControllerOverlay.h"
#include "ui/PointController.h"

namespace {

using fxx::ID;
using fxx::ParamDef;
using fxx::String;
using Ctx = fxx::Operator::InitContext;

ParamDef labelled(ParamDef d, char const* label) {
    d.label = String(label);
    return d;
}

class PointOverlayUi : public fxx::UiDefinition {
public:
    fxx::Overlay* overlay() const override {
        auto* o = new fxx::ControllerOverlay(ID());
        o->addController(fxx::PointController::create(ID("dve.position")));
        return o;
    }
};

class EyeLightOp : public fxx::Operator {
public:
    static fxx::Operator* create() { return new EyeLightOp; }
    bool init(Ctx& c) override {
        c.addInput(ID("input"), fxx::PortDef::rgba(String("Input")));
        c.addOutput(ID("output"), fxx::PortDef::rgba(String("Output")));
        c.addParameter(ID("dve.position"), labelled(ParamDef::point(fxx::Point2D{0, 0}), "Position"));
        char const* const corners[4][2] = {{"dve.cp1", "Top Left"}, {"dve.cp2", "Top Right"},
                                           {"dve.cp3", "Bottom Right"}, {"dve.cp4", "Bottom Left"}};
        float const at[4][2] = {{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, 0.25f}};
        for (int i = 0; i < 4; ++i)
            c.addParameter(ID(corners[i][0]), labelled(ParamDef::point(fxx::Point2D{at[i][0], at[i][1]}), corners[i][1]));
        c.addParameter(ID("glow"), labelled(ParamDef(0.5f, 0.0f, 1.0f), "Glow"));
        return true;
    }
    fxx::UiDefinition const* uiDef() const override {
        static PointOverlayUi const def;
        return &def;
    }
};

fxx::Operator::Definition const eyeLight(ID("eyeLight"), String("Eye Light"), &EyeLightOp::create, 0x13);

}  // namespace
