// "looks": its declarations (menus, host-dependent gel group), the whole chain against its
// children run one after the other by hand with the flash written out in double precision, the
// flash's documented values, what the black-and-white child is handed, the gradient and diffusion
// mattes, no input, the UI rules (presets, grain switches, routing to the children), and the
// conformance table (tiles equal the whole frame with every stage that reads around a pixel on).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "framework/OperatorManager.h"
#include "framework/UiDefinition.h"
#include "imaging/Gels.h"
#include "tests/support/Cases.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/Overlay.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx::looks_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Shared by the effect and by the children run by hand, so that both sides evaluate the same
// request and their images can be compared pixel by pixel.
Size const kFrame{48, 32};

// Reads four floats at once, so it fits float RGBA images only, at coordinates inside their box.
Pixel at(Image const& image, int x, int y) { return *reinterpret_cast<Pixel const*>(image.pixel(x, y)); }

// A host that answers with a chosen name and otherwise offers nothing, so any difference between
// two runs of init comes from the name alone. The init context holds a plain pointer to it, so the
// host has to outlive the context.
struct NamedHost : Host {
    explicit NamedHost(char const* n) : id(n) {}
    ID name() const override { return id; }
    std::uint32_t flags() const override { return 0; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }
    ID id;
};

// ---- declarations ----

TEST(Looks, DeclaresItsGroupsMenusAndOutputs) {
    boost::intrusive_ptr<Operator> const op(Operator::create("looks"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> outputs;
    for (auto const& o : ctx.outputs) outputs.push_back(o.id.str());
    EXPECT_EQ(outputs, (std::vector<std::string>{"output", "diffusionMatte", "grad"}));
    std::vector<std::string> groups;
    // Joins identifier and label, so that one comparison fixes the order, the identifiers and the
    // labels of the groups.
    for (auto const& g : ctx.groups) groups.push_back(g.id.str() + " " + g.label.c_str());
    EXPECT_EQ(groups, (std::vector<std::string>{"cc Color Correct", "diffusion Diffusion", "colorGrad Color Gradient", "gel Gels",
                                                 "lab Lab", "grain Grain", "pcc Post Color Correct"}));
    // 70 parameters and 7 groups (a start and an end each): the 84 entries of the effect's identifier history.
    EXPECT_EQ(ctx.parameters.size(), 70u);
    // Looks up a declaration by its identifier. A missing one is recorded as a failure and
    // replaced by an empty definition, so the remaining checks still run. That definition is
    // static because the lambda returns a reference, which has to stay valid after the call.
    auto def = [&](char const* id) -> ParamDef const& {
        auto const* p = ctx.parameter(ID(id));
        EXPECT_TRUE(p) << id;
        static ParamDef const none;
        return p ? p->definition : none;
    };
    // The order matters beyond the display: the item number minus one is the filter handed to the
    // black-and-white child, so "Red", item 2, becomes filter 1.
    EXPECT_EQ(def("cc.bw").items, (StringList{String("Off"), String("Normal"), String("Red"), String("Green"), String("Blue"),
                                              String("Yellow"), String("Orange")}));
    ParamDef const& grad = def("colorGrad.preset");
    // One leading item that is no gel, then 72 gels. The gel menu below is built alike, with 193
    // gels after its first item.
    ASSERT_EQ(grad.items.size(), 73u);
    EXPECT_EQ(grad.items[1], String("Cranberry 1"));
    ParamDef const& gel = def("gel.preset");
    ASSERT_EQ(gel.items.size(), 194u);
    EXPECT_EQ(gel.items[1], String("L003 Lavender Tint"));
    EXPECT_EQ(gel.flags & ParamDef::kFlag_Hidden, 0u);
    for (char const* id : {"colorGrad.preset", "gel.preset", "grain.enable"}) EXPECT_NE(def(id).flags & ParamDef::kFlag_ReportChanges, 0u) << id;
    // byHand falls back to this same number when a case leaves the blend unset. If the default
    // changes, the fallback there has to follow, and the same holds for "cp.mode" below.
    EXPECT_EQ(def("diffusion.blend").defaultValue.toInt(), 1) << "Screen";
    EXPECT_EQ(def("colorGrad.opacity").defaultValue.toDouble(), 0.0);
    // On by default and hidden from the user, which is why byHand passes the child a fixed true.
    EXPECT_TRUE(def("colorGrad.grad.enable").defaultValue.toBool());
    EXPECT_NE(def("colorGrad.grad.enable").flags & ParamDef::kFlag_Hidden, 0u);
    EXPECT_EQ(def("colorGrad.grad.nd").label, String("ND"));
    EXPECT_EQ(def("gel.opacity").defaultValue.toDouble(), 0.0);
    EXPECT_EQ(def("gel.highlights").defaultValue.toDouble(), 0.0);
    EXPECT_EQ(def("bleach.amount").defaultValue.toDouble(), 0.0);
    EXPECT_EQ(def("bleach.amount").label, String("Bleach Amount"));
    EXPECT_EQ(def("bleach.contrast").label, String("Bleach Contrast"));
    // Asks the context directly, because def() would count the missing parameter as a failure.
    EXPECT_FALSE(ctx.parameter(ID("bleach.temperature")));
    EXPECT_EQ(def("cp.mode").defaultValue.toInt(), 1) << "Slide to Print";
    EXPECT_EQ(def("flash.blend").items, (StringList{String("Normal"), String("Add"), String("Screen")}));
    EXPECT_EQ(def("overexpose.blur").label, String("Overexpose Blur"));
    for (char const* id : {"cc.hue", "cc.blue", "pcc.hue", "pcc.blue", "grain.mono", "grain.seed", "colorGrad.grad.ll", "diffusion.range"})
        EXPECT_TRUE(ctx.parameter(ID(id))) << id;
    // Compared as one whole number, so a flag gained or lost by accident fails here.
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("looks")), 0x2000013u);
}

// In the host "ostrel" the gel group is the tint and its preset menu is hidden.
TEST(Looks, TheOstrelHostShowsTint) {
    for (auto [name, label, hidden] : {std::tuple{"ostrel", "Tint", true}, std::tuple{"fxplug", "Gels", false}}) {
        NamedHost const host(name);
        test::RecordingInitContext ctx;
        // Has to be set before init runs, since the group's label and the menu's hidden flag are
        // decided there.
        ctx.hostPtr = &host;
        boost::intrusive_ptr<Operator> const op(Operator::create("looks"));
        ASSERT_TRUE(op && op->init(ctx)) << name;
        auto const g = std::find_if(ctx.groups.begin(), ctx.groups.end(), [](auto const& x) { return x.id == ID("gel"); });
        // Ends the test before the next line reads through an end iterator.
        ASSERT_NE(g, ctx.groups.end()) << name;
        EXPECT_EQ(g->label, String(label)) << name;
        EXPECT_EQ((ctx.parameter(ID("gel.preset"))->definition.flags & ParamDef::kFlag_Hidden) != 0, hidden) << name;
        // The count is the same in both hosts: the preset menu is hidden, not left out, so the set
        // of parameters does not depend on the host.
        EXPECT_EQ(ctx.parameters.size(), 70u) << name;
    }
}

// ---- the chain ----

using Settings = std::vector<std::pair<std::string, Value>>;

// The flash written out: f = colour x amount on all four channels over p.
Pixel flashed(Pixel const& p, int mode, Pixel const& color, double amount) {
    // The amount scales the flash's alpha as well as its colour, so a weaker flash also covers
    // less of the picture. The mode is the menu's item number: 0 "Normal", 1 "Add", 2 "Screen".
    double const a = amount / 100;
    double const f[4] = {color.r * a, color.g * a, color.b * a, color.a * a};
    double const s[3] = {p.r, p.g, p.b};
    double o[3];
    for (int i = 0; i < 3; ++i) {
        // The flash laid over the picture. With the input at 0.5, colour 0.2, alpha 0.5 and amount
        // 60, the flash is 0.12 with alpha 0.3, so the result is 0.5 x 0.7 + 0.12 = 0.47.
        if (mode == 0) o[i] = s[i] * (1 - f[3]) + f[i];
        if (mode == 1) o[i] = s[i] + f[i];
        // The maximum matters above 1, where the plain screen formula darkens: an input of 1.8 and
        // a flash of 0.5 give 0.5 + 1.8 - 0.9 = 1.4, so 1.8 is kept.
        if (mode == 2) o[i] = std::max(std::max(f[i], s[i]), f[i] + s[i] - f[i] * s[i]);
    }
    // The flash changes colour only; the picture's alpha is passed on.
    return Pixel{float(o[0]), float(o[1]), float(o[2]), p.a};
}

// One child by hand on a picture, its parameters those of the effect under `scope` plus `extra`.
ImagePtr child(char const* id, char const* scope, Settings const& s, Settings const& extra, ImagePtr const& input,
               Engine& engine, char const* output = "output") {
    Harness h(id);
    h.input("input", input);
    // The dot keeps the match to whole group names. Under "colorGrad", the setting
    // "colorGrad.grad.nd" reaches the child as "grad.nd".
    std::string const prefix = std::string(scope) + ".";
    // Takes the settings whose names begin with the prefix; "pcc.contrast" does not begin with
    // "cc.", so the two colour corrections stay apart. An empty scope takes none of them. "cc.bw"
    // and "grain.enable" are left out because they decide whether a stage runs and are not handed
    // to its child.
    for (auto const& [name, value] : s)
        if (*scope && name.rfind(prefix, 0) == 0 && name != "cc.bw" && name != "grain.enable") h.param(name.substr(prefix.size()).c_str(), value);
    // Set after the scoped settings, so a value given here replaces one of the same name.
    for (auto const& [name, value] : extra) h.param(name.c_str(), value);
    test::Result const r = h.eval(Request::whole(kFrame), engine, output);
    // An EXPECT, since a fatal assertion cannot be used in a function that returns a value. After
    // a failure the returned image may be null.
    EXPECT_TRUE(r.ok && r.image) << id;
    return r.image;
}

// Returns the first setting of that name, or the fallback. The fallback has to equal the default
// declared by the effect, or the chain by hand would run with another value than the effect does.
Value find(Settings const& s, char const* id, Value fallback) {
    for (auto const& [name, value] : s)
        if (name == id) return value;
    return fallback;
}

// The whole chain by hand: every stage a child of its own, the flash written out.
ImagePtr byHand(Settings const& s, ImagePtr const& input, Engine& engine) {
    // Holds the picture as it stands after the latest stage; each step reads it and puts a new
    // image in its place. The order of the steps is part of what is tested, as the stages do not
    // commute in general.
    ImagePtr p = input;
    std::int32_t const bw = find(s, "cc.bw", Value(std::int32_t(0))).toInt();
    // "Off" skips the stage altogether. Otherwise the menu number is lowered by one, so item 5,
    // "Yellow", becomes filter 4.
    if (bw != 0) p = child("blackAndWhite", "", s, {{"filter", Value(bw - 1)}}, p, engine);
    p = child("colorCorrect", "cc", s, {}, p, engine);
    // The blend is passed even when the case does not set it, so the child's own default has no
    // say. The opacities and amounts of the following stages are passed for the same reason.
    p = child("diffusion", "diffusion", s, {{"blend", find(s, "diffusion.blend", Value(std::uint32_t(1)))}}, p, engine);
    p = child("colorGrad", "colorGrad", s,
              {{"grad.enable", Value(true)}, {"opacity", find(s, "colorGrad.opacity", Value(0.0))}}, p, engine);
    p = child("gel", "gel", s,
              {{"opacity", find(s, "gel.opacity", Value(0.0))}, {"highlights", find(s, "gel.highlights", Value(0.0))}}, p, engine);
    p = child("bleachBypass", "bleach", s, {{"amount", find(s, "bleach.amount", Value(0.0))}}, p, engine);
    // With an empty scope, only these two values reach the child. A case that sets another "cp."
    // parameter needs it added here, or the two sides would differ.
    p = child("crossProcessing", "", s,
              {{"mode", find(s, "cp.mode", Value(std::uint32_t(1)))}, {"amount", find(s, "cp.amount", Value(0.0))}}, p, engine);
    double const amount = find(s, "flash.amount", Value(0.0)).toDouble();
    // At amount 0 the flash is left out and the picture goes on as the same object.
    if (amount != 0) {
        // Takes size, alpha type and box from the picture, so the flash neither grows the picture
        // nor changes how its colours are read. A new image is needed because the current one may
        // belong to an earlier stage.
        ImagePtr const out = engine.create(
            Image::Descriptor{p->size, Image::kFormat_Float, Image::kChannelMask_RGBA, p->alphaType, p->dod}, Image::kType_Engine);
        // The fallbacks, "Normal" and opaque white, stand for the effect's defaults when a case
        // sets only the amount.
        int const mode = find(s, "flash.blend", Value(std::int32_t(0))).toInt();
        Pixel const color = find(s, "flash.color", Value(Pixel{1, 1, 1, 1})).toPixel();
        for (int y = p->dod.y0; y < p->dod.y1; ++y)
            for (int x = p->dod.x0; x < p->dod.x1; ++x)
                *reinterpret_cast<Pixel*>(out->pixel(x, y)) = flashed(at(*p, x, y), mode, color, amount);
        p = out;
    }
    p = child("overexpose", "overexpose", s, {}, p, engine);
    // The switch decides here whether the stage exists at all; child() does not pass it on.
    if (find(s, "grain.enable", Value(false)).toBool()) p = child("grain", "grain", s, {}, p, engine);
    // The same child as near the start, now fed from the "pcc" settings, so the last correction
    // also acts on the flash and the grain.
    return child("colorCorrect", "pcc", s, {}, p, engine);
}

// Runs the effect itself. A null input is left unconnected, which lets the tests ask what the
// effect does without a picture.
test::Result looks(Settings const& s, ImagePtr const& input, Engine& engine, char const* output = "output",
                   Request const& r = Request::whole(kFrame)) {
    Harness h("looks");
    if (input) h.input("input", input);
    for (auto const& [name, value] : s) h.param(name.c_str(), value);
    return h.eval(r, engine, output);
}

// Settings missing from a case stay at the effect's defaults on one side and at the fallbacks of
// byHand on the other.
struct ChainCase {
    char const* name;
    Settings settings;
};

// Between them the cases use the three flash blends and leave the flash off once. "everyStage"
// also turns on the optional stages, black-and-white and grain, so an exchange of neighbouring
// stages has a chance to show.
ChainCase const kChainCases[] = {
    {"defaults", {}},
    {"everyStage",
     {{"cc.bw", Value(std::int32_t(5))},
      {"cc.saturation", Value(30.0)},
      {"cc.brightness", Value(-10.0)},
      {"diffusion.amount", Value(60.0)},
      {"diffusion.blur", Value(Point2D{12, 12})},
      {"colorGrad.opacity", Value(70.0)},
      {"colorGrad.grad.nd", Value(20.0)},
      {"gel.opacity", Value(40.0)},
      {"gel.color", Value(Pixel{0.3f, 0.6f, 0.9f, 1})},
      {"bleach.amount", Value(80.0)},
      {"bleach.contrast", Value(25.0)},
      {"cp.amount", Value(45.0)},
      {"cp.mode", Value(std::int32_t(0))},
      {"flash.amount", Value(35.0)},
      {"flash.blend", Value(std::int32_t(2))},
      {"flash.color", Value(Pixel{0.9f, 0.5f, 0.2f, 0.8f})},
      {"overexpose.amount", Value(30.0)},
      {"overexpose.blur", Value(20.0)},
      {"grain.enable", Value(true)},
      {"grain.amount", Value(150.0)},
      {"pcc.contrast", Value(15.0)},
      {"pcc.hue", Value(40.0)}}},
    {"normalFlashAndBlackAndWhite",
     {{"cc.bw", Value(std::int32_t(1))}, {"flash.amount", Value(60.0)}, {"flash.color", Value(Pixel{0.2f, 0.9f, 0.4f, 0.5f})},
      {"bleach.amount", Value(100.0)}, {"bleach.saturation", Value(-60.0)}}},
    {"addFlashAndDiffusionAdd",
     {{"diffusion.blend", Value(std::int32_t(0))}, {"diffusion.amount", Value(80.0)}, {"flash.amount", Value(20.0)},
      {"flash.blend", Value(std::int32_t(1))}, {"gel.opacity", Value(100.0)}, {"gel.highlights", Value(30.0)}}},
};

// Registers the cases during start-up through its initialiser. The table holds strings and vectors
// built at run time, so it has to be defined above this line in the same file to be ready when it
// is read.
int const chain = test::cases("LooksChain", "EqualsItsChildrenByHand", kChainCases, [](ChainCase const& c) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 17);
    test::Result const got = looks(c.settings, input, *cpu);
    ASSERT_TRUE(got.ok && got.image);
    ImagePtr const want = byHand(c.settings, input, *cpu);
    ASSERT_TRUE(want);
    // The boxes are compared as well as the pixels, so an effect that covers more or less of the
    // frame than its children fails.
    EXPECT_EQ(got.image->dod, want->dod);
    EXPECT_LT(test::maxDifference(*got.image, *want, Box(0, 0, kFrame.width, kFrame.height)), 1e-5);
});

// The flash at 100 % "Normal" in white turns every pixel's colour to 1 and keeps its alpha; 50 %
// "Add" in red adds 0.5 to red only; a colour of alpha 0 in "Normal" adds without darkening.
TEST(Looks, FlashValues) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 23);
    // With straight colours the flash's share is added as it is, so the differences below are the
    // same at any alpha.
    input->alphaType = Image::ALPHA_STRAIGHT;
    // The comparisons are made against the effect at its defaults, not against the input, so
    // whatever the other stages do cancels out.
    test::Result const plain = looks({}, input, *cpu);
    test::Result const white = looks({{"flash.amount", Value(100.0)}}, input, *cpu);
    // Half of red 1 is 0.5, added to red; green and blue get 0. The flash's alpha has no part in
    // "Add".
    test::Result const red = looks({{"flash.amount", Value(50.0)}, {"flash.blend", Value(std::int32_t(1))},
                                    {"flash.color", Value(Pixel{1, 0, 0, 1})}},
                                   input, *cpu);
    // Alpha 0 makes the covering factor 1 - 0 = 1, so "Normal" keeps the whole picture and adds
    // 0.25 to red and 0.5 to green.
    test::Result const clear = looks({{"flash.amount", Value(100.0)}, {"flash.color", Value(Pixel{0.25f, 0.5f, 0, 0})}}, input, *cpu);
    ASSERT_TRUE(plain.image && white.image && red.image && clear.image);
    // A sample of the frame: 11 rows by 10 columns, 110 pixels.
    for (int y = 0; y < kFrame.height; y += 3)
        for (int x = 0; x < kFrame.width; x += 5) {
            Pixel const p = at(*plain.image, x, y), w = at(*white.image, x, y), r = at(*red.image, x, y), k = at(*clear.image, x, y);
            ASSERT_NEAR(w.r, 1.0, 1e-6);
            ASSERT_NEAR(w.g, 1.0, 1e-6);
            ASSERT_NEAR(w.b, 1.0, 1e-6);
            // Exact, unlike the colours, because the flash must not compute anything with the
            // alpha.
            ASSERT_EQ(w.a, p.a);
            ASSERT_NEAR(r.r - p.r, 0.5, 1e-6);
            ASSERT_NEAR(r.g, p.g, 1e-6);
            ASSERT_NEAR(r.b, p.b, 1e-6);
            ASSERT_NEAR(k.r - p.r, 0.25, 1e-6);
            ASSERT_NEAR(k.g - p.g, 0.5, 1e-6);
            ASSERT_NEAR(k.b, p.b, 1e-6);
        }
}

// The flash works within the picture: a picture that covers part of the frame and reaches past its
// top gives the request within it, each pixel the picture's own plus the colour (the other stages
// at their defaults leave straight colour as it is), on both sides of the frame's edge.
TEST(Looks, FlashWithinThePicture) {
    auto const cpu = test::cpuEngine();
    // Leaves three columns free at each side and two rows at the bottom, and has two rows beyond
    // the top. A flash that filled the request instead of the picture would show up in those gaps.
    ImagePtr const input = test::picture(kFrame, 29, Box(3, -2, 45, 30));
    input->alphaType = Image::ALPHA_STRAIGHT;
    Pixel const color{0.2f, 0.4f, 0.6f, 1};
    // The first tile crosses the picture's left edge and the second its right and bottom edges, so
    // clipping is tried for partial requests as well as for the whole frame.
    for (Request const& r : {Request::whole(kFrame), Request::tile(kFrame, Box(0, 0, 20, 12)), Request::tile(kFrame, Box(30, 20, 48, 32))}) {
        test::Result const got =
            looks({{"flash.amount", Value(50.0)}, {"flash.blend", Value(std::int32_t(1))}, {"flash.color", Value(color)}}, input, *cpu,
                  "output", r);
        ASSERT_TRUE(got.ok && got.image);
        // For the tile (0, 0, 20, 12) this is (3, 0, 20, 12), and for (30, 20, 48, 32) it is (30,
        // 20, 45, 30).
        Box const want = r.roi.intersect(input->dod);
        EXPECT_EQ(got.image->dod, want);
        double worst = 0;
        for (int y = want.y0; y < want.y1; ++y)
            for (int x = want.x0; x < want.x1; ++x) {
                Pixel const s = at(*input, x, y), o = at(*got.image, x, y);
                // Half of the colour 0.2, 0.4, 0.6 is 0.1, 0.2, 0.3. The largest error over
                // colours and alpha is kept, so one check after the loops covers the whole box.
                worst = std::max({worst, std::fabs(double(o.r) - (s.r + 0.1)), std::fabs(double(o.g) - (s.g + 0.2)),
                                  std::fabs(double(o.b) - (s.b + 0.3)), std::fabs(double(o.a) - s.a)});
            }
        EXPECT_LT(worst, 1e-6);
    }
}

// "cc.bw" hands the black-and-white child its filter minus one ("Normal" 0, "Orange" 5); "Off"
// does not run it.
TEST(Looks, BlackAndWhiteFilter) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3);
    // Pairs of menu item and expected filter; -1 marks the item at which the child must not run.
    for (auto [item, filter] : {std::pair{0, -1}, std::pair{1, 0}, std::pair{3, 2}, std::pair{6, 5}}) {
        // Made inside the loop and before the effect runs, so its list holds the calls of this
        // item alone.
        test::ChildSpy spy("blackAndWhite", {"filter"});
        ASSERT_TRUE(looks({{"cc.bw", Value(std::int32_t(item))}}, input, *cpu).ok);
        auto const calls = spy.calls();
        if (filter < 0) {
            EXPECT_TRUE(calls.empty()) << item;
        } else {
            // Exactly one call is expected, and the ASSERT also guards front() below against an
            // empty list.
            ASSERT_EQ(calls.size(), 1u) << item;
            EXPECT_EQ(calls.front().at("filter").toInt(), filter) << item;
        }
    }
}

// "grad" is the graduated filter's gradient alone, without an input and without another stage;
// "diffusionMatte" is the diffusion's selection of the picture after the colour correction.
TEST(Looks, GradientAndDiffusionMattes) {
    auto const cpu = test::cpuEngine();
    Settings const s{{"colorGrad.grad.type", Value(std::int32_t(2))}, {"colorGrad.grad.size", Value(60.0)},
                     {"cc.saturation", Value(50.0)}, {"diffusion.pos", Value(70.0)}, {"diffusion.range", Value(40.0)},
                     {"diffusion.amount", Value(20.0)}};
    {
        // The saturation is set to 50, so the colour correction would have work to do if the
        // gradient asked for the picture. An empty list of calls shows that it does not. The inner
        // braces end the spy before the matte below runs that child.
        test::ChildSpy cc("colorCorrect", {"saturation"});
        test::Result const grad = looks(s, nullptr, *cpu, "grad");
        ASSERT_TRUE(grad.ok && grad.image);
        EXPECT_TRUE(cc.calls().empty());
        Harness colorGrad("colorGrad");
        // The gradient is switched on by hand here, as the effect's own switch is on by default.
        colorGrad.param("grad.enable", Value(true)).param("grad.type", Value(std::int32_t(2))).param("grad.size", Value(60.0));
        test::Result const want = colorGrad.eval(Request::whole(kFrame), *cpu, "grad");
        ASSERT_TRUE(want.image);
        // No tolerance: the effect has to hand on the child's gradient, not compute its own.
        EXPECT_EQ(test::maxDifference(*grad.image, *want.image, Box(0, 0, kFrame.width, kFrame.height)), 0.0);
    }
    ImagePtr const input = test::picture(kFrame, 8);
    test::Result const matte = looks(s, input, *cpu, "diffusionMatte");
    ASSERT_TRUE(matte.ok && matte.image);
    // The correction comes first because the selection depends on the picture's values. Selecting
    // from the raw input would give a different matte at saturation 50.
    ImagePtr const corrected = child("colorCorrect", "cc", s, {}, input, *cpu);
    ImagePtr const want = child("diffusion", "diffusion", s, {{"blend", Value(std::uint32_t(1))}}, corrected, *cpu, "matte");
    EXPECT_LT(test::maxDifference(*matte.image, *want, Box(0, 0, kFrame.width, kFrame.height)), 1e-6);
}

// The flash brings a colour of its own, yet it must not make a picture out of nothing, so it is
// tried too. The "grad" output is the exception and works without an input, as tested above.
TEST(Looks, NoInputGivesNoOutput) {
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(looks({}, nullptr, *cpu).ok);
    EXPECT_FALSE(looks({{"flash.amount", Value(50.0)}}, nullptr, *cpu).ok);
    EXPECT_FALSE(looks({}, nullptr, *cpu, "diffusionMatte").ok);
}

// ---- the UI ----

TEST(Looks, PresetsSetTheirColours) {
    boost::intrusive_ptr<Operator> const op(Operator::create("looks"));
    ASSERT_TRUE(op && op->uiDef());
    Pixel const mine{0.3f, 0.2f, 0.1f, 0.5f};
    // Puts the item and a known colour in a fresh context, reports the preset as changed and
    // returns the colour that results. Alpha 0.5 helps to tell an untouched colour from a gel's.
    auto chosen = [&](char const* preset, char const* color, Value const& item) {
        test::RecordingUiContext ctx;
        ctx.values[ID(preset)] = item;
        ctx.values[ID(color)] = Value(mine);
        op->uiDef()->changed(ID(preset), ctx);
        return ctx.values[ID(color)].toPixel();
    };
    EXPECT_EQ(chosen("colorGrad.preset", "colorGrad.color", Value(std::int32_t(1))), kBuiltinGels.gels[0].color);
    EXPECT_EQ(kBuiltinGels.gels[0].name, String("Cranberry 1"));
    // The last item of this menu: 72 stands for gel index 71, as item 0 is no gel. Together with
    // item 1 it tests both ends of the table.
    EXPECT_EQ(chosen("colorGrad.preset", "colorGrad.color", Value(std::int32_t(72))), kBuiltinGels.gels[71].color);
    EXPECT_EQ(chosen("gel.preset", "gel.color", Value(std::int32_t(1))), kLightGels.gels[0].color);
    EXPECT_EQ(kLightGels.gels[0].name, String("L003 Lavender Tint"));
    EXPECT_EQ(chosen("gel.preset", "gel.color", Value(std::int32_t(193))), kLightGels.gels[192].color);
    for (Value const& v : {Value(std::int32_t(0)), Value(std::int32_t(-1)), Value(String("No Such"))}) {
        EXPECT_EQ(chosen("colorGrad.preset", "colorGrad.color", v), mine);
        EXPECT_EQ(chosen("gel.preset", "gel.color", v), mine);
    }
    // One past the last item. The two menus differ in length, so these stand outside the loop: 73
    // would still be a valid item of the longer one.
    EXPECT_EQ(chosen("colorGrad.preset", "colorGrad.color", Value(std::int32_t(73))), mine);
    EXPECT_EQ(chosen("gel.preset", "gel.color", Value(std::int32_t(194))), mine);
}

// With the grain on, mono disables the green and blue amounts only; with it off every grain
// parameter but the switch is disabled. The switches ask for the group's update.
TEST(Looks, GrainSwitches) {
    boost::intrusive_ptr<Operator> const op(Operator::create("looks"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const& ui = *op->uiDef();
    // Both switches change which other grain controls are usable, so changing either has to ask
    // for a refresh of the whole group.
    for (char const* id : {"grain.enable", "grain.mono"}) {
        test::RecordingUiContext ctx;
        ui.changed(ID(id), ctx);
        EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update grain.*"), ctx.transcript.end()) << id;
    }
    // The first two fields are the switches and the others the expected enabled states. The rows
    // are positional, with green and blue before red.
    struct Case {
        bool enable, mono;
        bool size, green, blue, red;
    };
    // The last row shows which switch wins: with the grain off, red is disabled too, whatever mono
    // says.
    for (Case const& c : {Case{true, false, true, true, true, true}, Case{true, true, true, false, false, true},
                          Case{false, false, false, false, false, false}, Case{false, true, false, false, false, false}}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("grain.enable")] = Value(c.enable);
        ctx.values[ID("grain.mono")] = Value(c.mono);
        // update() is asked about one parameter at a time and reads the switches from the context,
        // so both values have to be set before this loop.
        for (char const* id : {"grain.size", "grain.amount.green", "grain.amount.blue", "grain.amount.red", "grain.enable"})
            ui.update(ID(id), ctx);
        EXPECT_EQ(ctx.enabled[ID("grain.size")], c.size);
        EXPECT_EQ(ctx.enabled[ID("grain.amount.green")], c.green);
        EXPECT_EQ(ctx.enabled[ID("grain.amount.blue")], c.blue);
        EXPECT_EQ(ctx.enabled[ID("grain.amount.red")], c.red);
        // The switch stays usable in all four rows; disabled together with its group, it could not
        // be turned on again.
        EXPECT_TRUE(ctx.enabled[ID("grain.enable")]);
    }
}

// The on-screen control is the gradient's, under "colorGrad.grad", shown whatever its hidden
// switch says.
TEST(Looks, TheGradientControlIsAlwaysShown) {
    boost::intrusive_ptr<Operator> const op(Operator::create("looks"));
    ASSERT_TRUE(op && op->uiDef());
    // The caller owns the overlay that is returned, so it goes straight into a unique_ptr.
    std::unique_ptr<Overlay> const overlay(op->uiDef()->overlay());
    auto const* proxy = dynamic_cast<ScopedOverlayProxy const*>(overlay.get());
    // The cast gives null for any other kind of overlay, and the test has to stop before using it.
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->prefix(), ID("colorGrad.grad"));
    EXPECT_NE(proxy->target(), nullptr);
    // Tries both values of the hidden switch: the user has no control to turn it back on, so a
    // value of false must not make the gradient's handles disappear.
    for (bool on : {false, true}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("colorGrad.grad.enable")] = Value(on);
        EXPECT_TRUE(proxy->isEnabled(ctx)) << on;
    }
}

// ---- regions and engines ----

int const conformance = test::addConformance(
    {"looks",
     {{"defaults", {}},
      {"reachingStages",
       {{"diffusion.amount", Value(70.0)},
        {"diffusion.blur", Value(Point2D{15, 15})},
        {"overexpose.amount", Value(40.0)},
        {"overexpose.blur", Value(30.0)},
        {"grain.enable", Value(true)},
        {"grain.softness", Value(2.0)},
        {"flash.amount", Value(40.0)},
        {"flash.blend", Value(std::int32_t(2))},
        {"bleach.amount", Value(60.0)}}},
      {"gradientAndGel",
       {{"colorGrad.opacity", Value(80.0)}, {"colorGrad.grad.type", Value(std::int32_t(4))}, {"gel.opacity", Value(60.0)},
        {"cp.amount", Value(50.0)}, {"cc.bw", Value(std::int32_t(2))}, {"flash.amount", Value(30.0)}}}},
     {{"input"}},
     1e-5});

}  // namespace
}  // namespace fxx::looks_test
