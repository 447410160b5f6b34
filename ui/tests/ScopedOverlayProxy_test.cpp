/*
 * Puts a proxy overlay between a host and a child operator's control, with test doubles on both
 * sides. The control logs each event it receives into shared static counters, while a recording
 * context supplies parameter values and notes what is read and written. One helper sends a fixed
 * series of events, and the tests compare its answers with the log and the context's notes. The
 * fixture empties the log before each test and checks afterwards that no counted overlay or
 * operator is still alive.
 */
#include "ui/ScopedOverlayProxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/Operator.h"
#include "tests/support/RecordingDrawContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/ControllerOverlay.h"
#include "ui/PointController.h"
#include "ui/ScopedUiDefinition.h"
#include "ui/tests/OverlayFixtures.h"

namespace fxx::ScopedOverlayProxy_test {
namespace {

using Lines = std::vector<std::string>;
using test::RecordingUiContext;

// The two alive counts go up in constructors and down in destructors, so zero means that
// everything created was also destroyed.
struct Counters {
    int overlaysAlive = 0;
    int operatorsAlive = 0;
    Lines calls;
};
// The function-local static is built on first use, so it is ready whichever caller comes first,
// and all callers share the one object.
Counters& counters() {
    static Counters c;
    return c;
}

// A child's control: reads "position" on every call, writes it on mouse down, answers true.
class PointControl : public Overlay {
public:
    PointControl() { ++counters().overlaysAlive; }
    ~PointControl() override { --counters().overlaysAlive; }

    void draw(OverlayContext const&, DrawContext const&, UiDefinition::UpdateContext const& values) const override {
        // Logs the value it was given, so the log also shows which parameter the proxy resolved
        // "position" to.
        counters().calls.push_back("draw " + values.getValue(ID("position")).toString().str());
    }
    bool keyPress(OverlayContext const&, UiDefinition::UpdateContext const& values, KeyEvent const&) override {
        // The value is dropped on purpose: the read itself is what shows up in the context's list
        // of reads.
        values.getValue(ID("position"));
        counters().calls.push_back("keyPress");
        return true;
    }
    bool keyRelease(OverlayContext const&, UiDefinition::UpdateContext const&, KeyEvent const&) override {
        counters().calls.push_back("keyRelease");
        return true;
    }
    bool mouseHover(OverlayContext const&, UiDefinition::ChangeContext const& values, MouseEvent const&) override {
        values.getValue(ID("position"));
        counters().calls.push_back("mouseHover");
        return true;
    }
    bool mouseDown(OverlayContext const&, UiDefinition::ChangeContext const& values, MouseEvent const& e) override {
        // The control writes under its short name; with the prefix "spot" and a press at (3, 4)
        // the context must see "setValue spot.position (3.000000,4.000000)".
        values.setValue(ID("position"), Value(e.position));
        counters().calls.push_back("mouseDown");
        return true;
    }
    bool mouseMove(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) override {
        counters().calls.push_back("mouseMove");
        return true;
    }
    bool mouseRelease(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) override {
        counters().calls.push_back("mouseRelease");
        return true;
    }
    void enter() override { counters().calls.push_back("enter"); }
    void leave() override { counters().calls.push_back("leave"); }
};

class SpotDefinition : public UiDefinition {
public:
    // Returns a fresh overlay that the caller has to delete; a forgotten one leaves overlaysAlive
    // above zero in TearDown.
    Overlay* overlay() const override { return new PointControl; }
};

class SpotOperator : public Operator {
public:
    SpotOperator() { ++counters().operatorsAlive; }
    ~SpotOperator() override { --counters().operatorsAlive; }
    static Operator* create() { return new SpotOperator; }
    UiDefinition const* uiDef() const override {
        // Being static, the definition outlives the operator that returned it, so the pointer
        // stays valid after the operator is deleted.
        static SpotDefinition const def;
        return &def;
    }
};

// An operator without a UI definition, and one whose definition has no overlay.
class PlainOperator : public Operator {
public:
    static Operator* create() { return new PlainOperator; }
};
class NoOverlayOperator : public Operator {
public:
    static Operator* create() { return new NoOverlayOperator; }
    UiDefinition const* uiDef() const override {
        static UiDefinition const def;
        return &def;
    }
};

// These namespace-scope definitions are constructed before the tests run, and their ids are the
// ones the tests hand to the proxies. "proxyMissing", used further down, has no definition here.
Operator::Definition const spotDefinition(ID("proxySpot"), String("Proxy Spot"), &SpotOperator::create, 0x13);
Operator::Definition const plainDefinition(ID("proxyPlain"), String("Proxy Plain"), &PlainOperator::create, 0x3);
Operator::Definition const noOverlayDefinition(ID("proxyNoOverlay"), String("Proxy No Overlay"), &NoOverlayOperator::create, 0x3);

// Every call the host can make, in this order; "1" for each call the proxy reports as handled.
std::string runAllCalls(Overlay& overlay, RecordingUiContext const& values) {
    Overlay::OverlayContext ctx;
    test::RecordingDrawContext canvas;
    Overlay::KeyEvent key;
    Overlay::MouseEvent mouse{Point2D{3, 4}, 0};
    std::string answers;
    // draw, enter and leave return nothing, so the answer has six characters and these three calls
    // can be checked only through the log.
    overlay.draw(ctx, canvas, values);
    answers += overlay.keyPress(ctx, values, key) ? '1' : '0';
    answers += overlay.keyRelease(ctx, values, key) ? '1' : '0';
    answers += overlay.mouseHover(ctx, values, mouse) ? '1' : '0';
    answers += overlay.mouseDown(ctx, values, mouse) ? '1' : '0';
    answers += overlay.mouseMove(ctx, values, mouse) ? '1' : '0';
    answers += overlay.mouseRelease(ctx, values, mouse) ? '1' : '0';
    overlay.enter();
    overlay.leave();
    return answers;
}

class ScopedOverlayProxyTest : public ::testing::Test {
protected:
    // Only the log is cleared. The alive counts carry over, so an object leaked by one test makes
    // the following ones fail too.
    void SetUp() override { counters().calls.clear(); }
    // Runs after the locals of the test body are destroyed, so proxies declared there must already
    // have released their controls.
    void TearDown() override {
        EXPECT_EQ(counters().overlaysAlive, 0);
        EXPECT_EQ(counters().operatorsAlive, 0);
    }
};

TEST_F(ScopedOverlayProxyTest, EnableCheckHidesAndShowsTheControls) {
    ScopedOverlayProxy proxy(ID("proxySpot"), ID("spot"), true);
    ASSERT_NE(proxy.target(), nullptr);
    EXPECT_EQ(counters().operatorsAlive, 0);  // the operator was only needed for its overlay
    EXPECT_EQ(counters().overlaysAlive, 1);

    RecordingUiContext values;
    values.values[ID("spot.enable")] = Value(false);
    values.values[ID("spot.position")] = Value(Point2D{1, 2});
    // All six answers are 0, yet enter and leave still reach the control: they receive no context
    // from which the enable parameter could be read.
    EXPECT_EQ(runAllCalls(proxy, values), "000000");
    EXPECT_EQ(counters().calls, (Lines{"enter", "leave"}));
    // The mouse press was withheld as well, so "spot.position" was not written.
    EXPECT_TRUE(values.transcript.empty());

    // Switching the parameter on shows them again, reading and writing under the prefix.
    counters().calls.clear();
    // The hidden round read the enable parameter too; without this the exact list of reads below
    // would not match.
    values.reads.clear();
    values.values[ID("spot.enable")] = Value(true);
    EXPECT_EQ(runAllCalls(proxy, values), "111111");
    // draw still shows (1, 2) because it runs before mouseDown writes (3, 4).
    EXPECT_EQ(counters().calls, (Lines{"draw (1.000000,2.000000)", "keyPress", "keyRelease", "mouseHover", "mouseDown",
                                       "mouseMove", "mouseRelease", "enter", "leave"}));
    EXPECT_EQ(values.transcript, (Lines{"setValue spot.position (3.000000,4.000000)"}));
    // The enable parameter is read unscoped, once per call; the control's reads are scoped.
    EXPECT_EQ(values.reads, (Lines{"spot.enable", "spot.position", "spot.enable", "spot.position", "spot.enable",
                                   "spot.enable", "spot.position", "spot.enable", "spot.enable", "spot.enable"}));
}

TEST_F(ScopedOverlayProxyTest, WithoutTheCheckTheEnableParameterIsNeverRead) {
    ScopedOverlayProxy proxy(ID("proxySpot"), ID("spot"), false);
    RecordingUiContext values;
    // The parameter is stored as false so that a proxy which did consult it would answer with
    // zeros.
    values.values[ID("spot.enable")] = Value(false);
    EXPECT_EQ(runAllCalls(proxy, values), "111111");
    for (std::string const& id : values.reads) EXPECT_NE(id, "spot.enable");
}

TEST_F(ScopedOverlayProxyTest, EmptyPrefixReadsEnableAlone) {
    ScopedOverlayProxy proxy(ID("proxySpot"), ID(), true);
    RecordingUiContext values;
    values.values[ID("enable")] = Value(true);
    EXPECT_TRUE(proxy.isEnabled(values));
    // With no prefix the name is plain "enable", without a leading dot.
    EXPECT_EQ(values.reads, (Lines{"enable"}));
}

TEST_F(ScopedOverlayProxyTest, WithoutATargetNothingHappens) {
    // The three ways to end up without a target: no such operator, an operator without a UI
    // definition, and a definition without an overlay.
    for (char const* id : {"proxyMissing", "proxyPlain", "proxyNoOverlay"}) {
        ScopedOverlayProxy proxy(ID(id), ID("spot"), false);
        EXPECT_EQ(proxy.target(), nullptr) << id;
        RecordingUiContext values;
        // The enable check is off here, so the zeros come from the absent target alone.
        EXPECT_EQ(runAllCalls(proxy, values), "000000") << id;
        EXPECT_TRUE(counters().calls.empty()) << id;
    }
}

TEST_F(ScopedOverlayProxyTest, ScopedUiDefinitionHandsOutAProxy) {
    struct Case {
        bool enable;
        std::vector<ID> enablers;
    } const cases[] = {{true, {ID("glow.enable")}}, {false, {}}};
    for (Case const& c : cases) {
        // With the check on, the definition names "glow.enable" as its enabler; with it off, both
        // lists stay empty.
        ScopedUiDefinition const def(ID("glow"), ID("proxySpot"), c.enable);
        EXPECT_EQ(def.type(), UiDefinition::kType_Default);
        EXPECT_EQ(def.enablerList(), c.enablers);
        EXPECT_TRUE(def.disablerList().empty());

        // overlay() hands ownership to the caller, so the unique_ptr deletes the proxy and with it
        // the control.
        std::unique_ptr<Overlay> overlay(def.overlay());
        auto* proxy = dynamic_cast<ScopedOverlayProxy*>(overlay.get());
        ASSERT_NE(proxy, nullptr);
        EXPECT_EQ(proxy->prefix(), "glow");
        EXPECT_EQ(proxy->checksEnable(), c.enable);
        // The type of the target shows that the control came from the operator "proxySpot".
        EXPECT_NE(dynamic_cast<PointControl*>(proxy->target()), nullptr);
    }
}

TEST_F(ScopedOverlayProxyTest, AGivenOverlayIsSharedAndReleasedWithTheProxy) {
    auto control = std::make_shared<PointControl>();
    // A weak_ptr observes the control without keeping it alive.
    std::weak_ptr<Overlay> watch = control;
    {
        ScopedOverlayProxy proxy(control, ID("spot"), false);
        // Drops the test's own reference, which leaves the proxy holding the last one.
        control.reset();
        EXPECT_FALSE(watch.expired());  // the proxy keeps it alive
        RecordingUiContext values;
        EXPECT_EQ(runAllCalls(proxy, values), "111111");
    }
    EXPECT_TRUE(watch.expired());
    // A null pointer is accepted and gives a proxy that answers false to all events.
    ScopedOverlayProxy empty(std::shared_ptr<Overlay>(), ID("spot"), true);
    RecordingUiContext values;
    EXPECT_EQ(runAllCalls(empty, values), "000000");
}

TEST_F(ScopedOverlayProxyTest, APointControllerUnderTheProxyDragsThePrefixedParameter) {
    auto controls = ControllerOverlay::create();
    controls->addController(PointController::create(ID("position")));
    ScopedOverlayProxy proxy(controls, ID("spot"), true);
    Overlay::OverlayContext const ctx = test::overlayContext(200, 100);
    RecordingUiContext values;
    values.values[ID("spot.enable")] = Value(true);
    values.values[ID("spot.position")] = Value(Point2D{0, 0});
    // (100, 50) is the centre of the 200 by 100 frame, which is where the stored value (0, 0)
    // lies, so the press hits the point.
    Overlay::MouseEvent const press{Point2D{100, 50}, 0};
    ASSERT_TRUE(proxy.mouseHover(ctx, values, press));
    ASSERT_TRUE(proxy.mouseDown(ctx, values, press));
    ASSERT_TRUE(proxy.mouseMove(ctx, values, Overlay::MouseEvent{Point2D{120, 40}, 0}));
    // The drag ends at (120, 40): 120 / 200 - 0.5 = 0.1 and 40 / 100 - 0.5 = -0.1.
    EXPECT_LT(test::distance(values.values[ID("spot.position")].toPoint(), Point2D{0.1f, -0.1f}), 1e-6);
    // The controller knows only the name "position", so an entry under that name would mean that a
    // write had bypassed the prefix.
    EXPECT_EQ(values.values.count(ID("position")), 0u);

    test::RecordingDrawContext canvas;
    proxy.draw(ctx, canvas, values);
    ASSERT_FALSE(canvas.calls.empty());
    // Drawing maps the value back to pixels: 100 + 0.1 * 200 = 120 and 50 - 0.1 * 100 = 40.
    EXPECT_LT(test::distance(canvas.calls[1].points[0], Point2D{120, 40}), 1e-4);
}

TEST_F(ScopedOverlayProxyTest, ScopedUiDefinitionSwitchesItsGroup) {
    ScopedUiDefinition const def(ID("glow"), ID("proxySpot"), true);
    RecordingUiContext values;
    values.values[ID("glow.enable")] = Value(false);
    // changed() only requests an update of the whole group, and the context merely records that,
    // so the test calls update() for one member itself.
    def.changed(ID("glow.enable"), values);
    def.update(ID("glow.radius"), values);
    EXPECT_EQ(values.transcript, (Lines{"update glow.*", "setEnabled glow.radius 0"}));
}

}  // namespace
}  // namespace fxx::ScopedOverlayProxy_test
