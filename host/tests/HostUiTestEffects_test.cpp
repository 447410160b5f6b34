// Test operators for the buttons, browser, tracker and on-screen-control tests, under real effect
// identifiers whose own operators are not in the host layer's test binary:
//   eyeLight  the trackable points "dve.position" and the corner pin "dve.cp1".."dve.cp4", a number,
//             and an on-screen control: a point handle over "dve.position" (flag 0x10)
//   fog       nine generic push buttons "fog.b1".."fog.b9", two audio paths and an image path of
//             its own besides Pulsewind's, a choice, a check box and a number; its UI definition
//             records what it is told changed
//   audioVis  the Pickwell switches "_pc.pcMode", "_pc.mask.shape" and button "_pc.launchQuire",
//             the trackable points of eyeLight, an operator's own tracker button
//             "fx.quireLaunch", the inputs "input" and "background" (an image parameter), and the
//             audio input "sound" fed by the audio path "fx.audioPath"
#include "host/tests/HostUiTestEffects.h"

#include <gtest/gtest.h>

#include <cmath>

#include "framework/Operator.h"
#include "core/ParamDef.h"
#include "framework/UiDefinition.h"
#include "ui/Overlay.h"

namespace hosttest {

std::vector<std::string>& uiChanges() {
    static std::vector<std::string> ids;
    return ids;
}

}  // namespace hosttest

namespace fxx::HostUiTestEffects_test {

namespace {

using fxx::ID;
using fxx::ParamDef;
using fxx::String;
using Ctx = fxx::Operator::InitContext;

ParamDef labelled(ParamDef d, char const* label) {
    d.label = String(label);
    return d;
}

// A point handle over "dve.position": a circle of radius 10 around the point's image pixel, hit
// within 12 pixels, dragged by the pointer's offset from the press (in image pixels over the size).
class PointHandle : public fxx::Overlay {
public:
    static fxx::Point2D at(OverlayContext const& ctx, fxx::UiDefinition::UpdateContext const& values) {
        fxx::Point2D const p = values.getValue(ID("dve.position")).toPoint();
        return ctx.matrix.transform(fxx::Point2D{(p.x + 0.5f) * float(ctx.width), (p.y + 0.5f) * float(ctx.height)});
    }
    void draw(OverlayContext const& ctx, DrawContext const& canvas,
              fxx::UiDefinition::UpdateContext const& values) const override {
        canvas.setColor(fxx::Pixel{1, 0, 0, 1});
        canvas.drawCircle(at(ctx, values), 10, DrawContext::Outline, nullptr);
    }
    bool mouseHover(OverlayContext const& ctx, fxx::UiDefinition::ChangeContext const& values,
                    MouseEvent const& e) override {
        fxx::Point2D const p = at(ctx, values);
        return std::hypot(e.position.x - p.x, e.position.y - p.y) <= 12;
    }
    bool mouseDown(OverlayContext const& ctx, fxx::UiDefinition::ChangeContext const& values,
                   MouseEvent const& e) override {
        dragging_ = mouseHover(ctx, values, e);
        down_ = ctx.matrix.invert().transform(e.position);
        start_ = values.getValue(ID("dve.position")).toPoint();
        return dragging_;
    }
    bool mouseMove(OverlayContext const& ctx, fxx::UiDefinition::ChangeContext const& values,
                   MouseEvent const& e) override {
        if (!dragging_) return false;
        fxx::Point2D const now = ctx.matrix.invert().transform(e.position);
        values.setValue(ID("dve.position"),
                        fxx::Value(fxx::Point2D{start_.x + (now.x - down_.x) / float(ctx.width),
                                                start_.y + (now.y - down_.y) / float(ctx.height)}));
        return true;
    }
    bool mouseRelease(OverlayContext const&, fxx::UiDefinition::ChangeContext const&, MouseEvent const&) override {
        dragging_ = false;
        return true;
    }

private:
    bool dragging_ = false;
    fxx::Point2D down_, start_;
};

class PointOverlayUi : public fxx::UiDefinition {
public:
    fxx::Overlay* overlay() const override { return new PointHandle; }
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

class RecordingUi : public fxx::UiDefinition {
public:
    void changed(ID const& id, ChangeContext const&) const override { hosttest::uiChanges().push_back(id.str()); }
    void update(ID const&, UpdateContext const&) const override {}
};

class FogOp : public fxx::Operator {
public:
    static fxx::Operator* create() { return new FogOp; }
    bool init(Ctx& c) override {
        c.addInput(ID("input"), fxx::PortDef::rgba(String("Input")));
        c.addOutput(ID("output"), fxx::PortDef::rgba(String("Output")));
        c.addParameter(ID("fog.look"), labelled(ParamDef(std::uint32_t(3), fxx::StringList{String("A"), String("B"),
                                                                                          String("C"), String("D")}),
                                                 "Look"));
        c.addParameter(ID("fog.soft"), labelled(ParamDef(true), "Soft"));
        c.addParameter(ID("fog.brightness"), labelled(ParamDef(0.5f, 0.0f, 1.0f), "Brightness"));
        for (int i = 1; i <= 9; ++i) {
            std::string const id = "fog.b" + std::to_string(i);
            c.addParameter(ID(id), ParamDef::button(String(("Button " + std::to_string(i)).c_str())));
        }
        c.addParameter(ID("fog.a.audioPath"),
                       labelled(ParamDef::path(String(), String("wav"), ParamDef::kFlag_PathAudio), "Audio A"));
        c.addParameter(ID("fog.b.audioPath"),
                       labelled(ParamDef::path(String(), String("wav"), ParamDef::kFlag_PathAudio), "Audio B"));
        c.addParameter(ID("fog.imagePath"),
                       labelled(ParamDef::path(String("$(IMAGES)"), String("png"), ParamDef::kFlag_PathImage), "Image"));
        return true;
    }
    fxx::UiDefinition const* uiDef() const override {
        static RecordingUi const def;
        return &def;
    }
};

class AudioVisOp : public fxx::Operator {
public:
    static fxx::Operator* create() { return new AudioVisOp; }
    bool init(Ctx& c) override {
        c.addInput(ID("input"), fxx::PortDef::rgba(String("Input")));
        c.addInput(ID("background"), fxx::PortDef::rgba(String("Background")));
        c.addOutput(ID("output"), fxx::PortDef::rgba(String("Output")));
        c.addParameter(ID("background"), ParamDef::input(ID("background")));
        fxx::StringList const modes{String("Off"), String("On"), String("Mask Unchosen Pixels"),
                                    String("View Matte Source")};
        c.addParameter(ID("_pc.pcMode"), labelled(ParamDef(std::uint32_t(0), modes), "Pickwell"));
        fxx::StringList const shapes{String("Rectangle"), String("Ellipse"), String("Polygon"), String("Path"),
                                     String("Gradient"),  String("Quire Spline")};
        c.addParameter(ID("_pc.mask.shape"), labelled(ParamDef(std::uint32_t(1), shapes), "Shape"));
        c.addParameter(ID("_pc.launchQuire"), ParamDef::button(String("Quire Mask...")));
        c.addParameter(ID("dve.position"), labelled(ParamDef::point(fxx::Point2D{0.1f, -0.2f}), "Position"));
        for (int i = 1; i <= 4; ++i)
            c.addParameter(ID("dve.cp" + std::to_string(i)),
                           labelled(ParamDef::point(fxx::Point2D{0.1f * i, -0.1f * i}), "Corner"));
        c.addParameter(ID("fx.quireLaunch"), ParamDef::button(String("Own Mask...")));
        c.addParameter(ID("fx.amount"), labelled(ParamDef(0.25f, 0.0f, 1.0f), "Amount"));
        // An audio file that feeds the input "sound".
        c.addInput(ID("sound"), fxx::PortDef::audio(String("Sound")));
        ParamDef audio = ParamDef::path(String(), String("wav"), ParamDef::kFlag_PathAudio);
        audio.defaultValue = fxx::Value(String("sound"));
        c.addParameter(ID("fx.audioPath"), labelled(audio, "Audio"));
        return true;
    }
    fxx::UiDefinition const* uiDef() const override {
        static RecordingUi const def;
        return &def;
    }
};

fxx::Operator::Definition const fog(ID("fog"), String("Fog"), &FogOp::create, 3);
fxx::Operator::Definition const audioVis(ID("audioVis"), String("Audio Visualizer"), &AudioVisOp::create, 3);
fxx::Operator::Definition const eyeLight(ID("eyeLight"), String("Eye Light"), &EyeLightOp::create, 0x13);

}  // namespace

}  // namespace fxx::HostUiTestEffects_test
