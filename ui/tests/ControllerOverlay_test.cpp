#include "ui/ControllerOverlay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/RecordingDrawContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/tests/OverlayFixtures.h"

namespace fxx::ControllerOverlay_test {
namespace {

using Lines = std::vector<std::string>;
using test::RecordingDrawContext;
using test::RecordingUiContext;

// A controller that logs every call as "<name> <call>", reads its parameter on hit and writes it
// on move, and is hit while the pointer's x lies in [lo, hi).
class Probe : public ControllerOverlay::Controller {
public:
    Probe(std::string name, Lines& log, float lo, float hi, bool consumeKeys = false)
        : Controller(ID(name.c_str())), name(std::move(name)), log(log), lo(lo), hi(hi), consumeKeys(consumeKeys) {}

    void draw(Overlay::OverlayContext const&, Overlay::DrawContext const&, UiDefinition::UpdateContext const&,
              bool active) const override {
        log.push_back(name + (active ? " draw active" : " draw"));
    }
    bool hit(Overlay::OverlayContext const&, UiDefinition::UpdateContext const& values,
             Overlay::MouseEvent const& e) override {
        get(values, id);
        log.push_back(name + " hit");
        return e.position.x >= lo && e.position.x < hi;
    }
    bool beginMove(Overlay::OverlayContext const&, UiDefinition::ChangeContext const&,
                   Overlay::MouseEvent const&) override {
        log.push_back(name + " beginMove");
        return true;
    }
    void move(Overlay::OverlayContext const&, UiDefinition::ChangeContext const& values,
              Overlay::MouseEvent const& e) override {
        set(values, id, Value(e.position.x));
        log.push_back(name + " move");
    }
    void endMove(Overlay::OverlayContext const&, UiDefinition::ChangeContext const&, Overlay::MouseEvent const&) override {
        log.push_back(name + " endMove");
    }
    bool keyPress(Overlay::OverlayContext const&, UiDefinition::UpdateContext const&, Overlay::KeyEvent const&) override {
        log.push_back(name + " keyPress");
        return consumeKeys;
    }
    void enter() override { log.push_back(name + " enter"); }
    void leave() override { log.push_back(name + " leave"); }

    std::string name;
    Lines& log;
    float lo, hi;
    bool consumeKeys;
};

// A child overlay hit on the same rule.
class ChildOverlay : public Overlay {
public:
    ChildOverlay(Lines& log, float lo, float hi) : log(log), lo(lo), hi(hi) {}
    void draw(OverlayContext const&, DrawContext const&, UiDefinition::UpdateContext const& values) const override {
        values.getValue(ID("level"));
        log.push_back("child draw");
    }
    bool mouseHover(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const& e) override {
        log.push_back("child hover");
        return e.position.x >= lo && e.position.x < hi;
    }
    bool mouseDown(OverlayContext const&, UiDefinition::ChangeContext const& values, MouseEvent const&) override {
        values.setValue(ID("level"), Value(1.0f));
        log.push_back("child down");
        return true;
    }
    bool mouseMove(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) override {
        log.push_back("child move");
        return true;
    }
    bool mouseRelease(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) override {
        log.push_back("child release");
        return true;
    }
    bool keyPress(OverlayContext const&, UiDefinition::UpdateContext const&, KeyEvent const&) override {
        log.push_back("child keyPress");
        return true;
    }
    void enter() override { log.push_back("child enter"); }

    Lines& log;
    float lo, hi;
};

Overlay::MouseEvent at(float x) { return Overlay::MouseEvent{Point2D{x, 0}, 0}; }

class ControllerOverlayTest : public ::testing::Test {
protected:
    Overlay::OverlayContext ctx = test::overlayContext(100, 100);
    RecordingUiContext values;
    RecordingDrawContext canvas;
    Lines log;
};

TEST_F(ControllerOverlayTest, EmptyContainerDoesNothing) {
    auto overlay = ControllerOverlay::create();
    overlay->draw(ctx, canvas, values);
    EXPECT_FALSE(overlay->mouseHover(ctx, values, at(1)));
    EXPECT_FALSE(overlay->mouseDown(ctx, values, at(1)));
    EXPECT_FALSE(overlay->mouseMove(ctx, values, at(1)));
    EXPECT_FALSE(overlay->mouseRelease(ctx, values, at(1)));
    EXPECT_FALSE(overlay->keyPress(ctx, values, {}));
    EXPECT_FALSE(overlay->keyRelease(ctx, values, {}));
    EXPECT_TRUE(canvas.calls.empty());
    EXPECT_TRUE(values.transcript.empty());
}

TEST_F(ControllerOverlayTest, HoverPicksFirstHitControllerBeforeOverlaysAndKeepsItThroughTheDrag) {
    ControllerOverlay overlay(ID("spot"));
    overlay.addOverlay(std::make_shared<ChildOverlay>(log, 0, 100));
    auto a = overlay.addController(std::make_shared<Probe>("a", log, 10, 30));
    auto b = overlay.addController(std::make_shared<Probe>("b", log, 20, 40));

    // Overlapping controllers: the first added wins; the child overlay is not asked.
    EXPECT_TRUE(overlay.mouseHover(ctx, values, at(25)));
    EXPECT_EQ(overlay.activeController(), a);
    EXPECT_EQ(log, (Lines{"a hit"}));
    EXPECT_EQ(values.reads, (std::vector<std::string>{"spot.a"}));

    // Press, drag and release go to it wherever the pointer goes; values are written scoped.
    log.clear();
    EXPECT_TRUE(overlay.mouseDown(ctx, values, at(90)));
    EXPECT_TRUE(overlay.mouseMove(ctx, values, at(95)));
    EXPECT_TRUE(overlay.mouseRelease(ctx, values, at(99)));
    EXPECT_EQ(log, (Lines{"a beginMove", "a move", "a endMove"}));
    EXPECT_EQ(values.values[ID("spot.a")].toFloat(), 95.0f);
    EXPECT_EQ(overlay.activeController(), a);

    // Drawing: children first, then controllers, the active one flagged.
    log.clear();
    overlay.draw(ctx, canvas, values);
    EXPECT_EQ(log, (Lines{"child draw", "a draw active", "b draw"}));
    EXPECT_EQ(values.reads.back(), "spot.level");

    // Only the second controller under the pointer.
    log.clear();
    EXPECT_TRUE(overlay.mouseHover(ctx, values, at(35)));
    EXPECT_EQ(overlay.activeController(), b);
    EXPECT_EQ(log, (Lines{"a hit", "b hit"}));

    // Only the child overlay: it takes the press, the controller choice is cleared.
    log.clear();
    EXPECT_TRUE(overlay.mouseHover(ctx, values, at(60)));
    EXPECT_EQ(overlay.activeController(), nullptr);
    EXPECT_TRUE(overlay.mouseDown(ctx, values, at(60)));
    EXPECT_TRUE(overlay.mouseMove(ctx, values, at(61)));
    EXPECT_TRUE(overlay.mouseRelease(ctx, values, at(62)));
    EXPECT_EQ(log, (Lines{"a hit", "b hit", "child hover", "child down", "child move", "child release"}));
    EXPECT_EQ(values.values[ID("spot.level")].toFloat(), 1.0f);

    // Nothing under the pointer: nothing active, a press is not consumed.
    EXPECT_FALSE(overlay.mouseHover(ctx, values, at(200)));
    EXPECT_FALSE(overlay.mouseDown(ctx, values, at(200)));
    EXPECT_EQ(overlay.activeOverlay(), nullptr);
}

TEST_F(ControllerOverlayTest, HostedVariantKeepsTheLastHoveredItem) {
    auto overlay = ControllerOverlayHosted::create();
    auto a = overlay->addController(std::make_shared<Probe>("a", log, 10, 30));
    EXPECT_TRUE(overlay->mouseHover(ctx, values, at(15)));
    EXPECT_FALSE(overlay->mouseHover(ctx, values, at(50)));
    EXPECT_EQ(overlay->activeController(), a);
    log.clear();
    EXPECT_TRUE(overlay->mouseDown(ctx, values, at(50)));
    EXPECT_EQ(log, (Lines{"a beginMove"}));
    // Its prefix is empty: identifiers pass unchanged.
    overlay->mouseMove(ctx, values, at(51));
    EXPECT_EQ(values.values[ID("a")].toFloat(), 51.0f);
}

TEST_F(ControllerOverlayTest, DisabledControllersAreSkipped) {
    auto overlay = ControllerOverlay::create();
    auto a = overlay->addController(std::make_shared<Probe>("a", log, 0, 100, true));
    overlay->addOverlay(std::make_shared<ChildOverlay>(log, 0, 100));
    a->enabled = false;
    overlay->draw(ctx, canvas, values);
    EXPECT_TRUE(overlay->mouseHover(ctx, values, at(5)));  // the child takes it
    EXPECT_TRUE(overlay->keyPress(ctx, values, {}));
    overlay->enter();
    overlay->leave();
    EXPECT_EQ(log, (Lines{"child draw", "child hover", "child keyPress", "child enter"}));
}

TEST_F(ControllerOverlayTest, KeysEnterAndLeaveReachEveryone) {
    auto overlay = ControllerOverlay::create();
    overlay->addController(std::make_shared<Probe>("a", log, 0, 0, false));
    overlay->addController(std::make_shared<Probe>("b", log, 0, 0, true));
    overlay->addController(std::make_shared<Probe>("c", log, 0, 0, true));
    overlay->addOverlay(std::make_shared<ChildOverlay>(log, 0, 0));
    EXPECT_TRUE(overlay->keyPress(ctx, values, {}));
    EXPECT_FALSE(overlay->keyRelease(ctx, values, {}));  // the base controller ignores releases
    overlay->enter();
    overlay->leave();
    EXPECT_EQ(log, (Lines{"a keyPress", "b keyPress", "a enter", "b enter", "c enter", "child enter", "a leave",
                          "b leave", "c leave"}));
}

TEST_F(ControllerOverlayTest, RemovingTheActiveControllerLeavesItActiveUntilTheNextHover) {
    auto overlay = ControllerOverlay::create();
    auto a = overlay->addController(std::make_shared<Probe>("a", log, 0, 10));
    auto b = overlay->addController(std::make_shared<Probe>("b", log, 0, 10));
    auto stranger = std::make_shared<Probe>("x", log, 0, 10);
    overlay->removeController(stranger);
    EXPECT_EQ(overlay->controllers().size(), 2u);
    overlay->mouseHover(ctx, values, at(5));
    overlay->removeController(a);
    EXPECT_EQ(overlay->controllers(), (std::vector<std::shared_ptr<ControllerOverlay::Controller>>{b}));
    EXPECT_EQ(overlay->activeController(), a);
    log.clear();
    EXPECT_TRUE(overlay->mouseDown(ctx, values, at(5)));
    EXPECT_EQ(log, (Lines{"a beginMove"}));
    overlay->mouseHover(ctx, values, at(5));
    EXPECT_EQ(overlay->activeController(), b);
}

TEST_F(ControllerOverlayTest, GroupActivatesItsHitChild) {
    auto group = std::make_shared<GroupController>(ID());
    auto a = group->addController(std::make_shared<Probe>("a", log, 0, 10));
    auto b = group->addController(std::make_shared<Probe>("b", log, 10, 20));
    auto overlay = ControllerOverlay::create();
    overlay->addController(group);

    // Without an active child the group starts no drag.
    EXPECT_FALSE(group->beginMove(ctx, values, at(15)));
    EXPECT_TRUE(overlay->mouseHover(ctx, values, at(15)));
    EXPECT_EQ(group->activeController(), b);
    overlay->draw(ctx, canvas, values);
    group->draw(ctx, canvas, values, false);  // an inactive group draws all its children inactive
    EXPECT_EQ(log, (Lines{"a hit", "b hit", "a draw", "b draw active", "a draw", "b draw"}));

    log.clear();
    EXPECT_TRUE(overlay->mouseDown(ctx, values, at(15)));
    overlay->mouseMove(ctx, values, at(16));
    overlay->mouseRelease(ctx, values, at(17));
    EXPECT_EQ(log, (Lines{"b beginMove", "b move", "b endMove"}));

    // A hover that misses clears the child.
    EXPECT_FALSE(overlay->mouseHover(ctx, values, at(50)));
    EXPECT_EQ(group->activeController(), nullptr);
    group->removeController(a);
    EXPECT_EQ(group->children().size(), 1u);
}

}  // namespace
}  // namespace fxx::ControllerOverlay_test
