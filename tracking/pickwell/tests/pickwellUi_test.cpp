// What the Pickwell declares (per host), how it prepares its box, and its UI rules: the mode, the
// mask's shape, the gradient's type and the matte's channel and type decide which parameters are
// enabled; the depth switches disable their groups; a shape choice sets the roundness.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Host.h"
#include "framework/OpAdapter.h"
#include "framework/UiDefinition.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tracking/pickwell/PickwellUi.h"

namespace fxx::pickwellUi_test {
namespace {

// A host that varies by its name alone: the flags, feature answers and integer are the same in
// each instance. When two declarations differ, the name is therefore the cause.
class NamedHost : public Host {
public:
    explicit NamedHost(char const* name) : name_(name) {}
    ID name() const override { return name_; }
    std::uint32_t flags() const override { return 0x1; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }

private:
    ID name_;
};

// Gives the ids in declaration order with any duplicates kept, so callers can count them and ask
// which comes first. The context holds a bare pointer to the local host, so the host has to
// outlive init; only plain strings leave the function.
std::vector<std::string> declared(char const* host) {
    NamedHost const named(host);
    test::RecordingInitContext ctx;
    ctx.hostPtr = &named;
    test::Harness h("pickwell");
    h.op().init(ctx);
    // Checked here so that each caller gets the balance of begun and ended groups along with its
    // list.
    EXPECT_EQ(ctx.openGroups(), 0u);
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    return ids;
}

// Counts ids at any depth below the group: for "depth" both "depth.enable" and "depth.cc.amount"
// count. The added dot keeps out an id that merely starts with the same letters, and rfind from
// position 0 can match only at the start, which makes it a prefix test.
std::size_t under(std::vector<std::string> const& ids, std::string const& group) {
    return std::size_t(std::count_if(ids.begin(), ids.end(), [&](std::string const& id) { return id.rfind(group + ".", 0) == 0; }));
}

// Seven at the top, twenty in "mask", eleven in "gradient", the post-process's twenty-eight under
// "matte", "depth" led by its switch and without the depth operator's output choice; the shape
// list and the three host-mask controls by host.
TEST(PickwellUi, TheDeclarationsFollowTheHost) {
    for (char const* host : {"fxplug", "ae"}) {
        SCOPED_TRACE(host);
        bool const ae = std::string(host) == "ae";
        std::vector<std::string> const ids = declared(host);
        // A dot marks an id as lying inside a group, so "pcMode" counts here and "mask.shape" does
        // not.
        std::size_t const top = std::size_t(std::count_if(ids.begin(), ids.end(), [](std::string const& id) {
            return id.find('.') == std::string::npos;
        }));
        EXPECT_EQ(top, 7u);
        EXPECT_EQ(under(ids, "mask"), 20u);
        EXPECT_EQ(under(ids, "gradient"), 11u);
        EXPECT_EQ(under(ids, "matte"), 28u);
        // The list keeps the order of declaration, so the first id with this prefix is the one the
        // depth group leads with. The ASSERT has to come before the dereference, since with no
        // match the iterator is the end.
        auto const depth = std::find_if(ids.begin(), ids.end(), [](std::string const& id) { return id.rfind("depth.", 0) == 0; });
        ASSERT_NE(depth, ids.end());
        EXPECT_EQ(*depth, "depth.enable");
        // Searched with and without the scope, so the output choice can't slip in as a top-level
        // parameter either.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "depth.outputMode"), 0);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "outputMode"), 0);

        // The helper returns ids only. The shape's items and the hidden flags are in the recorded
        // definitions, so the declaration runs again with a context that stays in scope.
        NamedHost const named(host);
        test::RecordingInitContext ctx;
        ctx.hostPtr = &named;
        test::Harness h("pickwell");
        h.op().init(ctx);
        auto const* shape = ctx.parameter(ID("mask.shape"));
        ASSERT_TRUE(shape);
        // Counted from 0, the last item is 6 on "ae" and 5 on "fxplug", the same numbers the
        // enabling test below uses for the host's and the tracker's shape.
        EXPECT_EQ(shape->definition.items.size(), ae ? 7u : 6u);
        EXPECT_EQ(shape->definition.items.back().str(), ae ? "AE Host Mask" : "Quire Spline");
        for (char const* id : {"mask.hostMode", "mask.selectMask", "mask.name"}) {
            auto const* p = ctx.parameter(ID(id));
            ASSERT_TRUE(p) << id;
            // On "fxplug" the three controls are still declared but hidden, which is why "mask"
            // counts twenty ids on both hosts.
            EXPECT_EQ((p->definition.flags & ParamDef::kFlag_Hidden) != 0, !ae) << id;
        }
    }
}

// An input context whose inputs prepare to given boxes.
class Boxes : public OpAdapter::ExecContext {
public:
    using OpAdapter::ExecContext::ExecContext;
    std::map<ID, Box> boxes;
    // Writes the box alone and leaves the rest of the output context as it came. An input absent
    // from the map prepares to Box(), just like one given an empty box, so it never counts as an
    // error here.
    void prepare(ID const& input, Operator::OutputContext& out) const override {
        auto const it = boxes.find(input);
        out.dod = it == boxes.end() ? Box() : it->second;
    }
};

// Off: the caller's box as it stands. On: the union of the background's and the foreground's
// boxes, either alone when the other is empty, empty (false) when both are.
TEST(PickwellUi, PrepareUnitesTheBackgroundAndForeground) {
    test::Harness h("pickwell");
    struct Row {
        std::int32_t mode;
        Box background, foreground, want;
        bool ok;
    };
    // The box that the 40 by 30 request below puts in the output context; the "Off" row expects to
    // find it again untouched, although both inputs are empty.
    Box const given(0, 0, 40, 30);
    // The four numbers are edges, not a corner and a size. In the last row the union takes the
    // smaller of the first two and the larger of the last two: min(5, 10) = 5, min(5, 0) = 0,
    // max(20, 30) = 30, max(20, 8) = 20. That row uses mode 2, so the union isn't tied to mode 1.
    for (Row const& row : std::vector<Row>{{0, Box(), Box(), given, true},
                                           {1, Box(), Box(0, 0, 10, 10), Box(0, 0, 10, 10), true},
                                           {1, Box(), Box(), Box(), false},
                                           {1, Box(5, 5, 20, 20), Box(), Box(5, 5, 20, 20), true},
                                           {2, Box(5, 5, 20, 20), Box(10, 0, 30, 8), Box(5, 0, 30, 20), true}}) {
        Boxes in(h.adapter());
        in.setParam(ID("pcMode"), Value(row.mode));
        in.boxes[ID("background")] = row.background;
        in.boxes[ID("foreground")] = row.foreground;
        Operator::OutputContext out = test::outputContext(test::Request::whole({40, 30}), nullptr);
        EXPECT_EQ(in.prepareOp(ID("output"), out), row.ok) << row.mode;
        // Compared even when prepareOp answers false: the box must then be empty, not the caller's
        // 40 by 30 left behind.
        EXPECT_EQ(out.dod, row.want) << row.mode;
    }
}

// Runs the Pickwell's update for every id with the values given; the ids enabled afterwards.
std::set<std::string> enabledOf(std::vector<std::string> const& ids, ValueMap const& values) {
    test::RecordingUiContext ctx;
    ctx.values = values;
    UiDefinition const& ui = getPickwellUiDef();
    std::set<std::string> on;
    for (std::string const& id : ids) {
        // An update may also set flags for other ids. Dropping the entry first makes sure that the
        // flag read below was recorded by this id's own update.
        ctx.enabled.erase(ID(id.c_str()));
        ui.update(ID(id.c_str()), ctx);
        auto const it = ctx.enabled.find(ID(id.c_str()));
        // An id whose update records nothing counts as not enabled, the same as one set to false.
        if (it != ctx.enabled.end() && it->second) on.insert(id);
    }
    return on;
}

// Nineteen of the twenty "mask" ids. "mask.shape" is left out because it stays enabled for every
// shape, and the shape test asks for it separately.
std::vector<std::string> const kMask{"mask.opacity",   "mask.dilateQuality", "mask.dilation",       "mask.invert",
                                     "mask.feather",   "mask.bias",          "mask.roundness",      "mask.roughness",
                                     "mask.roughnessScale", "mask.roughnessSeed", "mask.hostMode", "mask.selectMask",
                                     "mask.name",      "mask.center",        "mask.rotation",       "mask.scale",
                                     "mask.scaleX",    "mask.scaleY",        "mask.centerOnShape"};

// The ids for "Off" come from a real declaration, so a newly declared parameter is covered without
// touching this test: it must be disabled by "Off" or be added to the expected set.
TEST(PickwellUi, TheModeDecidesFirst) {
    std::vector<std::string> ids = declared("ae");
    // Added by hand so that the check doesn't depend on the declaration listing it. A second copy
    // would do no harm, since the result is a set.
    ids.push_back("launchQuire");
    std::set<std::string> const off = enabledOf(ids, {{ID("pcMode"), Value(std::int32_t(0))}});
    EXPECT_EQ(off, (std::set<std::string>{"pcMode", "launchQuire"}));
    // Without "pcMode" (a parent that keeps it) the mode reads "On".
    std::set<std::string> const none = enabledOf({"intensity", "viewMaskMatte", "applyPC"}, {});
    EXPECT_EQ(none, (std::set<std::string>{"intensity", "viewMaskMatte", "applyPC"}));
    for (std::int32_t mode : {1, 2, 3}) {
        std::set<std::string> const on = enabledOf({"viewMaskMatte"}, {{ID("pcMode"), Value(mode)}});
        // Of the modes that aren't "Off", only 1 enables "viewMaskMatte"; 2 and 3 disable it.
        EXPECT_EQ(on.count("viewMaskMatte"), mode == 1 ? 1u : 0u) << mode;
    }
}

// By shape: none for "Off"; the any-shape controls for every shape; the placement and outline for
// the generated ones; the dilation for the tracker's and host's; the host controls by host mode.
TEST(PickwellUi, TheShapeEnablesItsControls) {
    // The expected sets grow from one another: these four, plus nine for the generated shapes
    // (13), plus two for the tracker's (6), and two more on top of those for the host's (8).
    std::set<std::string> const any{"mask.opacity", "mask.invert", "mask.feather", "mask.bias"};
    std::set<std::string> generated = any;
    for (char const* id : {"mask.center", "mask.rotation", "mask.scale", "mask.scaleX", "mask.scaleY", "mask.roundness",
                           "mask.roughness", "mask.roughnessScale", "mask.roughnessSeed"})
        generated.insert(id);
    std::set<std::string> tracker = any;
    tracker.insert({"mask.dilateQuality", "mask.dilation"});
    std::set<std::string> host = tracker;
    host.insert({"mask.hostMode", "mask.centerOnShape"});
    struct Row {
        std::int32_t shape, hostMode;
        std::set<std::string> want;
    };
    // Copied only after the host set is complete; each copy then gains one id, so host modes 1 and
    // 2 expect nine ids and differ in just one.
    std::set<std::string> single = host, named = host;
    single.insert("mask.selectMask");
    named.insert("mask.name");
    // Shapes 1 to 4 share one set. Shape 6 appears three times because it is the one whose
    // controls also depend on the host mode: 0 adds neither selector, 1 adds "mask.selectMask", 2
    // adds "mask.name".
    for (Row const& row : std::vector<Row>{{0, 0, {}},
                                           {1, 0, generated},
                                           {2, 0, generated},
                                           {3, 0, generated},
                                           {4, 0, generated},
                                           {5, 0, tracker},
                                           {6, 0, host},
                                           {6, 1, single},
                                           {6, 2, named}}) {
        std::set<std::string> const on = enabledOf(kMask, {{ID("pcMode"), Value(std::int32_t(1))},
                                                           {ID("mask.shape"), Value(row.shape)},
                                                           {ID("mask.hostMode"), Value(row.hostMode)}});
        EXPECT_EQ(on, row.want) << row.shape << "," << row.hostMode;
        // The list itself stays enabled even for shape 0, or the user could not choose another
        // shape after "Off". No mode is given here, so it reads "On".
        EXPECT_EQ(enabledOf({"mask.shape"}, {{ID("mask.shape"), Value(row.shape)}}).size(), 1u);
    }
}

// Choosing a shape gives the roundness that suits it; the input shapes leave it.
TEST(PickwellUi, AShapeChoiceSetsTheRoundness) {
    struct Row {
        std::int32_t shape;
        double roundness;  // -1: left as it was
    };
    // The starting roundness of 60 differs from 100, 0 and 25, so a value left alone can't be
    // mistaken for one that was set. Shape 4, for example, must turn 60 into 25, while shape 5
    // must still read 60.
    for (Row const& row : std::vector<Row>{{0, -1}, {1, 100}, {2, 100}, {3, 0}, {4, 25}, {5, -1}, {6, -1}}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("mask.shape")] = Value(row.shape);
        ctx.values[ID("mask.roundness")] = Value(60.0);
        getPickwellUiDef().changed(ID("mask.shape"), ctx);
        EXPECT_DOUBLE_EQ(ctx.values[ID("mask.roundness")].toDouble(), row.roundness < 0 ? 60.0 : row.roundness) << row.shape;
        // Expected for shapes that leave the roundness alone too, because the choice still changes
        // which mask controls are enabled.
        EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update mask.*"), ctx.transcript.end());
    }
    // New "quireData" selects shape 5, the one that enables the tracker's controls above. The
    // context starts without a shape, so the 5 can only come from the change handler.
    test::RecordingUiContext ctx;
    getPickwellUiDef().changed(ID("quireData"), ctx);
    EXPECT_EQ(ctx.values[ID("mask.shape")].toInt(), 5);
    test::RecordingUiContext mode;
    getPickwellUiDef().changed(ID("pcMode"), mode);
    // The whole transcript is compared: a mode change asks for one update of everything and
    // nothing besides.
    EXPECT_EQ(mode.transcript, (std::vector<std::string>{"update *"}));
}

// "gradient.type" is the input of the rule and isn't among the ids. The ten that are split into
// four common to the types 1 to 3, three for the circular one and three for the ramps.
TEST(PickwellUi, TheGradientTypeEnablesItsControls) {
    std::vector<std::string> const ids{"gradient.direction", "gradient.opacity",       "gradient.center",
                                       "gradient.aspect",    "gradient.radius",        "gradient.falloffRadius",
                                       "gradient.falloff",   "gradient.size",          "gradient.angle",
                                       "gradient.invert"};
    std::set<std::string> const any{"gradient.opacity", "gradient.center", "gradient.invert", "gradient.falloff"};
    std::set<std::string> circular = any, ramps = any;
    circular.insert({"gradient.aspect", "gradient.radius", "gradient.falloffRadius"});
    ramps.insert({"gradient.direction", "gradient.size", "gradient.angle"});
    // Indexed by the type's value, so the order matters: 0 enables nothing, 1 is circular, and 2
    // and 3 share the ramp set. The loop bound below must match the number of entries.
    std::vector<std::set<std::string>> const want{{}, circular, ramps, ramps};
    for (std::int32_t t = 0; t < 4; ++t)
        EXPECT_EQ(enabledOf(ids, {{ID("pcMode"), Value(std::int32_t(1))}, {ID("gradient.type"), Value(t)}}), want[std::size_t(t)])
            << t;
}

// The matte rule under "matte." as the post-process applies it to its own parameters: nothing
// with channel "None", the key's controls and gamma with "Key", the shaping type's otherwise.
TEST(PickwellUi, TheMatteRuleHoldsUnderItsScope) {
    std::vector<std::string> const names{"opacity",    "type",       "blackLevel",  "whiteLevel",  "threshold",
                                         "rangeFrom",  "rangeTo",    "sliceCenter", "sliceWidth",  "softness",
                                         "colorA",     "hueSoftness", "clipWhite",  "gamma",       "choke",
                                         "dilation",   "blur",       "invert"};
    struct Row {
        std::int32_t channel, type;
        std::set<std::string> want;
    };
    // Holds for each channel but "None", whose row spells out an empty set instead of calling the
    // helper below.
    std::set<std::string> const always{"opacity", "choke", "dilation", "blur", "invert"};
    auto with = [&](std::initializer_list<char const*> more) {
        std::set<std::string> s = always;
        for (char const* m : more) s.insert(m);
        return s;
    };
    // The last row pairs the key channel 6 with type 2: the range controls and even "type" stay
    // disabled, so the channel outranks the type. Gamma appears with type 0 and with the key, but
    // not with types 1 to 3.
    for (Row const& row : std::vector<Row>{{0, 0, {}},
                                           {1, 0, with({"type", "blackLevel", "whiteLevel", "gamma"})},
                                           {2, 1, with({"type", "threshold", "softness"})},
                                           {3, 2, with({"type", "rangeFrom", "rangeTo", "softness"})},
                                           {5, 3, with({"type", "sliceCenter", "sliceWidth", "softness"})},
                                           {6, 2, with({"colorA", "hueSoftness", "clipWhite", "gamma"})}}) {
        std::vector<std::string> scoped;
        for (std::string const& n : names) scoped.push_back("matte." + n);
        std::set<std::string> const on = enabledOf(scoped, {{ID("pcMode"), Value(std::int32_t(1))},
                                                            {ID("matte.channel"), Value(row.channel)},
                                                            {ID("matte.type"), Value(row.type)}});
        std::set<std::string> want;
        // The rows hold bare names: prefixed they check the scoped rule, as they stand they check
        // the direct call below.
        for (std::string const& n : row.want) want.insert("matte." + n);
        EXPECT_EQ(on, want) << row.channel << "," << row.type;

        // The same rule applied by hand to the unscoped names.
        test::RecordingUiContext ctx;
        ctx.values[ID("channel")] = Value(row.channel);
        ctx.values[ID("type")] = Value(row.type);
        std::set<std::string> direct;
        for (std::string const& n : names) {
            updateMatteUi(ID(n.c_str()), ctx);
            // Indexing adds a false entry for a name the rule never touched, so such a name counts
            // as disabled.
            if (ctx.enabled[ID(n.c_str())]) direct.insert(n);
        }
        EXPECT_EQ(direct, row.want);
    }
}

// "depth.enable" off disables everything under "depth" but itself, whatever the depth operator's
// own rules say; its "cc" and "rm" switches disable their groups; changing a switch updates its
// group.
TEST(PickwellUi, TheDepthSwitchesDisableTheirGroups) {
    // One id directly under "depth" and others inside its two nested groups, so that the outer
    // switch is seen to reach both levels.
    std::vector<std::string> const ids{"depth.enable", "depth.modelNum", "depth.cc.enable", "depth.cc.amount", "depth.rm.amount"};
    auto on = [&](bool enable, bool cc, bool rm) {
        return enabledOf(ids, {{ID("pcMode"), Value(std::int32_t(1))},
                               {ID("depth.enable"), Value(enable)},
                               {ID("depth.cc.enable"), Value(cc)},
                               {ID("depth.rm.enable"), Value(rm)}});
    };
    // Both inner switches are on here, so only the outer one can account for the disabled groups.
    EXPECT_EQ(on(false, true, true), (std::set<std::string>{"depth.enable"}));
    // Just two ids are looked up in this result; the others are also subject to the depth
    // operator's own rules, which this test doesn't restate.
    std::set<std::string> const ccOff = on(true, false, true);
    EXPECT_EQ(ccOff.count("depth.enable"), 1u);
    EXPECT_EQ(ccOff.count("depth.cc.amount"), 0u);
    for (char const* id : {"depth.enable", "depth.cc.enable", "depth.rm.enable"}) {
        test::RecordingUiContext ctx;
        getPickwellUiDef().changed(ID(id), ctx);
        // Cuts the id at its last dot: "depth.enable" gives "depth" and "depth.cc.enable" gives
        // "depth.cc", so an inner switch must ask for "update depth.cc.*".
        std::string const group = std::string(id).substr(0, std::string(id).rfind('.'));
        EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update " + group + ".*"), ctx.transcript.end()) << id;
    }
}

}  // namespace
}  // namespace fxx::pickwellUi_test
