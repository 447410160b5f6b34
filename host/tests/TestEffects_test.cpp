// Test operators under real effect identifiers:
//   sltBlur       every parameter kind, two inputs and two outputs (no hosted mask and track)
//   harrisShutter the three colour groups whose stable identifiers the table holds complete
//   colorCorrect  four groups of twelve numbers ("hue" first, "hBlue" last)
//   radialBlur    a point the planar tracker may drive ("center") and Pulsewind targets
//   net           one number (hosts mask and track; its owner has no rows yet)
//   xray, colorInfrared  one number each
//   dissolveTransition   a transition
//   mlRetimer            an operator that may remap time
#include "host/tests/TestEffects.h"

#include <gtest/gtest.h>

#include "framework/Operator.h"
#include "core/ParamDef.h"
#include "framework/UiDefinition.h"
#include "tracking/QuireProjectData.h"

namespace hosttest {

// Declares fake operators under real effect identifiers and records the ids that their UI
// callbacks receive. A Definition holds the address of a DeclaringOp create function, the operator
// it makes passes its init context to one declare function, and its uiDef hands out a
// RecordingUiDef. That object appends to the two process-wide lists behind these accessors, then
// runs the base behaviour. The lists are function-local statics, so they exist from the first
// call, even one made during static initialisation. Callers get a mutable reference, and nothing
// here empties the lists, so ids from earlier events stay until a caller clears them.
std::vector<std::string>& changedIds() {
    static std::vector<std::string> ids;
    return ids;
}

// Kept apart from the changed ids so that a test can tell an update from a change of the same
// parameter.
std::vector<std::string>& updatedIds() {
    static std::vector<std::string> ids;
    return ids;
}

}  // namespace hosttest

namespace fxx::TestEffects_test {

namespace {

using fxx::ID;
using fxx::ParamDef;
using fxx::String;
using Ctx = fxx::Operator::InitContext;

// Holds no state of its own: the callbacks are const and write to the shared lists, which is why
// one const object can serve many operators. An entry holds the id alone, not the effect, so
// "amount" from the kitchen sink and "amount" from "net" look the same.
class RecordingUiDef : public fxx::UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        // Recorded before the base call, so the id is listed ahead of anything the base call sets
        // off.
        hosttest::changedIds().push_back(id.str());
        fxx::UiDefinition::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        hosttest::updatedIds().push_back(id.str());
        fxx::UiDefinition::update(id, ctx);
    }
};

// The declare function is a template argument because create must be a plain function without
// captured state. Each declare function therefore yields its own operator type, with its own
// create and its own static UI definition.
template <void (*Declare)(Ctx&)>
class DeclaringOp : public fxx::Operator {
public:
    // Keeps no pointer to the new operator, so whoever calls create has to take ownership.
    static fxx::Operator* create() { return new DeclaringOp; }
    bool init(Ctx& ctx) override {
        Declare(ctx);
        return true;
    }
    fxx::UiDefinition const* uiDef() const override {
        // Lives until the program exits, so the returned pointer outlasts the operator that gave
        // it out.
        static RecordingUiDef const def;
        return &def;
    }
};

// Takes the definition by value and returns the changed copy, which lets a label be added inside
// the addParameter call.
ParamDef labelled(ParamDef d, char const* label) {
    d.label = String(label);
    return d;
}

void declareKitchenSink(Ctx& c) {
    c.addInput(ID("input"), fxx::PortDef::rgba(String("Input")));
    c.addInput(ID("src"), fxx::PortDef::rgba(String("Source")));
    c.addOutput(ID("output"), fxx::PortDef::rgba(String("Result")));
    c.addOutput(ID("matte"), fxx::PortDef::alpha(String("Matte")));
    // The id "matte" is used twice on purpose of coverage: once for an output and once for this
    // parameter, which refers to the input "src".
    c.addParameter(ID("matte"), ParamDef::input(ID("src")));
    c.beginGroup(ID("adv"), String("Advanced"), Ctx::kGroup_Collapsed);
    c.addParameter(ID("amount"), labelled(ParamDef::percent(0.5f), "Amount"));
    c.addParameter(ID("angle"), labelled(ParamDef::angle(0.0f), "Angle"));
    c.addParameter(ID("count"), labelled(ParamDef(std::int32_t(3), -5, 12), "Count"));
    c.addParameter(ID("steps"), labelled(ParamDef(std::int32_t(4), 0, 9), "Steps"));
    c.endGroup();
    c.addParameter(ID("mode"),
                   labelled(ParamDef(std::uint32_t(1), fxx::StringList{String("Low"), String("Mid"), String("High")},
                                     ParamDef::kFlag_ReportChanges),
                            "Mode"));
    c.addParameter(ID("tint"), labelled(ParamDef::color(fxx::Pixel{0.5f, 0.25f, 0.0f, 1.0f}), "Tint"));
    c.addParameter(ID("center"), labelled(ParamDef::point(fxx::Point2D{0.25f, 0.25f}), "Center"));
    c.addParameter(ID("blur"), labelled(ParamDef::gangedSize(2.0f, 0.0f, 10.0f), "Blur"));
    // The two ganged components start out unequal, 2 and 3, unlike the single default of "blur"
    // above.
    c.addParameter(ID("blurXY"), labelled(ParamDef(fxx::Point2D{2, 3}, fxx::Point2D{0, 0}, fxx::Point2D{10, 10},
                                                   ParamDef::kFlag_Ganged),
                                          "Spread"));
    c.addParameter(ID("file"), labelled(ParamDef::path(String("$(RESOURCES)"), String("png")), "File Name"));
    ParamDef audio = ParamDef::path(String(), String("wav"), ParamDef::kFlag_PathAudio);
    // Replaces the default after construction with the text "src", which is the id of the second
    // input and not a file path.
    audio.defaultValue = fxx::Value(String("src"));
    c.addParameter(ID("audio"), labelled(audio, "Audio"));
    c.addParameter(ID("watch"), labelled(ParamDef::path(String(), String(), ParamDef::kFlag_PathWatchFolder), "Watch"));
    c.addParameter(ID("label"), labelled(ParamDef(ParamDef::kType_String, fxx::Value(String("hello"))), "Label"));
    boost::intrusive_ptr<fxx::QuireProjectData> blob(new fxx::QuireProjectData);
    // A length of 3 leaves out the literal's terminating zero.
    blob->setData("abc", 3);
    c.addParameter(ID("blob"), ParamDef::custom(blob));
    c.addParameter(ID("go"), ParamDef::button(String("Go")));
    c.addParameter(ID("go2"), ParamDef::button(String("Go Too")));
    c.addParameter(ID("track.quireLaunch"), ParamDef::button(String("Launch")));
    c.addParameter(ID("secret"), ParamDef(1.0f, ParamDef::kFlag_Internal));
    c.addParameter(ID("hiddenNum"), labelled(ParamDef(1.0f, 0.0f, 2.0f, ParamDef::kFlag_Hidden), "Hidden"));
}

void declareShutter(Ctx& c) {
    for (char const* g : {"red", "green", "blue"}) {
        // Each pass adds its input before the parameter that names it, and builds both ids from
        // the same group and suffix so that they match. Three passes give three inputs and twelve
        // parameters.
        ID const group(g);
        c.addInput(group + "input", fxx::PortDef::rgba(String(g)));
        c.beginGroup(group, String(g), Ctx::kGroup_Open);
        c.addParameter(group + "source", ParamDef::input(group + "input"));
        c.addParameter(group + "_fitEnum", ParamDef(std::uint32_t(0), fxx::StringList{String("Fit"), String("Fill")}));
        c.addParameter(group + "amount", ParamDef(1.0f, 0.0f, 1.0f));
        c.addParameter(group + "offset", ParamDef(std::int32_t(0), -10, 10));
        c.endGroup();
    }
}

void declareGrade(Ctx& c) {
    char const* const groups[] = {"master", "shadows", "midtones", "highlights"};
    for (int g = 0; g < 4; ++g) {
        c.beginGroup(ID(groups[g]), String(groups[g]), Ctx::kGroup_Open);
        for (int i = 0; i < 12; ++i) {
            // Two letters are the shortest prefix that keeps the groups apart, since "master" and
            // "midtones" share their first. Group 1 with i = 5 gives "sh5"; the two special names
            // replace "ma0" and "hi11".
            std::string name = std::string(groups[g]).substr(0, 2) + std::to_string(i);
            if (g == 0 && i == 0) name = "hue";
            if (g == 3 && i == 11) name = "hBlue";
            c.addParameter(ID(name), ParamDef(0.0f, -1.0f, 1.0f));
        }
        c.endGroup();
    }
}

void declareRadial(Ctx& c) {
    c.addParameter(ID("center"), ParamDef::point(fxx::Point2D{0, 0}));
    c.addParameter(ID("radialAmount"), ParamDef(0.5f, 0.0f, 1.0f));
}

// Five definitions below share this function, and so one operator type and one static UI
// definition; only their Definition arguments tell them apart.
void declareOne(Ctx& c) { c.addParameter(ID("amount"), ParamDef(0.5f, 0.0f, 1.0f)); }

// These namespace-scope constants are built during static initialisation and not named again in
// the code here. They pass the address of create, so no operator exists until something calls it.
fxx::Operator::Definition const sink(ID("sltBlur"), String("Kitchen Sink"), &DeclaringOp<declareKitchenSink>::create, 3);
fxx::Operator::Definition const shutter(ID("harrisShutter"), String("Harris Shutter"),
                                        &DeclaringOp<declareShutter>::create, 3);
fxx::Operator::Definition const grade(ID("colorCorrect"), String("Grade"), &DeclaringOp<declareGrade>::create, 3);
fxx::Operator::Definition const radial(ID("radialBlur"), String("Radial Blur"), &DeclaringOp<declareRadial>::create, 3);
fxx::Operator::Definition const net(ID("net"), String("Net"), &DeclaringOp<declareOne>::create, 1);
fxx::Operator::Definition const xray(ID("xray"), String("X-Ray"), &DeclaringOp<declareOne>::create, 1);
fxx::Operator::Definition const infrared(ID("colorInfrared"), String("Color Infrared"), &DeclaringOp<declareOne>::create, 1);
fxx::Operator::Definition const dissolve(ID("dissolveTransition"), String("Dissolve"), &DeclaringOp<declareOne>::create,
                                         0x40003);
fxx::Operator::Definition const retimer(ID("mlRetimer"), String("Retimer"), &DeclaringOp<declareOne>::create, 0x1000001);

}  // namespace

}  // namespace fxx::TestEffects_test
