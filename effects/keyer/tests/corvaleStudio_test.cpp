// The studio keyer "corvaleStudio": its declarations (what the host sees of the keyer and the other
// children), its UI definition, the pipeline's stops and passes against their children run by
// hand or their formulas, the pictures it computes itself, the error pictures, and the conformance
// tables of its outputs (tiles, reads within what it asks for, OpenCL against the CPU).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "effects/keyer/corvaleStudio.h"
#include "effects/keyer/tests/CorvaleTesting.h"
#include "framework/Operator.h"
#include "framework/UiDefinition.h"
#include "image/ResourceManager.h"
#include "tests/support/Cases.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"
#include "ui/ControllerOverlay.h"

namespace fxx::corvaleStudio_test {
namespace {

using corvale_testing::dataValue;
using corvale_testing::spheres;
using test::ImagePtr;
using test::Request;

using Values = std::vector<std::pair<char const*, Value>>;

// The request from whole(), the flat mattes and the pixel loops of the pipeline tests all take
// their size from here. The tests of the studio's own pictures use smaller sizes of their own.
Size const kFrame{48, 32};
// The same area as kFrame, as a box for maxDifference. The two are written out separately, so a
// change to one needs the same change to the other, or the comparisons cover another area than was
// rendered.
Box const kWhole(0, 0, 48, 32);
// key() reads this while the conformance tables below are set up during static initialisation.
// Objects in one source file are initialised in the order of their definitions, so it has to stay
// above kReaching and the tables.
Pixel const kBacking{0.2f, 0.7f, 0.3f, 1.0f};

// Members are constructed in declaration order and the manager is built from the provider, so the
// provider must be declared first.
struct Resources {
    FileResourceProvider provider;
    ResourceManager manager{provider, String((test::sourceRoot() + "/resources").c_str())};
};
// The pointer stays valid until the program's static objects are destroyed, so requests and tables
// can hold it without owning it.
ResourceManager const* resources() {
    // A function-local static is built on the first call, once even when threads race for it.
    // table() already calls this during static initialisation, before main.
    static Resources r;
    return &r.manager;
}

Request whole() {
    Request r = Request::whole(kFrame);
    // ErrorPictures loads its expected messages through this same manager, so the studio and the
    // test take them from one resource tree.
    r.resources = resources();
    return r;
}

// A key around the backing colour: spheres of radii 4000, 12000, 24000 on 0..65535.
Values keyed() {
    // The ids carry the "corvale." scope because they are set on the studio. A test that runs the
    // keyer alone sets the same values without the scope, as SpillMapsFollowTheirFormula does.
    return {{"corvale.corvaleData", dataValue(spheres(4000, 12000, 24000))},
            {"corvale.backgroundColor", Value(kBacking)}};
}

// A one-channel matte of one value over the frame.
ImagePtr flatMatte(float v) {
    ImagePtr const m(new Image(kFrame, Image::kFormat_Float, Image::kChannelMask_A));
    // The image holds one float channel, so each pixel is exactly one float and the cast writes
    // the whole pixel.
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) *reinterpret_cast<float*>(m->pixel(x, y)) = v;
    return m;
}

// The studio on the CPU: its output `output` with these values and pictures.
ImagePtr studio(char const* output, Values const& values, ImagePtr const& fg, ImagePtr const& bg = nullptr,
                std::vector<std::pair<char const*, ImagePtr>> const& mattes = {}) {
    // Each call builds a fresh harness, so no value or picture carries over from one render to the
    // next and every call has to pass all it needs.
    test::Harness h("corvaleStudio");
    h.input("foreground", fg);
    // A null background leaves the port unconnected instead of connecting an empty picture. The
    // cases without a background depend on this difference.
    if (bg) h.input("background", bg);
    for (auto const& [id, m] : mattes) h.input(id, m);
    // Values are set in list order, so an id that occurs twice is set twice, the later entry last.
    for (auto const& [id, v] : values) h.param(id, v);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(whole(), *cpu, output);
    // This is EXPECT because the ASSERT macros return without a value and can't be used in a
    // function that returns a picture. The image may still be null here, so callers assert on it
    // before they dereference it.
    EXPECT_TRUE(r.ok) << output;
    return r.image;
}

// Appends without removing duplicates, which is how a test overrides a value.
// ColourCorrectionsAndTheFinalMatte has "edgeColorCorrect.enable" true in its list and appends
// false, and counts on the later setting winning.
Values with(Values v, Values const& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// Straight colour and alpha of a host picture (one channel as its value in all four).
Pixel straightAt(Image const& image, int x, int y) {
    // A pixel outside the picture's domain counts as transparent black, so a picture with a
    // smaller domain can be compared with one that covers the frame.
    if (!image.dod.contains(x, y)) return Pixel{0, 0, 0, 0};
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    if (image.channelMask == Image::kChannelMask_A) return Pixel{p[0], p[0], p[0], p[0]};
    // A picture without an alpha channel reads as opaque.
    Pixel v{p[0], p[1], p[2], image.channelMask == Image::kChannelMask_RGBA ? p[3] : 1.0f};
    // Premultiplied {0.1, 0.2, 0.3, 0.5} becomes {0.2, 0.4, 0.6, 0.5}. At an alpha of 0.0001 or
    // less the stored colour is returned undivided, which avoids a division by zero but means the
    // colour there isn't straight.
    if (image.alphaType == Image::ALPHA_PREMULT && v.a > 0.0001f) v = Pixel{v.r / v.a, v.g / v.a, v.b / v.a, v.a};
    return v;
}

// The largest alpha difference of any pixel in the frame. It goes through straightAt, so a
// one-channel matte can be held against the alpha of an RGBA picture.
double alphaDifference(Image const& a, Image const& b) {
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            worst = std::max(worst, double(std::fabs(straightAt(a, x, y).a - straightAt(b, x, y).a)));
    return worst;
}

// ---- declarations ----

test::RecordingInitContext declarations(Host const* host = nullptr) {
    boost::intrusive_ptr<Operator> const op(Operator::create("corvaleStudio"));
    test::RecordingInitContext ctx;
    // The host has to be set before init, because some definitions depend on what the host
    // supports. With the default null, the operator is declared as for no known host.
    ctx.hostPtr = host;
    // If the operator couldn't be created, the && stops before init and the check fails without
    // dereferencing null.
    EXPECT_TRUE(op && op->init(ctx));
    return ctx;
}

// A host that supports exactly one feature number, so a test can tell which feature changes a
// declaration.
struct FeatureHost : Host {
    std::int32_t feature;
    explicit FeatureHost(std::int32_t f) : feature(f) {}
    ID name() const override { return ID("test"); }
    std::uint32_t flags() const override { return 1; }
    bool supports(std::int32_t f) const override { return f == feature; }
    std::int32_t integerInfo() const override { return 0; }
};

TEST(CorvaleStudioDeclarations, PortsAndOutputs) {
    test::RecordingInitContext const ctx = declarations();
    std::vector<std::string> inputs, outputs;
    // Each input is folded into one string, so a single comparison checks order, channel mask and
    // optionality together: "background:15?" is an optional input with mask 15, "foreground:15" a
    // required one.
    for (auto const& i : ctx.inputs)
        inputs.push_back(i.id.str() + ":" + std::to_string(i.definition.channelMask) +
                         (i.definition.isOptional() ? "?" : ""));
    EXPECT_EQ(inputs,
              (std::vector<std::string>{"foreground:15", "background:15?", "holdoutMatte:1?", "garbageMatte:1?"}));
    for (auto const& o : ctx.outputs) {
        outputs.push_back(o.id.str());
        EXPECT_EQ(o.definition.channelMask, 15u) << o.id.str();
        // The composite must be the only optional output: the two sides are compared as booleans,
        // so an optional flag on another output fails as well.
        EXPECT_EQ(o.definition.isOptional(), o.id == "composite") << o.id.str();
    }
    // The order counts as well as the names, since the vectors are compared element by element.
    EXPECT_EQ(outputs, (std::vector<std::string>{"output",
                                                 "composite",
                                                 "matteStatus",
                                                 "finalMatte",
                                                 "primaryMatte",
                                                 "hybridMatte",
                                                 "holdoutMatte",
                                                 "garbageMatte",
                                                 "source",
                                                 "adjustedFg",
                                                 "processedFg",
                                                 "lightWrapEdgeOnly",
                                                 "lightWrapEdgeOnBlack",
                                                 "edgeColorOnly",
                                                 "edgeColorOnBlack",
                                                 "spillMapColorAndAlpha",
                                                 "spillMapAlpha",
                                                 "spillMapGrayscale",
                                                 "lightWrapSpillOnly",
                                                 "lightWrapSpillOnBlack"}));
    // Positions 1 and 15 are "composite" and "spillMapColorAndAlpha" in the list above, so an
    // output inserted before them shifts these indices.
    EXPECT_EQ(ctx.outputs[1].definition.label.str(), "Final Composite");
    EXPECT_EQ(ctx.outputs[15].definition.label.str(), "Spill Map Color + Alpha");
}

// No keyer view; the keyer's hybrid settings and backing colour once each, in "Advanced" with the
// studio's defaults; the other children's forwarded controls under their scopes.
TEST(CorvaleStudioDeclarations, WhatTheHostSeesOfTheChildren) {
    test::RecordingInitContext const ctx = declarations();
    // A multiset keeps repeats, so a control declared both by the studio and by a forwarded child
    // shows up as a count of 2 instead of vanishing.
    std::multiset<std::string> ids;
    for (auto const& p : ctx.parameters) ids.insert(p.id.str());
    // The studio sets the keyer's view itself from the requested output, so the host must not see
    // a second control for it.
    EXPECT_EQ(ids.count("corvale.viewMode"), 0u);
    for (char const* id :
         {"corvale.hybrid.enable", "corvale.hybrid.blur", "corvale.hybrid.erode", "corvale.backgroundColor"}) {
        // ASSERT, because the next line dereferences the parameter that was looked up.
        ASSERT_EQ(ids.count(id), 1u) << id;
        std::vector<ID> const& groups = ctx.parameter(ID(id))->groups;
        ASSERT_FALSE(groups.empty()) << id;
        // Only the first entry of the group list is checked.
        EXPECT_EQ(groups.front(), ID("advanced")) << id;
    }
    EXPECT_EQ(ctx.parameter(ID("corvale.hybrid.blur"))->definition.defaultValue.toFloat(), 20.0f);
    EXPECT_EQ(ctx.parameter(ID("corvale.hybrid.erode"))->definition.defaultValue.toFloat(), 50.0f);
    Pixel const bg = ctx.parameter(ID("corvale.backgroundColor"))->definition.defaultValue.toPixel();
    EXPECT_EQ(bg.r + bg.g + bg.b + bg.a, 0.0f);
    EXPECT_EQ(ctx.parameter(ID("corvale.spill.mode"))->definition.items.size(), 4u);  // the keyer's, under its scope

    // GarbageAndHoldoutMattes relies on these two modes: it sets neither, and expects the garbage
    // matte to be subtracted and the holdout to be screened.
    EXPECT_EQ(ctx.parameter(ID("garbage.mode"))->definition.defaultValue.toInt(), 1);
    EXPECT_EQ(ctx.parameter(ID("holdout.mode"))->definition.defaultValue.toInt(), 3);
    EXPECT_EQ(ctx.parameter(ID("garbage.amount"))->definition.defaultValue.toFloat(), 100.0f);

    // The master controls in the order in which both colour corrections must declare them. An
    // extra, missing or moved control fails the comparison.
    std::vector<std::string> const master = {"hue",         "saturation",  "brightness", "contrast",  "gamma",
                                             "temperature", "cyanMagenta", "redGain",    "greenGain", "blueGain"};
    for (std::string const scope : {"colorCorrect", "edgeColorCorrect"}) {
        std::vector<std::string> got;
        // The 8 is the length of ".master.". For "colorCorrect.master.hue" the scope has 12
        // characters, so the cut at 20 leaves "hue".
        for (auto const& p : ctx.parameters)
            if (p.id.hasBase(scope.c_str()) && p.id.str().find(".master.") != std::string::npos)
                got.push_back(p.id.str().substr(scope.size() + 8));
        EXPECT_EQ(got, master) << scope;
    }
    // The master controls are forwarded, but no group named after them may come along.
    for (auto const& g : ctx.groups) EXPECT_EQ(g.id.str().find("master"), std::string::npos) << g.id.str();
    // Collects what is forwarded from the colour link, in declaration order. Its enable is left
    // out here, and LimitsFlagsAndTheHostsView checks that one's flags.
    std::vector<std::string> link;
    for (auto const& p : ctx.parameters)
        if (p.id.hasBase("colorLink") && !(p.id == "colorLink.enable")) link.push_back(p.id.str());
    EXPECT_EQ(link, (std::vector<std::string>{"colorLink.sample.method", "colorLink.sample.type",
                                              "colorLink.sample.frame", "colorLink.sample.region",
                                              "colorLink.sample.point.center", "colorLink.sample.point.radius",
                                              "colorLink.sample.blur", "colorLink.opacity", "colorLink.applyMode"}));
}

TEST(CorvaleStudioDeclarations, LimitsFlagsAndTheHostsView) {
    test::RecordingInitContext const ctx = declarations();
    auto def = [&](char const* id) { return ctx.parameter(ID(id))->definition; };
    // The hard limits (the slider's range where none is set).
    auto top = [&](char const* id) {
        ParamDef const d = def(id);
        // An empty maximum means that no hard limit was declared, and the slider's end is used
        // instead.
        return (d.maximum.empty() ? d.sliderMax : d.maximum).toDouble();
    };
    auto bottom = [&](char const* id) {
        ParamDef const d = def(id);
        return (d.minimum.empty() ? d.sliderMin : d.minimum).toDouble();
    };
    // The mask keeps the two lowest flag bits, so other flags on this control can change without
    // failing the check.
    EXPECT_EQ(def("viewCurrentMatte").flags & 3u, 1u);
    for (char const* id : {"lightWrapEdge.width", "lightWrapSpill.width"}) {
        EXPECT_EQ(top(id), 1000.0) << id;
        // Checked on its own because top() reads the slider only when no maximum is set, so a hard
        // limit of 1000 would say nothing about the slider.
        EXPECT_EQ(def(id).sliderMax.toDouble(), 1000.0) << id;
        // A limit stored as a float isn't exactly 0.1: 0.1f reads back as about 0.1000000015,
        // which is within 1e-7 but not equal.
        EXPECT_NEAR(bottom(id), 0.1, 1e-7) << id;
    }
    EXPECT_EQ(top("edgeColorCorrect.width"), 100.0);
    EXPECT_EQ(top("matteAdjust.clipWhite"), 99.0);
    // The flags of the enables are compared whole, unlike those of "viewCurrentMatte", so one bit
    // more or less on any of them fails.
    for (char const* id : {"secondarySpill.enable", "matteAdjust.enable", "edgeCleaner.enable", "colorLink.enable",
                           "colorCorrect.enable", "lightWrapEdge.enable", "lightWrapSpill.enable",
                           "edgeColorCorrect.enable", "corvale.hybrid.enable"})
        EXPECT_EQ(def(id).flags, 5u) << id;
    // Inputs appear among the parameters too. The background keeps its port name there, while the
    // holdout port "holdoutMatte" is found under its group's scope as "holdout.holdoutMatte".
    EXPECT_EQ(def("background").type, ParamDef::kType_Input);
    EXPECT_EQ(def("background").flags, 0x15u);
    EXPECT_EQ(def("holdout.holdoutMatte").type, ParamDef::kType_Input);
    // The two low flag bits of "viewCurrentMatte" depend on the host: both are set when it
    // supports feature 2, and only the lowest when it supports just feature 1 or when there is no
    // host.
    FeatureHost const two(2), one(1);
    EXPECT_EQ(declarations(&two).parameter(ID("viewCurrentMatte"))->definition.flags & 3u, 3u);
    EXPECT_EQ(declarations(&one).parameter(ID("viewCurrentMatte"))->definition.flags & 3u, 1u);
}

// ---- UI ----

UiDefinition const* studioUi() {
    // The operator is released when this returns, yet callers go on using the definition. It must
    // therefore outlive the operator that handed it out.
    boost::intrusive_ptr<Operator> const op(Operator::create("corvaleStudio"));
    return op ? op->uiDef() : nullptr;
}

TEST(CorvaleStudioUi, ChangesReachTheChildrenUnderTheirScopes) {
    UiDefinition const* ui = studioUi();
    ASSERT_TRUE(ui);
    test::RecordingUiContext ctx;
    // Changing the output menu must trigger no update of any control.
    ui->changed(ID("outputMenu"), ctx);
    EXPECT_TRUE(ctx.transcript.empty());
    // The keyer's reaction to its replace mode, under the scope.
    ctx.values[ID("corvale.spill.mode")] = Value(std::uint32_t(1));
    ui->changed(ID("corvale.spill.mode"), ctx);
    // Looks for one entry among whatever else was recorded, so further reactions of the keyer
    // don't fail the test.
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "setEnabled corvale.spill.color 1"),
              ctx.transcript.end());
    // The colour link's: its sample type updates its sample frame.
    ctx.transcript.clear();
    ui->changed(ID("colorLink.sample.type"), ctx);
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update colorLink.sample.frame"),
              ctx.transcript.end());
    ctx.transcript.clear();
    // The bare scope name isn't a control, so updating it must neither fail nor touch anything.
    ui->update(ID("corvale"), ctx);
    EXPECT_TRUE(ctx.transcript.empty());
}

TEST(CorvaleStudioUi, EachEnableGreysItsGroupButItself) {
    UiDefinition const* ui = studioUi();
    ASSERT_TRUE(ui);
    for (std::string const group : {"colorCorrect", "lightWrapEdge", "edgeCleaner", "matteAdjust", "lightWrapSpill",
                                    "edgeColorCorrect", "secondarySpill"}) {
        // One member name serves for every group, because greying is expected to go by the scope
        // in the id. The UI context works on ids alone, so no such control needs to be looked up
        // here.
        ID const enable((group + ".enable").c_str()), member((group + ".width").c_str());
        for (bool on : {false, true}) {
            test::RecordingUiContext ctx;
            ctx.values[enable] = Value(on);
            ui->update(member, ctx);
            // at() throws when the id was never recorded, so the definition has to set the state
            // for both on and off and may not rely on a default.
            EXPECT_EQ(ctx.enabled.at(member), on) << group;
            ui->update(enable, ctx);
            // The enable may be left alone or set enabled, but never greyed. Otherwise a group
            // that was switched off could not be switched on again.
            EXPECT_FALSE(ctx.enabled.count(enable) && !ctx.enabled.at(enable)) << group;
            ctx.transcript.clear();
            ui->changed(enable, ctx);
            // A changed enable must ask for one update of the whole group and nothing else. The
            // wildcard then brings the members through update(), which sets their state.
            EXPECT_EQ(ctx.transcript, (std::vector<std::string>{"update " + group + ".*"})) << group;
        }
    }
}

// Concurrent first calls make one definition; its control is the keyer's overlay under "corvale".
TEST(CorvaleStudioUiFirstCall, ConcurrentCallsShareOneDefinition) {
    // One slot per thread, sized before the threads start. Each thread writes only its own slot,
    // so no lock is needed.
    std::vector<UiDefinition const*> got(8, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it, and the vector by
    // reference because it outlives the threads.
    for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&got, i] { got[i] = studioUi(); });
    // The joins make the threads' writes visible here, so the slots may be read only after this
    // line.
    for (std::thread& t : threads) t.join();
    for (UiDefinition const* ui : got) EXPECT_EQ(ui, got.front());
    ASSERT_TRUE(got.front());
    // The overlay comes back as an object the caller owns, so it's wrapped at once.
    std::unique_ptr<Overlay> const overlay(got.front()->overlay());
    auto const* controller = dynamic_cast<ControllerOverlay const*>(overlay.get());
    ASSERT_TRUE(controller);
    // The prefix is the keyer's scope: it ties the keyer's unscoped ids to the studio's "corvale."
    // controls.
    EXPECT_EQ(controller->prefix(), ID("corvale"));
    EXPECT_EQ(controller->overlays().size(), 1u);
}

// ---- the pipeline ----

// "source" is the straightened foreground and never runs the keyer, whatever is on.
TEST(CorvaleStudio, SourceNeverKeys) {
    ImagePtr const fg = test::picture(kFrame, 41), bg = test::picture(kFrame, 42);
    // The spy is created before the render and notes each run of the child with the listed values,
    // so the number of its calls tells whether the keyer ran.
    test::ChildSpy keyer("corvale", {"viewMode"});
    Values const everything = with(keyed(), {{"secondarySpill.enable", Value(true)},
                                             {"edgeCleaner.enable", Value(true)},
                                             {"lightWrapEdge.enable", Value(true)},
                                             {"colorCorrect.enable", Value(true)}});
    ImagePtr const got = studio("source", everything, fg, bg);
    ASSERT_TRUE(got);
    EXPECT_TRUE(keyer.calls().empty());
    auto const cpu = test::cpuEngine();
    EXPECT_LE(test::maxDifference(*got, *cpu->straighten(fg), kWhole), 1e-6);
    // The same values with another output do run the keyer. This shows that the empty list above
    // comes from the choice of output and not from a spy that sees nothing.
    studio("output", everything, fg, bg);
    EXPECT_EQ(keyer.calls().size(), 1u);
}

// The keyer's view follows the output; its hybrid settings and backing colour are the studio's.
TEST(CorvaleStudio, TheKeyerRunsInTheOutputsView) {
    ImagePtr const fg = test::picture(kFrame, 43), bg = test::picture(kFrame, 44);
    // The spy lists the ids as the keyer knows them, without a scope, while the values below are
    // set on the studio with "corvale." in front.
    test::ChildSpy keyer("corvale", {"viewMode", "hybrid.enable", "hybrid.blur", "hybrid.erode", "backgroundColor"});
    Values const v = with(keyed(), {{"corvale.hybrid.enable", Value(true)},
                                    {"corvale.hybrid.blur", Value(12.0f)},
                                    {"corvale.hybrid.erode", Value(30.0f)}});
    struct View {
        char const* output;
        // The view each output must ask of the keyer. "output" and "composite" share view 0, since
        // the composite is built on the finished key.
        std::int32_t view;
    } const views[] = {{"output", 0},      {"processedFg", 1},  {"adjustedFg", 2},
                       {"hybridMatte", 3}, {"primaryMatte", 4}, {"composite", 0}};
    for (View const& c : views) {
        // Calls accumulate in the spy, so without this the count of 1 would fail from the second
        // output on.
        keyer.clear();
        ASSERT_TRUE(studio(c.output, v, fg, bg));
        // Exactly one run for each render: the stages that need the key have to share it instead
        // of running the keyer again.
        ASSERT_EQ(keyer.calls().size(), 1u) << c.output;
        auto const& call = keyer.calls().front();
        EXPECT_EQ(call.at("viewMode").toInt(), c.view) << c.output;
        EXPECT_TRUE(call.at("hybrid.enable").toBool());
        EXPECT_EQ(call.at("hybrid.blur").toFloat(), 12.0f);
        EXPECT_EQ(call.at("hybrid.erode").toFloat(), 30.0f);
        // The green channel stands for the whole colour. It's nonzero in kBacking, while the
        // studio's default is zero, so a default passed by mistake is noticed.
        EXPECT_EQ(call.at("backgroundColor").toPixel().g, kBacking.g);
    }
}

// The secondary spill and the edge cleaner get the groups' values in their units.
TEST(CorvaleStudio, SpillAndCleanerGetTheGroupsValues) {
    ImagePtr const fg = test::picture(kFrame, 45);
    // "Their units" means that the numbers pass unscaled: a bias of 30 reaches the child as 30,
    // not as 0.3.
    test::ChildSpy spill("spillRemover", {"screenType", "bias", "amount", "biasFixedChannel", "backgroundColor"});
    test::ChildSpy cleaner("edgeCleaner", {"enableTemporal", "strength", "radius"});
    Values const v = with(keyed(), {{"secondarySpill.enable", Value(true)},
                                    {"secondarySpill.bias", Value(30.0f)},
                                    {"secondarySpill.amount", Value(70.0f)},
                                    {"edgeCleaner.enable", Value(true)},
                                    {"edgeCleaner.strength", Value(60.0f)},
                                    {"edgeCleaner.radius", Value(1.0f)}});
    // Both settings are run, so a child that always got the same flag would fail one of them.
    for (bool temporal : {false, true}) {
        spill.clear(), cleaner.clear();
        ASSERT_TRUE(studio("output", with(v, {{"edgeCleaner.temporalSmoothing", Value(temporal)}}), fg));
        ASSERT_EQ(spill.calls().size(), 1u);
        EXPECT_EQ(spill.calls()[0].at("screenType").toInt(), 3);  // "Auto": the screen of the backing colour
        EXPECT_EQ(spill.calls()[0].at("bias").toFloat(), 30.0f);
        EXPECT_EQ(spill.calls()[0].at("amount").toFloat(), 70.0f);
        EXPECT_EQ(spill.calls()[0].at("backgroundColor").toPixel().g, kBacking.g);
        // Asserted before the first call is indexed, because an empty list has no element 0.
        ASSERT_EQ(cleaner.calls().size(), 1u);
        EXPECT_EQ(cleaner.calls()[0].at("enableTemporal").toBool(), temporal);
        EXPECT_EQ(cleaner.calls()[0].at("strength").toFloat(), 60.0f);
    }
}

// A white garbage matte takes amount x 1 off the alpha ("Subtract"); a white holdout makes the key
// opaque ("Screen"). The mattes' own views are their chosen channel, empty without the input.
TEST(CorvaleStudio, GarbageAndHoldoutMattes) {
    ImagePtr const fg = test::picture(kFrame, 46);
    // The key without any matte, which the expected alphas below are computed from.
    ImagePtr const plain = studio("output", keyed(), fg);
    ASSERT_TRUE(plain);
    ImagePtr const white = flatMatte(1.0f);
    // An amount of 50 times a matte of 1 takes 0.5 off the alpha.
    ImagePtr const half =
        studio("output", with(keyed(), {{"garbage.amount", Value(50.0f)}}), fg, nullptr, {{"garbageMatte", white}});
    // Screening with 1 gives 1 - (1 - a) x (1 - 1) = 1 whatever the key's alpha a is.
    ImagePtr const opaque = studio("output", keyed(), fg, nullptr, {{"holdoutMatte", white}});
    ASSERT_TRUE(half && opaque);
    double worstHalf = 0, worstOpaque = 0;
    bool partial = false;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            // The flag needs just one alpha strictly between 0.55 and 0.95. A key of only 0 and 1
            // would pass the subtraction test without showing that partly transparent pixels are
            // lowered by the right amount.
            float const a = straightAt(*plain, x, y).a;
            partial = partial || (a > 0.55f && a < 0.95f);
            // The expected alpha stops at 0: 0.8 becomes 0.3, and 0.3 becomes 0 instead of -0.2.
            worstHalf = std::max(worstHalf, double(std::fabs(straightAt(*half, x, y).a - std::max(a - 0.5f, 0.0f))));
            worstOpaque = std::max(worstOpaque, double(std::fabs(straightAt(*opaque, x, y).a - 1.0f)));
        }
    EXPECT_TRUE(partial);  // the key has alphas the subtraction leaves above 0
    EXPECT_LT(worstHalf, 1e-5);
    EXPECT_LT(worstOpaque, 1e-6);

    // "Luminance" of a colour layer as the holdout's view; no garbage input: an empty view.
    ImagePtr const layer = test::picture(kFrame, 47);
    ImagePtr const view = studio("holdoutMatte", with(keyed(), {{"holdout.channel", Value(std::uint32_t(4))}}), fg,
                                 nullptr, {{"holdoutMatte", layer}});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->channelMask, Image::kChannelMask_A);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const* p = reinterpret_cast<float const*>(layer->pixel(x, y));
            // Worked from the layer's stored values, with no division by its alpha. A pure red of
            // 1 gives 0.299, and results outside 0 to 1 are clamped.
            float const l = std::clamp((0.299f * p[0] + 0.587f * p[1]) + 0.114f * p[2], 0.0f, 1.0f);
            ASSERT_NEAR(*reinterpret_cast<float const*>(view->pixel(x, y)), l, 1e-6) << x << "," << y;
        }
    test::Harness h("corvaleStudio");
    h.input("foreground", fg);
    test::Result const empty = h.eval(whole(), *test::cpuEngine(), "garbageMatte");
    // An empty view is a successful render with a null image, so a null picture alone must not be
    // taken for a failure.
    EXPECT_TRUE(empty.ok);
    EXPECT_FALSE(empty.image);
}

// "Mix with Original" 100 gives back the picture before the wrap; the wrap's own views are never
// mixed.
TEST(CorvaleStudio, MixWithOriginalRestoresThePictureBeforeTheWrap) {
    ImagePtr const fg = test::picture(kFrame, 48);
    // Wrap source 1 is the solid colour. It lets the wrap render although no background is
    // connected, where the default source would give an error picture.
    Values const wrap = with(keyed(), {{"lightWrapEdge.enable", Value(true)},
                                       {"lightWrapEdge.wrapSource", Value(std::uint32_t(1))},
                                       {"lightWrapEdge.width", Value(8.0f)},
                                       {"lightWrapEdge.wrapColor", Value(Pixel{1, 0.2f, 0.1f, 1})}});
    ImagePtr const before = studio("output", keyed(), fg);
    ImagePtr const wrapped = studio("output", wrap, fg);
    ImagePtr const restored = studio("output", with(wrap, {{"lightWrapEdge.mixWithOriginal", Value(100.0f)}}), fg);
    ASSERT_TRUE(before && wrapped && restored);
    // The wrap has to change the picture visibly. If it did nothing, the restored picture would
    // match by itself and the next check would prove nothing.
    EXPECT_GT(test::maxDifference(*wrapped, *before, kWhole), 0.05);
    EXPECT_LE(test::maxDifference(*restored, *before, kWhole), 2e-6);
    ImagePtr const onBlack = studio("lightWrapEdgeOnBlack", wrap, fg);
    ImagePtr const onBlackMixed =
        studio("lightWrapEdgeOnBlack", with(wrap, {{"lightWrapEdge.mixWithOriginal", Value(100.0f)}}), fg);
    ASSERT_TRUE(onBlack && onBlackMixed);
    // Exactly equal, not just close: the mix must not be applied to this view at all.
    EXPECT_EQ(test::maxDifference(*onBlackMixed, *onBlack, kWhole), 0.0);
    EXPECT_GT(test::maxDifference(*onBlack, *before, kWhole), 0.05);
}

// The two colour corrections read their own groups' values through one colour engine; the final
// matte is taken before the edge colour, which runs only for the views after it.
TEST(CorvaleStudio, ColourCorrectionsAndTheFinalMatte) {
    ImagePtr const fg = test::picture(kFrame, 49);
    // Both corrections run the same child, so one spy sees both and the order of its calls is
    // their order in the pipeline.
    test::ChildSpy engine("colorEngine", {"master.brightness"});
    // The two brightness values differ in size and sign, so swapped groups can't go unnoticed.
    Values const v = with(keyed(), {{"colorCorrect.enable", Value(true)},
                                    {"colorCorrect.master.brightness", Value(20.0f)},
                                    {"edgeColorCorrect.enable", Value(true)},
                                    {"edgeColorCorrect.master.brightness", Value(-40.0f)},
                                    {"edgeColorCorrect.width", Value(12.0f)}});
    ImagePtr const out = studio("output", v, fg);
    ASSERT_EQ(engine.calls().size(), 2u);
    EXPECT_EQ(engine.calls()[0].at("master.brightness").toFloat(), 20.0f);
    EXPECT_EQ(engine.calls()[1].at("master.brightness").toFloat(), -40.0f);
    engine.clear();
    ImagePtr const matte = studio("finalMatte", v, fg);
    ASSERT_EQ(engine.calls().size(), 1u);  // the colour correction, not the edge colour
    ASSERT_TRUE(out && matte);
    EXPECT_EQ(matte->channelMask, Image::kChannelMask_A);
    // The matte is taken before the edge colour and the output after it. Their alphas can agree
    // only if the edge colour leaves alpha alone.
    EXPECT_LE(alphaDifference(*matte, *out), 1e-6);
    // Overrides the enable by appending it a second time, so the remaining values stay identical
    // between the two renders.
    ImagePtr const uncorrected = studio("output", with(v, {{"edgeColorCorrect.enable", Value(false)}}), fg);
    ASSERT_TRUE(uncorrected);
    // Shows that the edge colour has a visible effect here, which the alpha comparison above can't
    // tell.
    EXPECT_GT(test::maxDifference(*out, *uncorrected, kWhole), 0.02);
}

// "composite": the final key over a background with alpha by "alphaComposite" Normal, over one
// without by "composite"; without a background, the final key.
TEST(CorvaleStudio, TheFinalComposite) {
    ImagePtr const fg = test::picture(kFrame, 50);
    ImagePtr const rgba = test::picture(kFrame, 51);
    ImagePtr const rgb = test::picture(kFrame, 52, Box(), Image::kChannelMask_RGB);
    auto const cpu = test::cpuEngine();
    for (ImagePtr const& bg : {rgba, rgb}) {
        // Compares pointers, not pixels: it tells which of the two pictures the loop has reached.
        bool const alpha = bg == rgba;
        ImagePtr const key = studio("output", keyed(), fg, bg);
        ImagePtr const got = studio("composite", keyed(), fg, bg);
        ASSERT_TRUE(key && got);
        // The expected picture is made by running the child by hand on the studio's own key, so
        // this checks the choice of child and its inputs and not the keying.
        test::Harness composite(alpha ? "alphaComposite" : "composite");
        if (alpha) composite.param("mode", Value(std::uint32_t(1)));
        // The studio gets the background as it is, while the child run by hand gets it
        // straightened, as the studio is expected to do itself.
        composite.input("foreground", key).input("background", cpu->straighten(bg));
        test::Result const want = composite.eval(whole(), *cpu);
        ASSERT_TRUE(want.ok && want.image);
        EXPECT_LE(test::maxDifference(*got, *want.image, kWhole), 1e-6) << (alpha ? "RGBA" : "RGB");
        // The background must show through somewhere. An output that merely returned the key would
        // differ from the wanted picture only as far as the key is transparent.
        EXPECT_GT(test::maxDifference(*got, *key, kWhole), 0.01);
    }
    ImagePtr const alone = studio("composite", keyed(), fg);
    ImagePtr const key = studio("output", keyed(), fg);
    ASSERT_TRUE(alone && key);
    // No background means no blend, so the two pictures must agree to the last bit.
    EXPECT_EQ(test::maxDifference(*alone, *key, kWhole), 0.0);
}

// "View Current Matte" shows the final matte for any output but a light wrap's own view.
TEST(CorvaleStudio, ViewCurrentMatte) {
    ImagePtr const fg = test::picture(kFrame, 53), bg = test::picture(kFrame, 54);
    Values const v = with(keyed(), {{"lightWrapEdge.enable", Value(true)}, {"lightWrapEdge.width", Value(6.0f)}});
    Values const viewing = with(v, {{"viewCurrentMatte", Value(true)}});
    // The reference matte and wrap are rendered without the switch, and with a background so that
    // the wrap doesn't turn into an error picture.
    ImagePtr const matte = studio("finalMatte", v, fg, bg);
    ImagePtr const wrap = studio("lightWrapEdgeOnly", v, fg, bg);
    ASSERT_TRUE(matte && wrap);
    // Includes "source" and a spill map, which aren't built on the final matte, so the switch has
    // to take over before the output is chosen.
    for (char const* output : {"composite", "output", "source", "spillMapAlpha"}) {
        ImagePtr const got = studio(output, viewing, fg, bg);
        ASSERT_TRUE(got) << output;
        EXPECT_EQ(test::maxDifference(*got, *matte, kWhole), 0.0) << output;
    }
    // This view keeps its own picture although the same switch is on.
    ImagePtr const stillWrap = studio("lightWrapEdgeOnly", viewing, fg, bg);
    ASSERT_TRUE(stillWrap);
    EXPECT_EQ(test::maxDifference(*stillWrap, *wrap, kWhole), 0.0);
}

// The spill maps: max |s - k| x k.a of the straightened foreground s and the key k (the keyer run
// by hand), as grey, as white with that alpha, as the key's colour with that alpha.
TEST(CorvaleStudio, SpillMapsFollowTheirFormula) {
    ImagePtr const fg = test::picture(kFrame, 55);
    auto const cpu = test::cpuEngine();
    ImagePtr const s = cpu->straighten(fg);
    test::Harness keyer("corvale");
    // The keyer run by hand gets the straightened foreground, and its ids have no scope. Given the
    // unstraightened one, its key could differ from the studio's.
    keyer.input("foreground", s)
        .param("corvaleData", dataValue(spheres(4000, 12000, 24000)))
        .param("backgroundColor", Value(kBacking));
    test::Result const k = keyer.eval(whole(), *cpu);
    ASSERT_TRUE(k.ok && k.image);
    ImagePtr const grey = studio("spillMapGrayscale", keyed(), fg);
    ImagePtr const white = studio("spillMapAlpha", keyed(), fg);
    ImagePtr const colour = studio("spillMapColorAndAlpha", keyed(), fg);
    ASSERT_TRUE(grey && white && colour);
    EXPECT_EQ(grey->channelMask, Image::kChannelMask_A);
    double peak = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const* a = reinterpret_cast<float const*>(s->pixel(x, y));
            float const* b = reinterpret_cast<float const*>(k.image->pixel(x, y));
            // With s = (0.2, 0.7, 0.3) and k = (0.2, 0.4, 0.3) at alpha 0.5, the largest channel
            // difference is 0.3 and the map's value is 0.3 x 0.5 = 0.15.
            double const want = std::max({std::fabs(double(a[0]) - b[0]), std::fabs(double(a[1]) - b[1]),
                                          std::fabs(double(a[2]) - b[2])}) *
                                b[3];
            peak = std::max(peak, want);
            ASSERT_NEAR(*reinterpret_cast<float const*>(grey->pixel(x, y)), want, 1e-6) << x << "," << y;
            Pixel const w = straightAt(*white, x, y), c = straightAt(*colour, x, y);
            ASSERT_NEAR(w.a, want, 1e-6);
            // Colour is compared only where the map is clearly above 0. Dividing a premultiplied
            // colour by a tiny alpha magnifies rounding errors, and at alpha 0 there is no colour
            // to recover.
            if (want > 1e-3) {
                ASSERT_NEAR(w.r, 1.0, 1e-5);
                ASSERT_NEAR(c.g, b[1], 1e-4);
            }
            ASSERT_NEAR(c.a, want, 1e-6);
        }
    // A key equal to the source would give a map of zeros that passes every check above, so the
    // picture must contain a real difference.
    EXPECT_GT(peak, 0.05);
}

// A stage that cannot show gives a picture saying what to do, fitted into the frame.
struct ErrorCase {
    char const* name;
    // The output to render. The same message must appear on colour and matte outputs alike.
    char const* output;
    // Added on top of keyed(), so an empty list means the plain key with every optional stage at
    // its default.
    Values values;
    // Whether a background is connected. The rows for wraps and edge colour that are off have one,
    // so the message can't be due to a missing background.
    bool background;
    // The file name under the Error image folder, without its extension.
    char const* picture;
};

ErrorCase const kErrors[] = {
    {"edgeWrapWithoutBackground",
     "output",
     {{"lightWrapEdge.enable", Value(true)}},
     false,
     "selectBackgroundLayerLightWrap"},
    {"edgeWrapWithoutBackgroundOnTheMatte",
     "finalMatte",
     {{"lightWrapEdge.enable", Value(true)}},
     false,
     "selectBackgroundLayerLightWrap"},
    {"spillWrapWithoutBackground",
     "composite",
     {{"lightWrapSpill.enable", Value(true)}},
     false,
     "selectBackgroundLayerLightWrapSpill"},
    {"softenedWithoutBackground",
     "primaryMatte",
     {{"corvale.spill.mode", Value(std::uint32_t(2))}},
     false,
     "selectBackgroundLayerLightWrapSpillReplaceMode"},
    {"edgeWrapOff", "lightWrapEdgeOnBlack", {}, true, "enableLightWrapEdge"},
    {"spillWrapOff", "lightWrapSpillOnly", {}, true, "enableLightWrapSpill"},
    {"edgeColorOff", "edgeColorOnly", {}, true, "enableEdgeColorCorrection"},
    {"hybridOff", "hybridMatte", {}, false, "enableHybridRendering"},
};

// The cases are registered while this variable is initialised, before main. The lambda then runs
// as the test body for each row.
int const errors = test::cases("CorvaleStudioErrorPictures", "ShowWhatToDo", kErrors, [](ErrorCase const& c) {
    ImagePtr const fg = test::picture(kFrame, 56), bg = test::picture(kFrame, 57);
    auto const cpu = test::cpuEngine();
    // Rebuilds the expected picture by hand from the same file: load it, make it ready for the
    // engine, mark its alpha as straight and scale it to the frame.
    ImagePtr const message = resources()->loadImage(
        resources()->buildPath(String((std::string("$(IMAGES)/Error/") + c.picture + ".png").c_str())), kFrame,
        Image::ChannelMask(0));
    // Stops at a missing file, so a wrong picture name in the table is reported by name and not as
    // a difference between pixels.
    ASSERT_TRUE(message) << c.picture;
    ImagePtr const ready = cpu->ready(message);
    // The pointer is const but the image isn't, so this relabels the picture in place. It has to
    // happen before the scale, which reads the picture with this alpha type.
    ready->alphaType = Image::alphaFor(ready->channelMask, Image::ALPHA_STRAIGHT);
    test::Harness scale("scale");
    scale.param("mode", Value(std::int32_t(1))).input("input", ready);
    ImagePtr const want = scale.eval(whole(), *cpu).image;
    ASSERT_TRUE(want);
    ImagePtr const got = studio(c.output, with(keyed(), c.values), fg, c.background ? bg : nullptr);
    ASSERT_TRUE(got);
    EXPECT_LE(test::maxDifference(*got, *want, kWhole), 1e-6);
    // "source" is never replaced.
    ImagePtr const source = studio("source", with(keyed(), c.values), fg, c.background ? bg : nullptr);
    // The same settings that replace the other output must leave this one as the straightened
    // foreground.
    ASSERT_TRUE(source);
    EXPECT_LE(test::maxDifference(*source, *cpu->straighten(fg), kWhole), 1e-6);
});

// Both wraps on "Solid Color" and another replace mode render without a background.
TEST(CorvaleStudio, SolidWrapsNeedNoBackground) {
    ImagePtr const fg = test::picture(kFrame, 58);
    // The background argument is left out. If either wrap still wanted one, an error picture would
    // come back and the alpha check at the end would fail.
    ImagePtr const got = studio("output",
                                with(keyed(), {{"lightWrapEdge.enable", Value(true)},
                                               {"lightWrapEdge.wrapSource", Value(std::uint32_t(1))},
                                               {"lightWrapSpill.enable", Value(true)},
                                               {"lightWrapSpill.wrapSource", Value(std::uint32_t(1))}}),
                                fg);
    ImagePtr const key = studio("output", keyed(), fg);
    ASSERT_TRUE(got && key);
    // The wraps must do something, since an unchanged key would pass the alpha check too.
    EXPECT_GT(test::maxDifference(*got, *key, kWhole), 0.01);
    EXPECT_LE(alphaDifference(*got, *key), 1e-6);  // the wraps keep the key's alpha
}

// ---- its own pictures ----

// The soft crop of (10.25, 10) to (20, 20): in row 15 alpha 0 at x 10, 0.75 of it at 11, all of it
// from 12 to 19, 0 at 20; nothing changes the colour.
TEST(CorvaleStudioPictures, CropFadesTheLastPixelInside) {
    ImagePtr const src = test::picture(Size{32, 24}, 59);
    auto const cpu = test::cpuEngine();
    ImagePtr const got =
        corvale_studio::cropOutside(*cpu, src, Point2D{10.25f, 10}, Point2D{20, 20}, Box(0, 0, 32, 24));
    ASSERT_TRUE(got);
    // Starts two pixels before the left edge and runs past the right one, so both sides and the
    // full part are covered. Row 15 lies 5 pixels inside the top and bottom edges, where the
    // vertical fade plays no part.
    for (int x = 8; x < 23; ++x) {
        float const* p = reinterpret_cast<float const*>(src->pixel(x, 15));
        float const* q = reinterpret_cast<float const*>(got->pixel(x, 15));
        // The weight follows the distance from the left edge, clamped to 0 and 1: 10 - 10.25 gives
        // 0, 11 - 10.25 gives 0.75 and 12 - 10.25 gives 1. On the right, 20 - 19 gives 1 and 20 -
        // 20 gives 0.
        float const t = x <= 10 || x >= 20 ? 0.0f : x == 11 ? 0.75f : 1.0f;
        EXPECT_FLOAT_EQ(q[3], p[3] * t) << x;
        EXPECT_EQ(q[0], p[0]) << x;
    }
}

// Black, white and grey for alpha 0, 1 and between; other values as they are.
TEST(CorvaleStudioPictures, MatteStatusShowsValuesOutsideTheRange) {
    // Paired by index with the wanted values. 0.999 sits just below 1 and must still be grey, and
    // -0.5 and 1.5 must come through without clamping.
    float const alphas[] = {-0.5f, 0.0f, 0.25f, 0.999f, 1.0f, 1.5f};
    float const want[] = {-0.5f, 0.0f, 0.5f, 0.5f, 1.0f, 1.5f};
    ImagePtr const src(new Image(Size{6, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA));
    src->alphaType = Image::ALPHA_STRAIGHT;
    for (int x = 0; x < 6; ++x) {
        float* p = reinterpret_cast<float*>(src->pixel(x, 0));
        // The colour is a constant that isn't among the wanted values, so colour leaking into the
        // status picture would show.
        p[0] = p[1] = p[2] = 0.3f, p[3] = alphas[x];
    }
    auto const cpu = test::cpuEngine();
    ImagePtr const got = corvale_studio::matteStatus(*cpu, src, Box(0, 0, 6, 1));
    ASSERT_TRUE(got);
    for (int x = 0; x < 6; ++x) {
        float const* p = reinterpret_cast<float const*>(got->pixel(x, 0));
        EXPECT_EQ(p[0], want[x]) << alphas[x];
        EXPECT_EQ(p[2], want[x]) << alphas[x];
        // The status picture is opaque even where the alpha it shows is 0.
        EXPECT_EQ(p[3], 1.0f) << alphas[x];
    }
}

// ---- conformance ----

std::vector<std::pair<std::string, Value>> key() {
    // The same values as keyed(), with std::string ids as the conformance cases need them. The two
    // lists have to be kept in step.
    return {{"corvale.corvaleData", dataValue(spheres(4000, 12000, 24000))},
            {"corvale.backgroundColor", Value(kBacking)}};
}
std::vector<std::pair<std::string, Value>> keyWith(std::vector<std::pair<std::string, Value>> const& more) {
    auto v = key();
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// table() copies this list during static initialisation, so it must stay defined above the tables.
// The four ports are connected in each case, including "defaults", and the mattes are one-channel
// pictures.
std::vector<test::ConformanceInput> const kInputs = {
    {"foreground"}, {"background"}, {"holdoutMatte", Image::kChannelMask_A}, {"garbageMatte", Image::kChannelMask_A}};

// Every stage that reads around a pixel, on at once.
std::vector<std::pair<std::string, Value>> const kReaching = keyWith({
    {"edgeCleaner.enable", Value(true)},
    {"edgeCleaner.radius", Value(1.5f)},
    {"matteAdjust.enable", Value(true)},
    {"matteAdjust.blur", Value(3.0)},
    {"matteAdjust.adjust", Value(1.0)},
    {"lightWrapEdge.enable", Value(true)},
    {"lightWrapEdge.width", Value(6.0f)},
    {"lightWrapEdge.softness", Value(8.0f)},
    {"lightWrapSpill.enable", Value(true)},
    {"lightWrapSpill.wrapSource", Value(std::uint32_t(1))},
    {"lightWrapSpill.width", Value(4.0f)},
    {"edgeColorCorrect.enable", Value(true)},
    {"edgeColorCorrect.width", Value(5.0f)},
    {"edgeColorCorrect.master.saturation", Value(-60.0f)},
});

test::Conformance table(std::string output, std::vector<test::ConformanceCase> cases, double tolerance = 2e-3) {
    // Filled by position, so the order must follow the fields of Conformance. A table can loosen
    // the first limit through its argument, while the second is the same for all of them.
    test::Conformance c{"corvaleStudio", std::move(cases), kInputs, tolerance, 1e-5};
    // The studio needs the resource manager here as well, for any case that ends in an error
    // picture.
    c.resources = resources();
    c.output = std::move(output);
    return c;
}

// The variable exists only so that the registration runs at static initialisation. The case names
// tell the renders of one table apart.
int const conformance = test::addConformance(table(
    "output",
    {{"defaults", {}},
     {"keyed", key()},
     {"stages", keyWith({{"secondarySpill.enable", Value(true)},
                         {"garbage.amount", Value(40.0f)},
                         {"holdout.amount", Value(30.0f)},
                         {"colorCorrect.enable", Value(true)},
                         {"colorCorrect.master.hue", Value(40.0f)}})},
     {"reaching", kReaching},
     {"cleanerOnAWideGrid", keyWith({{"edgeCleaner.enable", Value(true)}, {"edgeCleaner.radius", Value(100.0f)}})},
     {"colorLink", keyWith({{"colorLink.enable", Value(true)}, {"colorLink.sample.blur", Value(40.0f)}})}}));
// The same reaching values are run again through this and the following outputs, because each
// leaves the pipeline at another point and so asks for another area of its inputs.
int const composite = test::addConformance(table("composite", {{"compositeReaching", kReaching}}));
int const status = test::addConformance(table("matteStatus", {{"statusReaching", kReaching}}));
int const wraps = test::addConformance(table("lightWrapEdgeOnBlack", {{"edgeOnBlack", kReaching}}));
int const spillWrap = test::addConformance(table("lightWrapSpillOnly", {{"spillOnly", kReaching}}));
int const edgeColor = test::addConformance(table("edgeColorOnly", {{"edgeColorOnly", kReaching}}));
// The plain key is enough here: the map is computed from the source and the key alone, so the
// later stages have no part in it.
int const maps = test::addConformance(table("spillMapColorAndAlpha", {{"spillMap", key()}}));
int const primary = test::addConformance(table("primaryMatte", {{"primaryReaching", kReaching}}));
int const holdout = test::addConformance(
    table("holdoutMatte", {{"holdoutLuminance", keyWith({{"holdout.channel", Value(std::uint32_t(4))}})}}));
// The hybrid matte softens alike on both engines, so it is compared across them too.
int const hybrid =
    test::addConformance(table("hybridMatte", {{"hybrid", keyWith({{"corvale.hybrid.enable", Value(true)}})}}));

}  // namespace
}  // namespace fxx::corvaleStudio_test
