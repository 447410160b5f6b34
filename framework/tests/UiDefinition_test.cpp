/*
 * Checks how a definition's enablers and disablers become calls on a UI context, and how scoped
 * contexts rename identifiers on the way. A RecordingUiContext stands at the end of each path,
 * answers reads from its values and writes down calls as text. Whole lists of lines are compared,
 * so a missing, extra or reordered call fails. A changed switch only asks for an update of its
 * group; a separate update of a parameter reads the switches and sets its enabled state. With a
 * child definition, one leading name is taken off the identifier before the child sees it and put
 * back on everything the child asks for.
 */
#include "framework/UiDefinition.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/RecordingUiContext.h"

namespace fxx::UiDefinition_test {
namespace {

using Lines = std::vector<std::string>;
using test::RecordingUiContext;

// One enabler and two disablers: glow.enable switches glow, glow.on can switch glow off, and
// shadow.off can switch shadow off.
UiDefinition makeDefinition() {
    UiDefinition def;
    // The add calls chain. The part before the last dot names the group a switch governs, so glow
    // has two switches and shadow one.
    def.addEnabler(ID("glow.enable")).addDisabler(ID("glow.on")).addDisabler(ID("shadow.off"));
    return def;
}

// The contexts hold no values, so the request to update a group does not depend on what the switch
// is set to. An ordinary parameter such as glow.radius, or the bare name enable, asks for nothing.
TEST(UiDefinition, ChangeOfASwitchAsksToUpdateItsGroup) {
    struct Case {
        char const* changed;
        Lines expected;
    } const cases[] = {
        {"glow.enable", {"update glow.*"}},
        {"glow.on", {"update glow.*"}},
        {"shadow.off", {"update shadow.*"}},
        {"glow.radius", {}},
        {"enable", {}},
    };
    UiDefinition const def = makeDefinition();
    for (Case const& c : cases) {
        RecordingUiContext ctx;
        def.changed(ID(c.changed), ctx);
        EXPECT_EQ(ctx.transcript, c.expected) << c.changed;
    }
}

// One update of param against a context that holds values. An identifier left out of values counts
// as missing, which is different from one that is off.
struct UpdateCase {
    char const* name;
    char const* param;
    ValueMap values;
    Lines expected;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of UpdateCase.
// Failures then print the case's name instead of its raw bytes.
void PrintTo(UpdateCase const& c, std::ostream* os) { *os << c.name; }

class UiDefinitionUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UiDefinitionUpdate, SwitchesFollowTheirValues) {
    UpdateCase const& c = GetParam();
    RecordingUiContext ctx;
    ctx.values = c.values;
    // Only param is updated, so expected lists what this one parameter receives, not what the rest
    // of its group would.
    makeDefinition().update(ID(c.param), ctx);
    EXPECT_EQ(ctx.transcript, c.expected);
}

Value const on(true), off(false);

// An enabler that has a value always sets the state, to 1 or 0, and a missing one does nothing. A
// disabler acts only when off or missing, and then adds a 0 after the enabler's line: enable on
// with glow.on off gives 1, then 0. No switch acts on itself, so glow.on with both off gets a
// single 0, from the enabler. The base has to match up to a dot, hence glowing.radius is left
// alone while glow.quality.steps is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, UiDefinitionUpdate,
    ::testing::Values(
        UpdateCase{"EnablerOff", "glow.radius", {{ID("glow.enable"), off}, {ID("glow.on"), on}}, {"setEnabled glow.radius 0"}},
        UpdateCase{"EnablerOn", "glow.radius", {{ID("glow.enable"), on}, {ID("glow.on"), on}}, {"setEnabled glow.radius 1"}},
        UpdateCase{"DisablerAppliedAfterEnabler", "glow.radius", {{ID("glow.enable"), on}, {ID("glow.on"), off}},
                   {"setEnabled glow.radius 1", "setEnabled glow.radius 0"}},
        UpdateCase{"MissingEnablerLeavesTheState", "glow.radius", {{ID("glow.on"), on}}, {}},
        UpdateCase{"EnablerIsNotSwitchedByItself", "glow.enable", {{ID("glow.enable"), off}, {ID("glow.on"), on}}, {}},
        UpdateCase{"DisablerIsSwitchedByTheEnabler", "glow.on", {{ID("glow.enable"), off}, {ID("glow.on"), off}},
                   {"setEnabled glow.on 0"}},
        UpdateCase{"NestedParameterHasTheBase", "glow.quality.steps", {{ID("glow.enable"), off}, {ID("glow.on"), on}},
                   {"setEnabled glow.quality.steps 0"}},
        UpdateCase{"MissingDisablerDisables", "shadow.radius", {}, {"setEnabled shadow.radius 0"}},
        UpdateCase{"DisablerOnLeavesTheState", "shadow.radius", {{ID("shadow.off"), on}}, {}},
        UpdateCase{"OtherGroupUntouched", "blur.radius", {{ID("glow.enable"), off}}, {}},
        UpdateCase{"PrefixIsNotABase", "glowing.radius", {{ID("glow.enable"), off}}, {}}),
    [](auto const& info) { return std::string(info.param.name); });

// Updating a list becomes one update per item, in list order. The scope and a dot go in front of
// each item, an empty scope adds no dot, and an empty list gives no calls.
TEST(UiDefinition, UpdateOfAList) {
    struct Case {
        StringList items;
        char const* scope;
        Lines expected;
    } const cases[] = {
        {{"a", "b"}, "glow", {"update glow.a", "update glow.b"}},
        {{"a", "b"}, "", {"update a", "update b"}},
        {{}, "glow", {}},
    };
    for (Case const& c : cases) {
        RecordingUiContext ctx;
        ctx.update(c.items, ID(c.scope));
        EXPECT_EQ(ctx.transcript, c.expected) << c.scope;
    }
}

TEST(UiDefinition, ChangeContextDefaultsGoThroughValues) {
    RecordingUiContext ctx;
    ctx.setValueFromString(ID("a"), String("0.25"));
    ctx.setValueFromString(ID("b"), String("true"));
    EXPECT_EQ(ctx.values[ID("a")].toDouble(), 0.25);
    // The type is checked as well as the text, because a value kept as the string "true" would
    // read back the same.
    EXPECT_EQ(ctx.values[ID("b")].type(), Value::kType_Bool);
    EXPECT_EQ(ctx.getValueAsString(ID("b")), "true");
    // Reading a value that was never set gives an empty string.
    EXPECT_TRUE(ctx.getValueAsString(ID("none")).empty());
}

// ---- scoped contexts ---------------------------------------------------------------------------

// Everything a scoped context forwarded to the recorder: its transcript, then its reads.
Lines forwarded(RecordingUiContext const& rec) {
    // Calls come first and reads after them, so the order between a call and a read is lost; only
    // the order within each kind is compared.
    Lines lines = rec.transcript;
    for (std::string const& id : rec.reads) lines.push_back("read " + id);
    return lines;
}

// Operations of the update context: every scoped context has them.
struct UpdateOpCase {
    char const* name;
    // Takes the base context, so one lambda can be run on all three scoped contexts.
    std::function<void(UiDefinition::UpdateContext const&)> call;
    Lines delegate;  // what ScopedContextDelegate forwards
    Lines scoped;    // what ScopedChangeContext and ScopedUpdateContext forward
};

void PrintTo(UpdateOpCase const& c, std::ostream* os) { *os << c.name; }

class ScopedUpdateOps : public ::testing::TestWithParam<UpdateOpCase> {};

// Each scoped context gets its own recorder, since a shared one would mix their lines. The scoped
// contexts are temporaries that last until the end of their call.
TEST_P(ScopedUpdateOps, PrefixWhatTheyShould) {
    UpdateOpCase const& c = GetParam();
    RecordingUiContext a, b, u;
    c.call(UiDefinition::ScopedContextDelegate(ID("glow"), a));
    c.call(UiDefinition::ScopedChangeContext(ID("glow"), b));
    c.call(UiDefinition::ScopedUpdateContext(ID("glow"), u));
    EXPECT_EQ(forwarded(a), c.delegate);
    EXPECT_EQ(forwarded(b), c.scoped);
    EXPECT_EQ(forwarded(u), c.scoped);
}

// Wraps an expression in a lambda without captures. Commas in expr are harmless only inside round
// brackets, as in the argument lists below. The macro is undefined after its table because the
// next table needs another context type.
#define CALL(expr) [](UiDefinition::UpdateContext const& ctx) { expr; }

// Most operations turn radius into glow.radius in all three contexts. getInput and isEnabled pass
// the name on unchanged, and getDOD differs: the delegate forwards input, the other two forward
// glow.input.
INSTANTIATE_TEST_SUITE_P(
    Operations, ScopedUpdateOps,
    ::testing::Values(
        UpdateOpCase{"setEnabled", CALL(ctx.setEnabled(ID("radius"), true)), {"setEnabled glow.radius 1"},
                     {"setEnabled glow.radius 1"}},
        UpdateOpCase{"setVisible", CALL(ctx.setVisible(ID("radius"), false)), {"setVisible glow.radius 0"},
                     {"setVisible glow.radius 0"}},
        UpdateOpCase{"getLabelAsString", CALL(ctx.getLabelAsString(ID("radius"))), {"getLabelAsString glow.radius"},
                     {"getLabelAsString glow.radius"}},
        UpdateOpCase{"getValue", CALL(ctx.getValue(ID("radius"))), {"read glow.radius"}, {"read glow.radius"}},
        UpdateOpCase{"getParam", CALL(ctx.getParam(ID("radius"))), {"read glow.radius"}, {"read glow.radius"}},
        UpdateOpCase{"getInput", CALL(ctx.getInput(ID("input"))), {"getInput input"}, {"getInput input"}},
        UpdateOpCase{"getDOD", CALL(ctx.getDOD(ID("input"))), {"getDOD input"}, {"getDOD glow.input"}},
        UpdateOpCase{"isEnabled", CALL(ctx.isEnabled(ID("radius"))), {"isEnabled radius"}, {"isEnabled radius"}},
        UpdateOpCase{"log", CALL(ctx.log(String("hi"))), {"log hi"}, {"log hi"}}),
    [](auto const& info) { return std::string(info.param.name); });

#undef CALL

// Operations of the change context: the delegate and the scoped change context.
struct ChangeOpCase {
    char const* name;
    std::function<void(UiDefinition::ChangeContext const&)> call;
    Lines delegate;
    // What ScopedChangeContext forwards. An empty list means that the call must not reach the
    // wrapped context.
    Lines change;
};

void PrintTo(ChangeOpCase const& c, std::ostream* os) { *os << c.name; }

class ScopedChangeOps : public ::testing::TestWithParam<ChangeOpCase> {};

// ScopedUpdateContext has no part here, because these lambdas need a ChangeContext.
TEST_P(ScopedChangeOps, PrefixWhatTheyShould) {
    ChangeOpCase const& c = GetParam();
    RecordingUiContext a, b;
    c.call(UiDefinition::ScopedContextDelegate(ID("glow"), a));
    c.call(UiDefinition::ScopedChangeContext(ID("glow"), b));
    EXPECT_EQ(forwarded(a), c.delegate);
    EXPECT_EQ(forwarded(b), c.change);
}

#define CALL(expr) [](UiDefinition::ChangeContext const& ctx) { expr; }

// The two contexts differ on setItemList and on the setValuesBegin and setValuesEnd pair: the
// delegate forwards them, the change context drops them. In updateList both scopes add up, so a
// becomes sub.a and then glow.sub.a.
INSTANTIATE_TEST_SUITE_P(
    Operations, ScopedChangeOps,
    ::testing::Values(
        ChangeOpCase{"setValue", CALL(ctx.setValue(ID("radius"), Value(std::int32_t(2)))), {"setValue glow.radius 2"},
                     {"setValue glow.radius 2"}},
        ChangeOpCase{"update", CALL(ctx.update(ID("radius"))), {"update glow.radius"}, {"update glow.radius"}},
        ChangeOpCase{"getValueAsString", CALL(ctx.getValueAsString(ID("radius"))), {"read glow.radius"},
                     {"read glow.radius"}},
        ChangeOpCase{"setValueFromString", CALL(ctx.setValueFromString(ID("radius"), String("3"))),
                     {"setValue glow.radius 3"}, {"setValue glow.radius 3"}},
        ChangeOpCase{"setItemList", CALL(ctx.setItemList(ID("radius"), StringList{"a", "b"})),
                     {"setItemList glow.radius a,b"}, {}},
        ChangeOpCase{"updateList", CALL(ctx.update(StringList{"a", "b"}, ID("sub"))),
                     {"update glow.sub.a", "update glow.sub.b"}, {"update glow.sub.a", "update glow.sub.b"}},
        ChangeOpCase{"setValuesBracket", CALL(ctx.setValuesBegin(); ctx.setValuesEnd()),
                     {"setValuesBegin", "setValuesEnd"}, {}}),
    [](auto const& info) { return std::string(info.param.name); });

#undef CALL

TEST(ScopedContexts, HostDataPassesThrough) {
    RecordingUiContext rec;
    // Any distinct address will do as a host, as the test only compares the pointer.
    rec.hostPtr = reinterpret_cast<Host const*>(&rec);
    rec.currentFrame = 12;
    rec.rate = 30;
    rec.frames = 48;
    UiDefinition::ScopedContextDelegate delegate(ID("glow"), rec);
    UiDefinition::ScopedChangeContext change(ID("glow"), rec);
    UiDefinition::ScopedUpdateContext update(ID("glow"), rec);
    // The casts give the braced list a single element type, without which the loop could not
    // deduce one from three different pointer types.
    for (UiDefinition::UpdateContext const* ctx :
         {static_cast<UiDefinition::UpdateContext const*>(&delegate), static_cast<UiDefinition::UpdateContext const*>(&change),
          static_cast<UiDefinition::UpdateContext const*>(&update)}) {
        EXPECT_EQ(ctx->host(), rec.hostPtr);
        EXPECT_EQ(ctx->frame(), 12);
        EXPECT_EQ(ctx->frameRate(), 30);
        EXPECT_EQ(ctx->duration(), 48);
        EXPECT_FALSE(ctx->outputDodResizingEnabled());
    }
}

// An update context cannot take changes, so setValue, update and setValuesBegin vanish without an
// error. setEnabled still goes through and gathers both prefixes: radius, glow.radius,
// outer.glow.radius.
TEST(ScopedContexts, DelegateOverAnUpdateContextDropsChanges) {
    RecordingUiContext rec;
    rec.values[ID("outer.glow.radius")] = Value(std::int32_t(5));
    UiDefinition::ScopedUpdateContext outer(ID("outer"), rec);
    UiDefinition::ScopedContextDelegate delegate(ID("glow"), outer);
    delegate.setValue(ID("radius"), Value(1));
    delegate.update(ID("radius"));
    delegate.setValuesBegin();
    delegate.setEnabled(ID("radius"), false);
    EXPECT_EQ(rec.transcript, (Lines{"setEnabled outer.glow.radius 0"}));
    // Reads pass through both scopes too, and the 5 shows that the setValue above did not take
    // effect.
    EXPECT_EQ(delegate.getValueAsString(ID("radius")), "5");
}

// ---- scoped use of a child's definition ----------------------------------------------------------

// Records the identifiers the base operations are called with.
class RecordingDefinition : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        // The identifier is noted before the base runs, and the base is still called so that the
        // switches keep working.
        seen.push_back("changed " + id.str());
        UiDefinition::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        seen.push_back("update " + id.str());
        UiDefinition::update(id, ctx);
    }
    // Mutable because the overrides that append to it are const.
    mutable Lines seen;
};

TEST(UiDefinition, ScopedUseReprefixesIdentifiers) {
    RecordingDefinition child;
    child.addEnabler(ID("blur.enable"));

    RecordingUiContext ctx;
    // The value is stored under the full name, while the child knows its switch as blur.enable.
    // The child finds it only if the context it is given puts glow back in front.
    ctx.values[ID("glow.blur.enable")] = Value(false);
    child.scopedChanged(ID("glow.blur.enable"), ctx);
    child.scopedUpdate(ID("glow.blur.radius"), ctx);
    EXPECT_EQ(child.seen, (Lines{"changed blur.enable", "update blur.radius"}));
    EXPECT_EQ(ctx.transcript, (Lines{"update glow.blur.*", "setEnabled glow.blur.radius 0"}));
    // The single read comes from the update; handling the change reads no value.
    EXPECT_EQ(ctx.reads, (Lines{"glow.blur.enable"}));

    // One level only: no update at all, and a change of an empty identifier.
    child.seen.clear();
    ctx.transcript.clear();
    // Neither identifier leaves a name once the first level is gone: radius has no dot, and
    // nothing follows the dot in "glow.".
    child.scopedUpdate(ID("radius"), ctx);
    child.scopedUpdate(ID("glow."), ctx);
    child.scopedChanged(ID("radius"), ctx);
    // The trailing space is followed by the empty identifier. It matches no switch, so the
    // transcript stays empty even though changed was called.
    EXPECT_EQ(child.seen, (Lines{"changed "}));
    EXPECT_TRUE(ctx.transcript.empty());
}

TEST(UiDefinition, ParamInfoTypeAndCopies) {
    UiDefinition def = makeDefinition();
    EXPECT_EQ(def.type(), UiDefinition::kType_Default);
    // An unknown identifier gives null, so callers must test the pointer before using it.
    EXPECT_EQ(def.get(ID("a")), nullptr);
    def.set(ID("a"), UiDefinition::ParamInfo{String("x"), String("y")});
    ASSERT_NE(def.get(ID("a")), nullptr);
    EXPECT_EQ(def.get(ID("a"))->second, "y");
    EXPECT_EQ(def.overlay(), nullptr);

    // The copy must carry the parameter info and both switch lists, with the disablers in the
    // order they were added.
    UiDefinition copy(def);
    EXPECT_EQ(copy.get(ID("a"))->first, "x");
    EXPECT_EQ(copy.enablerList(), (std::vector<ID>{ID("glow.enable")}));
    EXPECT_EQ(copy.disablerList(), (std::vector<ID>{ID("glow.on"), ID("shadow.off")}));
}

}  // namespace
}  // namespace fxx::UiDefinition_test
