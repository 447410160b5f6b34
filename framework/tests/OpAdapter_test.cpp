/*
 * Tests an adapter through which a parent operator owns a child operator and chooses, per
 * parameter, whether the child's declaration goes on to the parent's context or stays inside as a
 * value. The first half configures an adapter, runs init, and compares what the parent recorded
 * with what stayed inside; configuration has to come before init, which applies it. The second
 * half is about render time, when an ExecContext stands between child and parent and answers from
 * overrides, a mapper, the parent or the inside values. The child reports what it saw at init
 * through one static journal that the next init overwrites.
 */
#include "framework/OpAdapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/Audio.h"
#include "core/Exception.h"
#include "framework/OperatorManager.h"
#include "image/Image.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::OpAdapter_test {
namespace {

// What the child saw of its init context, and what its prepare writes.
struct ChildJournal {
    // -1 tells a journal no init has written to from one that saw log level 0.
    std::int32_t logLevel = -1;
    ResourceManager const* resources = nullptr;
    bool isChild = false;
};
// The adapter creates the child from its registered id, so a test has no way to hand the child an
// object to write to; a static one serves instead. It describes the latest init alone and has to
// be read before another adapter is initialised.
ChildJournal& journal() {
    static ChildJournal j;
    return j;
}

// The child: ports, a top-level parameter, one internal parameter, a group with a nested group,
// and a value it sets itself. Defaults are integers so that their text forms stay short.
class AdapterChild : public Operator {
public:
    static Operator* create() { return new AdapterChild; }

    bool init(InitContext& ctx) override {
        // Copied during the call, because the adapter answers from the parent's context only while
        // init runs.
        journal() = {ctx.logLevel(), ctx.resources(), ctx.isChild()};
        ctx.addInput(ID("input"), PortDef::rgba(String("Input")));
        ctx.addOutput(ID("output"), PortDef::rgba(String("Output")));
        ctx.addParameter(ID("radius"), labelled(ParamDef(std::int32_t(10), 0, 100), "Radius"));
        // The internal flag keeps this one from the parent even when it is forwarded by name. A
        // default given along with the name still takes effect inside.
        ctx.addParameter(ID("seed"), ParamDef(std::int32_t(3), ParamDef::kFlag_Internal));
        ctx.beginGroup(ID("look"), String("Look"), InitContext::kGroup_Open);
        ctx.addParameter(ID("look.amount"), labelled(ParamDef(std::int32_t(1)), "Amount"));
        ctx.beginGroup(ID("look.detail"), String("Detail"), InitContext::kGroup_Collapsed);
        ctx.addParameter(ID("look.detail.sharp"), labelled(ParamDef::boolean(true, ParamDef::kFlag_Hidden), "Sharp"));
        ctx.endGroup();
        ctx.endGroup();
        // "phase" is set without being declared. It shows up among the inside values in every row
        // of the init table, whatever is forwarded.
        ctx.setValue(ID("phase"), Value(std::int32_t(7)));
        return true;
    }
    // Widens the output to 0..8 and reports whether "radius" reads positive through its context.
    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        out.dod = Box(0, 0, 8, 8);
        // A radius of 0 makes prepare fail, so the result tells a test which radius reached the
        // child: the default 10 or an override of 0. The domain has been written by then in either
        // case.
        return in.getParam(ID("radius")).toInt() > 0;
    }
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        // Passes the input's image through untouched. The result is false when the context had
        // none to give.
        in.eval(ID("input"), ctx);
        return ctx.image != nullptr;
    }

private:
    // Works on its own copy of the definition, so a temporary can be labelled within the call that
    // declares it.
    static ParamDef labelled(ParamDef def, char const* label) {
        def.label = label;
        return def;
    }
};

// Registers the factory under the id that the tests pass to init. An id without such a definition
// makes init return false.
Operator::Definition const childDefinition(ID("adapterChild"), String("Adapter Child"), &AdapterChild::create, 0x3);

// The parent's record, one line per call, with the default and label of each parameter.
std::vector<std::string> parentRecord(test::RecordingInitContext const& ctx) {
    std::vector<std::string> lines;
    // The recorded parameters are in the same order as the "addParameter" lines, so one counter
    // keeps the two in step. Group lines must not advance it.
    std::size_t parameter = 0;
    for (std::string const& line : ctx.transcript) {
        // rfind with position 0 matches at the start of the line only. "addParameter radius"
        // becomes "addParameter radius 10 'Radius'".
        if (line.rfind("addParameter ", 0) == 0) {
            ParamDef const& d = ctx.parameters[parameter++].definition;
            lines.push_back(line + " " + d.defaultValue.toString().str() + " '" + d.label.str() + "'");
        } else {
            lines.push_back(line);
        }
    }
    return lines;
}

// Gives lines such as "radius=10". The map is walked in identifier order, so the result can be
// compared with a fixed list.
std::vector<std::string> insideValues(OpAdapter const& adapter) {
    std::vector<std::string> lines;
    for (auto const& [id, value] : adapter.getParams()) lines.push_back(id.str() + "=" + value.toString().str());
    return lines;
}

using Lines = std::vector<std::string>;

// One row of the init table. configure gets a fresh adapter before init; a forwarded parameter is
// then expected in parent and absent from inside, and a kept one the other way round.
struct InitCase {
    char const* name;
    std::function<void(OpAdapter&)> configure;
    bool withParent;
    Lines parent;  // what the parent context records
    Lines inside;  // the adapter's inside values, in identifier order
};

// GoogleTest picks this up by argument-dependent lookup and prints the row's name; otherwise it
// would dump the bytes of the struct.
void PrintTo(InitCase const& c, std::ostream* os) { *os << c.name; }

class OpAdapterInit : public ::testing::TestWithParam<InitCase> {};

// Compares whole lists, so a parameter that appears in both places or in neither fails the test
// just as a wrong value does.
TEST_P(OpAdapterInit, ForwardsOrKeepsEachParameter) {
    InitCase const& c = GetParam();
    OpAdapter adapter;
    c.configure(adapter);
    test::RecordingInitContext parent;
    // The cast selects the overload that takes a host and no parent context. The recording context
    // is then not passed at all, so its record has to stay empty.
    bool created = c.withParent ? adapter.init(ID("adapterChild"), parent)
                                : adapter.init(ID("adapterChild"), static_cast<Host const*>(nullptr));
    ASSERT_TRUE(created);
    EXPECT_EQ(parentRecord(parent), c.parent);
    EXPECT_EQ(insideValues(adapter), c.inside);
    // Each group begun in the parent must also be ended, including when groups are ignored or
    // forwarded without their parameters.
    EXPECT_EQ(parent.openGroups(), 0u);
}

// Defaults of the child: radius 10, seed 3 (internal), look.amount 1, look.detail.sharp true; it
// sets phase 7 itself.
Lines const allInside{"look.amount=1", "look.detail.sharp=true", "phase=7", "radius=10", "seed=3"};

// params() without arguments forwards whatever is neither ignored nor internal, along with the
// groups around it. Listing single parameters forwards them without their groups, and groups()
// forwards groups without parameters. The number that ends a "beginGroup" line is the mode, 0 for
// open and 1 for collapsed. Defaults given for a parameter that is not forwarded become its inside
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpAdapterInit,
    ::testing::Values(
        InitCase{"NothingConfigured", [](OpAdapter&) {}, true, {}, allInside},
        InitCase{"IgnoredWithDefault", [](OpAdapter& a) { a.ignore(ID("radius")).defaults({{ID("radius"), Value(5)}}); },
                 true, {}, {"look.amount=1", "look.detail.sharp=true", "phase=7", "radius=5", "seed=3"}},
        InitCase{"IgnoredWithoutDefault", [](OpAdapter& a) { a.ignore(StringList{"radius", "look.amount"}); }, true, {},
                 allInside},
        InitCase{"DefaultsWithoutForwardingAreTheInsideValues",
                 [](OpAdapter& a) { a.defaults({{ID("radius"), Value(5)}}).value(ID("look.amount"), Value(9)); },
                 true, {}, {"look.amount=9", "look.detail.sharp=true", "phase=7", "radius=5", "seed=3"}},
        InitCase{"AllParameters", [](OpAdapter& a) { a.params().ignore(ID("look.amount")); }, true,
                 {"addParameter radius 10 'Radius'", "beginGroup look Look 0", "beginGroup look.detail Detail 1",
                  "addParameter look.detail.sharp true 'Sharp'", "endGroup", "endGroup"},
                 {"look.amount=1", "phase=7", "seed=3"}},
        InitCase{"InternalKeepsTheOverriddenDefault", [](OpAdapter& a) { a.params().param(ID("seed"), 42); }, true,
                 {"addParameter radius 10 'Radius'", "beginGroup look Look 0", "addParameter look.amount 1 'Amount'",
                  "beginGroup look.detail Detail 1", "addParameter look.detail.sharp true 'Sharp'", "endGroup",
                  "endGroup"},
                 {"phase=7", "seed=42"}},
        InitCase{"NewDefaultAndLabel", [](OpAdapter& a) { a.param(ID("radius"), 20).label(ID("radius"), "Size"); },
                 true, {"addParameter radius 20 'Size'"},
                 {"look.amount=1", "look.detail.sharp=true", "phase=7", "seed=3"}},
        InitCase{"ReplacementDefinition",
                 [](OpAdapter& a) {
                     // The replacement brings its own default, range and label, so the parent sees
                     // "Steps" with 4 in place of "Radius" with 10.
                     ParamDef def(std::int32_t(4), 0, 8);
                     def.label = "Steps";
                     // The new definition is given no internal flag, yet "seed" still stays
                     // inside, now with 11.
                     a.param(ID("radius"), def).param(ID("seed"), ParamDef(std::int32_t(11)));
                 },
                 true, {"addParameter radius 4 'Steps'"},
                 {"look.amount=1", "look.detail.sharp=true", "phase=7", "seed=11"}},
        InitCase{"ListedByArrayAndMap",
                 [](OpAdapter& a) {
                     // The second call adds to the first: both parameters are forwarded. The map
                     // also supplies a new default, 2 in place of 1, while the array carries names
                     // alone and needs its length.
                     static char const* const ids[] = {"look.detail.sharp"};
                     a.params(ValueMap{{ID("look.amount"), Value(2)}}).params(ids, 1);
                 },
                 true, {"addParameter look.amount 2 'Amount'", "addParameter look.detail.sharp true 'Sharp'"},
                 {"phase=7", "radius=10", "seed=3"}},
        InitCase{"ListedByStringList", [](OpAdapter& a) { a.params(StringList{"radius"}); }, true,
                 {"addParameter radius 10 'Radius'"},
                 {"look.amount=1", "look.detail.sharp=true", "phase=7", "seed=3"}},
        // Without a parent even the internal parameter, being forwarded, gets no inside value.
        InitCase{"HostOnlyForwardsAndStoresNothing", [](OpAdapter& a) { a.params().param(ID("radius"), 20); }, false, {},
                 {"phase=7"}},
        InitCase{"IgnoredGroupHidesOnlyItself", [](OpAdapter& a) { a.params().ignoreGroup(ID("look")); }, true,
                 {"addParameter radius 10 'Radius'", "addParameter look.amount 1 'Amount'",
                  "beginGroup look.detail Detail 1", "addParameter look.detail.sharp true 'Sharp'", "endGroup"},
                 {"phase=7", "seed=3"}},
        InitCase{"GroupsAloneWithNewLabelAndMode",
                 [](OpAdapter& a) {
                     // The child declares "look" open; the collapsed mode given here is the 1 in
                     // the expected line. The nested group keeps its own label and mode.
                     a.groups().groupLabel(ID("look"), "Style").group(ID("look"), Operator::InitContext::kGroup_Collapsed);
                 },
                 true, {"beginGroup look Style 1", "beginGroup look.detail Detail 1", "endGroup", "endGroup"},
                 allInside}),
    [](auto const& info) { return std::string(info.param.name); });

// A hidden parameter is forwarded like any other (the host keeps it out of sight); only the
// internal one stays behind.
TEST(OpAdapter, ForwardedDefinitionsKeepTheChildsFlags) {
    // Changing the label must leave the rest of the definition as the child made it, so the flags
    // are compared with those of an equal definition.
    OpAdapter adapter;
    adapter.params().label(ID("look.detail.sharp"), "Crisp");
    test::RecordingInitContext parent;
    adapter.init(ID("adapterChild"), parent);
    auto const* sharp = parent.parameter(ID("look.detail.sharp"));
    ASSERT_NE(sharp, nullptr);
    EXPECT_EQ(sharp->definition.flags, ParamDef::boolean(true, ParamDef::kFlag_Hidden).flags);
    EXPECT_TRUE(sharp->definition.flags & ParamDef::kFlag_Hidden);
    EXPECT_EQ(sharp->definition.label, "Crisp");
    // The enclosing groups are listed from the outermost inwards.
    EXPECT_EQ(sharp->groups, (std::vector<ID>{ID("look"), ID("look.detail")}));
    EXPECT_EQ(parent.parameter(ID("seed")), nullptr);
}

// The init with an explicit set replaces what params() listed before.
TEST(OpAdapter, InitWithASetReplacesTheForwardedSet) {
    // "look.amount" is listed first, but the set handed to init names "radius" alone.
    // "look.amount" therefore stays inside with its default 1.
    OpAdapter adapter;
    adapter.params(StringList{"look.amount"});
    test::RecordingInitContext parent;
    adapter.init(ID("adapterChild"), parent, std::set<ID>{ID("radius")});
    EXPECT_EQ(parentRecord(parent), (Lines{"addParameter radius 10 'Radius'"}));
    EXPECT_EQ(adapter.getParam(ID("look.amount")).toInt(), 1);
}

// The tests tell hosts apart by address, so its answers are plain constants.
struct FakeHost : Host {
    ID name() const override { return ID("fake"); }
    std::uint32_t flags() const override { return 0; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }
};

// While init runs, the child sees the parent's log level and resources through the adapter.
// Afterwards the adapter reports 0 and null, so it does not depend on the parent context any
// longer. The host is the exception and is kept.
TEST(OpAdapter, ParentContextIsSeenOnlyDuringInit) {
    FakeHost host, other;
    test::RecordingInitContext parent;
    parent.hostPtr = &host;
    parent.level = 2;
    // Any address that is not null will do, since the test only compares the pointer. Reading
    // through it as a ResourceManager would be undefined.
    parent.resourcesPtr = reinterpret_cast<ResourceManager const*>(&parent);

    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("adapterChild"), parent));
    EXPECT_EQ(journal().logLevel, 2);
    EXPECT_EQ(journal().resources, parent.resourcesPtr);
    EXPECT_TRUE(journal().isChild);
    EXPECT_EQ(adapter.host(), &host);
    EXPECT_EQ(adapter.logLevel(), 0);
    EXPECT_EQ(adapter.resources(), nullptr);
    EXPECT_EQ(adapter.inputs().count(ID("input")), 1u);
    EXPECT_EQ(adapter.outputs().count(ID("output")), 1u);

    // A host already set is kept; the host-only form sets it only when none is.
    OpAdapter second;
    second.host(&other);
    second.init(ID("adapterChild"), parent);
    EXPECT_EQ(second.host(), &other);
    OpAdapter third;
    third.init(ID("adapterChild"), &host);
    EXPECT_EQ(third.host(), &host);
    // The third init had no parent to take a level from, so the child saw 0 and not the 2 of the
    // runs before.
    EXPECT_EQ(journal().logLevel, 0);
}

// A second init creates a new child, whose declarations write their defaults over the inside
// values again: "radius" goes from 10 to 99 and back to 10.
TEST(OpAdapter, ReinitReplacesTheChildAndKeepsTheInsideValues) {
    OpAdapter adapter;
    adapter.init(ID("adapterChild"), static_cast<Host const*>(nullptr));
    // This reference keeps the first child alive, so its address cannot be reused for the second
    // and comparing the two means something. A count of 1 later shows that this pointer is the
    // last owner.
    boost::intrusive_ptr<Operator> first = adapter.op();
    adapter.setParams({{ID("radius"), Value(99)}, {ID("seed"), Value(5)}});
    EXPECT_EQ(adapter.getParam(ID("radius")).toInt(), 99);
    EXPECT_EQ(adapter.getParam(ID("seed")).toInt(), 5);

    adapter.init(ID("adapterChild"), static_cast<Host const*>(nullptr));
    EXPECT_NE(adapter.op(), first);
    EXPECT_EQ(first->referenceCount(), 1);  // released by the adapter
    EXPECT_EQ(adapter.getParam(ID("radius")).toInt(), 10);  // the child declared it again
}

// A name the child does not declare is an error wherever the parent uses it, naming the child and
// the parameter; nothing is changed by the failed call.
TEST(OpAdapter, UndeclaredNamesAreErrors) {
    // Turns the outcome of a call into text, so that failing and succeeding calls are checked in
    // the same way. Exceptions of other types pass through and fail the test.
    auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (Exception const& e) {
            return e.what();
        }
        return "no error";
    };
    OpAdapter adapter;
    adapter.init(ID("adapterChild"), static_cast<Host const*>(nullptr));
    // "radius" is a valid name and comes before "radus" in identifier order, yet it must keep its
    // 10. The names therefore have to be checked before the first value is stored.
    EXPECT_EQ(message([&] { adapter.setParams({{ID("radius"), Value(99)}, {ID("radus"), Value(1)}}); }),
              "child \"adapterChild\" declares no parameter \"radus\"");
    EXPECT_EQ(adapter.getParam(ID("radius")).toInt(), 10);
    EXPECT_EQ(message([&] { (void)adapter.getParam(ID("missing")); }), "child \"adapterChild\" declares no parameter \"missing\"");
    // An override is held by the context and not by the adapter, but its name is checked against
    // the child's declarations all the same.
    EXPECT_EQ(message([&] { OpAdapter::ExecContext(adapter).setParam(ID("sead"), Value(1)); }),
              "child \"adapterChild\" declares no parameter \"sead\"");
    // The driver's resizing permission is every operator's.
    EXPECT_EQ(message([&] { OpAdapter::ExecContext(adapter).setParam(kAllowResizing, Value(true)); }), "no error");

    test::RecordingInitContext parentInit;
    // Before init there is no child to check a name against, so the configuring calls run outside
    // message() and are expected to pass. The error has to come from init, whichever of the four
    // ways brought the name in.
    for (auto configure : std::initializer_list<void (*)(OpAdapter&)>{
             [](OpAdapter& a) { a.defaults({{ID("radious"), Value(1)}}); },
             [](OpAdapter& a) { a.params(StringList{String("radious")}); },
             [](OpAdapter& a) { a.ignore(ID("radious")); },
             [](OpAdapter& a) { a.label(ID("radious"), String("Radius")); }}) {
        OpAdapter misspelt;
        configure(misspelt);
        EXPECT_EQ(message([&] { misspelt.init(ID("adapterChild"), parentInit); }),
                  "child \"adapterChild\" declares no parameter \"radious\"");
    }
}

// init reports an unknown child by returning false. The render-time calls need an operator and
// throw instead of returning a result that could pass for a real one.
TEST(OpAdapter, UnregisteredChildLeavesNoOperator) {
    OpAdapter adapter;
    test::RecordingInitContext parent;
    EXPECT_FALSE(adapter.init(ID("adapterNoSuchChild"), parent));
    EXPECT_EQ(adapter.op(), nullptr);
    OpAdapter::ExecContext ctx(adapter);
    Operator::OutputContext out;
    Operator::EvalContext eval;
    EXPECT_THROW(ctx.prepareOp(ID("output"), out), Exception);
    EXPECT_THROW(ctx.evalOp(ID("output"), eval), Exception);
    EXPECT_THROW(ctx.computeROI(ID("input"), out), Exception);
}

// ---- render time -------------------------------------------------------------------------------

class MapInput : public Operator::InputContext {
public:
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext&) const override {}
    Value getParam(ID const& id, double time) const override {
        // Notes the question before looking for an answer, so a test can tell a parent that was
        // not asked from one that had no value. An entry reads "radius@now", or carries the time
        // cut to a whole number.
        asked.push_back(id.str() + "@" + (time == kCurrentTime ? std::string("now") : std::to_string(int(time))));
        auto it = params.find(id);
        // An empty value counts as no answer, which sends the adapter on to its next source.
        return it == params.end() ? Value() : it->second;
    }
    // This box differs from the (0, 0, 8, 8) the child writes in prepare, so a test can tell which
    // of the two it got.
    Box getDOD(ID const& input, double) const override { return input == "input" ? Box(1, 2, 3, 4) : Box(); }
    bool outputDodResizingEnabled() const override { return false; }

    ValueMap params;
    mutable std::vector<std::string> asked;
};

// Answers for "radius" alone, and computes it from another parameter of the parent, which the
// child does not declare.
struct MapMapper : OpAdapter::ValueMapper {
    Value mapValue(ID const& id, Operator::InputContext const& parent) const override {
        // Derived from the parent's own parameter, as effects do.
        if (id == "radius" && scale != 0) return Value(parent.getParam(ID("size")).toInt() * scale);
        // Reached for other ids and for scale 0; the search then goes on to the parent.
        return Value();
    }
    // With the parent's size of 5, a scale of 2 gives a radius of 10.
    int scale = 0;
};

// The sources hold different numbers: 1 for the override, 10 for the mapper at scale 2, 3 for the
// parent and 4 inside. The expected value thus names the source that answered.
struct ResolveCase {
    char const* name;
    char const* forwarding;  // "none", "listed" or "all"
    bool override;           // setParam radius 1
    int mapper;              // -1 none; 0 a mapper with no answer; else it answers size (5) * mapper
    bool parentHasRadius;    // the parent answers radius 3
    bool withParent;
    int expected;
};

void PrintTo(ResolveCase const& c, std::ostream* os) { *os << c.name; }

class OpAdapterResolve : public ::testing::TestWithParam<ResolveCase> {};

// The order is override, mapper, parent, inside value. The parent has a say only if the parameter
// is forwarded.
TEST_P(OpAdapterResolve, FirstSourceWithAValueAnswers) {
    ResolveCase const& c = GetParam();
    OpAdapter adapter;
    // Forwarding has to be chosen before init. For "none" neither condition holds and the adapter
    // stays unconfigured.
    if (std::string(c.forwarding) == "listed") adapter.params(StringList{"radius"});
    if (std::string(c.forwarding) == "all") adapter.params();
    test::RecordingInitContext parentInit;
    adapter.init(ID("adapterChild"), parentInit);
    // Set after init, which would otherwise write the child's default 10 over it when "radius" is
    // not forwarded.
    adapter.setParams({{ID("radius"), Value(4)}});  // the inside value

    MapInput parent;
    parent.params[ID("size")] = Value(5);
    if (c.parentHasRadius) parent.params[ID("radius")] = Value(3);
    MapMapper mapper;
    mapper.scale = c.mapper;

    // The row decides between three constructors, and a lambda called on the spot lets ctx still
    // be initialised once. A mapper is passed only together with a parent.
    OpAdapter::ExecContext ctx = [&] {
        if (!c.withParent) return OpAdapter::ExecContext(adapter);
        if (c.mapper >= 0) return OpAdapter::ExecContext(adapter, parent, mapper);
        return OpAdapter::ExecContext(adapter, parent);
    }();
    if (c.override) ctx.setParam(ID("radius"), Value(1));
    EXPECT_EQ(ctx.getParam(ID("radius")).toInt(), c.expected);
    // An undeclared name reads as empty here, whereas getParam on the adapter itself throws for
    // it.
    EXPECT_TRUE(ctx.getParam(ID("missing")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpAdapterResolve,
    ::testing::Values(
        // name, forwarding, override, mapper, parent has it, with parent, expected
        ResolveCase{"OverrideBeatsEverything", "all", true, 2, true, true, 1},
        ResolveCase{"MapperBeatsParent", "all", false, 2, true, true, 10},
        ResolveCase{"EmptyMapperAnswerGoesOnToParent", "all", false, 0, true, true, 3},
        ResolveCase{"ListedAsksParent", "listed", false, -1, true, true, 3},
        ResolveCase{"ParentWithoutValueFallsToInside", "all", false, -1, false, true, 4},
        ResolveCase{"NotForwardedNeverAsksParent", "none", false, -1, true, true, 4},
        ResolveCase{"NoParentAnswersInside", "all", false, -1, true, false, 4}),
    [](auto const& info) { return std::string(info.param.name); });

// An empty value set on purpose ends the search, unlike an empty answer from the mapper or the
// parent. The parent is not even asked, as its list of questions shows.
TEST(OpAdapterExec, EmptyOverrideIsAnAnswer) {
    OpAdapter adapter;
    adapter.params();
    test::RecordingInitContext parentInit;
    adapter.init(ID("adapterChild"), parentInit);
    MapInput parent;
    parent.params[ID("radius")] = Value(3);
    OpAdapter::ExecContext ctx(adapter, parent);
    ctx.setParam(ID("radius"), Value());
    EXPECT_TRUE(ctx.getParam(ID("radius")).empty());
    EXPECT_TRUE(parent.asked.empty());
}

// A forwarded parameter gets no inside value at init, even when there was no parent to declare it
// to. Its value has to come from a parent at render time; without one the answer is empty, not the
// child's default 10.
TEST(OpAdapterExec, HostOnlyInitLeavesForwardedParametersToTheParent) {
    OpAdapter adapter;
    adapter.params(StringList{"radius"});
    adapter.init(ID("adapterChild"), static_cast<Host const*>(nullptr));
    MapInput parent;
    parent.params[ID("radius")] = Value(3);
    EXPECT_EQ(OpAdapter::ExecContext(adapter, parent).getParam(ID("radius")).toInt(), 3);
    EXPECT_TRUE(OpAdapter::ExecContext(adapter).getParam(ID("radius")).empty());
}

TEST(OpAdapterExec, SetParamsCopiesTheParentsCurrentValues) {
    OpAdapter adapter;
    adapter.init(ID("adapterChild"), static_cast<Host const*>(nullptr));
    MapInput parent;
    parent.params[ID("radius")] = Value(6);
    OpAdapter::ExecContext ctx(adapter);
    // The context has no parent of its own: the values are read from the one given here and become
    // overrides. The questions go out in identifier order, "look.amount" first, not in the order
    // written.
    ctx.setParams(parent, {ID("radius"), ID("look.amount")});
    EXPECT_EQ(parent.asked, (Lines{"look.amount@now", "radius@now"}));
    EXPECT_EQ(ctx.getParam(ID("radius")).toInt(), 6);
    EXPECT_TRUE(ctx.getParam(ID("look.amount")).empty());  // the parent had none: an empty override
}

// The resizing permission travels as a parameter that the child does not declare. An adapter that
// forwards all parameters takes it from the parent, where no value means no; one that forwards
// nothing disregards the parent's value.
TEST(OpAdapterExec, OutputDodResizing) {
    OpAdapter all;
    all.params();
    test::RecordingInitContext parentInit;
    all.init(ID("adapterChild"), parentInit);
    MapInput parent;
    EXPECT_FALSE(OpAdapter::ExecContext(all, parent).outputDodResizingEnabled());
    // MapInput answers false to outputDodResizingEnabled itself, so the true expected next can
    // only stem from this parameter.
    parent.params[kAllowResizing] = Value(true);
    EXPECT_TRUE(OpAdapter::ExecContext(all, parent).outputDodResizingEnabled());
    parent.params[kAllowResizing] = Value(false);
    EXPECT_FALSE(OpAdapter::ExecContext(all, parent).outputDodResizingEnabled());

    OpAdapter none;
    none.init(ID("adapterChild"), parentInit);
    parent.params[kAllowResizing] = Value(true);
    EXPECT_FALSE(OpAdapter::ExecContext(none, parent).outputDodResizingEnabled());
    // An override counts even on an adapter that forwards nothing.
    OpAdapter::ExecContext overridden(none, parent);
    overridden.setParam(ID("allowResizing_"), Value(true));
    EXPECT_TRUE(overridden.outputDodResizingEnabled());
}

// Inputs set on the context feed the child directly, so no parent is needed to evaluate it.
TEST(OpAdapterExec, EvalHandsOverImagesOrAudio) {
    OpAdapter adapter;
    adapter.init(ID("adapterChild"), static_cast<Host const*>(nullptr));
    boost::intrusive_ptr<Image> image(new Image), stale(new Image);
    boost::intrusive_ptr<Audio> audio(new Audio), staleAudio(new Audio);
    OpAdapter::ExecContext ctx(adapter);
    // The second call for "both" adds the audio beside the image and does not replace it.
    ctx.setInput(ID("both"), image).setInput(ID("both"), audio).setInput(ID("sound"), audio);

    struct Case {
        char const* input;
        Image* image;
        Audio* audio;
    } const cases[] = {
        {"both", image.get(), staleAudio.get()},  // the image wins; audio is left alone
        {"sound", nullptr, audio.get()},
        {"neither", nullptr, nullptr},
    };
    for (Case const& c : cases) {
        Operator::EvalContext e;
        // Starting from old results shows which fields eval writes. The image is replaced in each
        // case, by null if there is none; the audio is left alone only when an image was found.
        e.image = stale;
        e.audio = staleAudio;
        ctx.eval(ID(c.input), e);
        EXPECT_EQ(e.image.get(), c.image) << c.input;
        EXPECT_EQ(e.audio.get(), c.audio) << c.input;
    }

    // evalOp runs the child with this context: it evaluates "input" into the result.
    ctx.setInput(ID("input"), image);
    Operator::EvalContext result;
    // The child returns true only if an image came back, so this also shows that its request for
    // "input" was answered by this context.
    EXPECT_TRUE(ctx.evalOp(ID("output"), result));
    EXPECT_EQ(result.image, image);
}

// prepareCopyOp reports whether the child can prepare but keeps the child's changes from the
// caller, while prepareOp lets (0, 0, 8, 8) through to the caller's context.
TEST(OpAdapterExec, PrepareCopyLeavesTheCallersOutputContext) {
    OpAdapter adapter;
    adapter.init(ID("adapterChild"), static_cast<Host const*>(nullptr));
    MapInput parent;
    OpAdapter::ExecContext ctx(adapter, parent);
    Box const before(2, 2, 4, 4);

    Operator::OutputContext out;
    out.dod = before;
    EXPECT_TRUE(ctx.prepareCopyOp(ID("output"), out));
    EXPECT_EQ(out.dod, before);

    EXPECT_TRUE(ctx.prepareOp(ID("output"), out));
    EXPECT_EQ(out.dod, Box(0, 0, 8, 8));

    // The adapter's own prepareOp runs over the given input context, with no overrides.
    ctx.setParam(ID("radius"), Value(0));
    // The child now reads radius 0 and refuses. The override belongs to ctx, so the adapter's own
    // call below still finds the inside value 10 and succeeds.
    EXPECT_FALSE(ctx.prepareOp(ID("output"), out));
    EXPECT_TRUE(adapter.prepareOp(ID("output"), parent, out));

    // The input context the child sees: prepare leaves the description alone, getDOD is the parent's.
    out.dod = before;
    ctx.prepare(ID("input"), out);
    EXPECT_EQ(out.dod, before);
    // The domain comes from MapInput. A context without a parent has nobody to ask and answers
    // with an empty box.
    EXPECT_EQ(ctx.getDOD(ID("input")), Box(1, 2, 3, 4));
    EXPECT_TRUE(OpAdapter::ExecContext(adapter).getDOD(ID("input")).isEmpty());
    EXPECT_FALSE(ctx.hostTransitionEnabled());
}

}  // namespace
}  // namespace fxx::OpAdapter_test
