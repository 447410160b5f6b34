// Push buttons, the choosers of path parameters and forced updates, pressed through the headless
// host with scripted panels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ParamDef.h"
#include "host/Effect.h"
#include "host/Platform.h"
#include "host/tests/HostTestEnvironment.h"
#include "host/tests/HostUiTestEffects.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Panels.h"
#include "platform/foundation/Preferences.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"

namespace fxx::Buttons_test {

using fxx::ID;

namespace {

// Drives one fog effect with panels answered from a script instead of a user. The effect pointer
// is borrowed from the instance's object and is used only while the instance lives. The panel
// script is shared by the process, hence the reset on both sides of a test.
class Buttons : public ::testing::Test {
protected:
    Buttons() {
        fxx::platform::PanelScript::shared().reset();
        instance = host.createInstance("SLX_fog");
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        // Cleared last, so changes recorded while the instance was set up do not count as the
        // result of a press.
        hosttest::uiChanges().clear();
    }
    ~Buttons() override { fxx::platform::PanelScript::shared().reset(); }

    // The lookup's result is dereferenced unchecked, so the id has to name a declared parameter.
    std::uint32_t hostId(std::string const& id) const {
        return std::uint32_t(effect->driver()->findParam(ID(id))->hostId);
    }
    // For text parameters: std::get throws when the stored value is of another type.
    std::string text(std::string const& id) {
        return std::get<std::string>(instance->parameters().valueAt(hostId(id), kCMTimeZero));
    }
    // Presses a button and lets the main queue run what it posted.
    void press(std::uint32_t button) {
        // A failed assertion leaves this helper but not the test that called it. The pump is
        // needed because the panel and the write happen in work posted to the main queue; without
        // it the test would look at the old value.
        ASSERT_TRUE(instance->pressButton(button)) << button;
        host.pump();
    }
    // The host writes of one parameter, each with the number of undo actions open around it.
    std::vector<int> writesOf(std::uint32_t id) const {
        // Follows the call log in order with a running depth: startAction, a write, endAction
        // gives {1}, and a write outside an action gives a 0. Flag changes are left out because
        // they carry no value. The log grows until clearCalls, which the tests call while no
        // action is open.
        std::vector<int> depths;
        int depth = 0;
        for (auto const& c : instance->calls()) {
            if (c.method == "startAction") ++depth;
            if (c.method == "endAction") --depth;
            if (c.method.rfind("set", 0) == 0 && c.method != "setParameterFlags" && c.parameterID == id)
                depths.push_back(depth);
        }
        return depths;
    }

    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
};

TEST_F(Buttons, EveryGenericButtonHasASelectorOfItsOwnAndReachesItsParameter) {
    std::vector<std::string> selectors;
    // The selector is read from the parameter's host entry before the press, so the number in its
    // name is checked independently of what the press does: fog.b3 has to carry doButton03.
    for (int i = 1; i <= 9; ++i) {
        std::string const id = "fog.b" + std::to_string(i);
        selectors.push_back(instance->parameters().find(hostId(id))->selector.name);
        press(hostId(id));
    }
    std::vector<std::string> const expected = {"doButton01", "doButton02", "doButton03", "doButton04", "doButton05",
                                               "doButton06", "doButton07", "doButton08", "doButton09"};
    EXPECT_EQ(selectors, expected);
    std::vector<std::string> changed;
    // The prefix would also let "fog.b.audioPath" through. No chooser is pressed here, and a stray
    // change would make the list differ from the nine expected names.
    for (auto const& id : hosttest::uiChanges())
        if (id.rfind("fog.b", 0) == 0) changed.push_back(id);
    std::vector<std::string> const order = {"fog.b1", "fog.b2", "fog.b3", "fog.b4", "fog.b5",
                                            "fog.b6", "fog.b7", "fog.b8", "fog.b9"};
    EXPECT_EQ(changed, order);
}

TEST_F(Buttons, EachChooserFillsTheParameterWhoseButtonWasPressed) {
    auto& panels = fxx::platform::PanelScript::shared();
    // A path parameter's chooser button has the host id directly after it, hence the + 1 in the
    // presses below.
    std::uint32_t const a = hostId("fog.a.audioPath"), b = hostId("fog.b.audioPath");
    EXPECT_EQ(instance->parameters().find(a + 1)->selector.name, "loadAudio:fog.a.audioPath");

    // The choice has to be queued before the press, since the panel takes its answer from the
    // script while the press is being pumped.
    panels.queueChoice("/sounds/first.wav");
    instance->clearCalls();
    press(a + 1);
    EXPECT_EQ(text("fog.a.audioPath"), "/sounds/first.wav");
    EXPECT_EQ(text("fog.b.audioPath"), "");
    EXPECT_EQ(writesOf(a), std::vector<int>{1}) << "one write, inside an undo action";
    // An assertion rather than an expectation, because back() on an empty list is undefined.
    ASSERT_FALSE(panels.openPanels().empty());
    EXPECT_EQ(panels.openPanels().back().allowedFileTypes, std::vector<std::string>{"wav"});
    EXPECT_TRUE(panels.openPanels().back().onMainThread);

    panels.queueChoice("/sounds/second.wav");
    press(b + 1);
    EXPECT_EQ(text("fog.b.audioPath"), "/sounds/second.wav");
    EXPECT_EQ(text("fog.a.audioPath"), "/sounds/first.wav");

    // The same file again, or a cancel, writes nothing.
    instance->clearCalls();
    // Queued separately for two presses: first the path the parameter already holds, then a
    // cancel. The log is cleared once before both, so the empty list of writes covers the two
    // together.
    panels.queueChoice("/sounds/first.wav");
    press(a + 1);
    panels.queueCancel();
    press(a + 1);
    EXPECT_TRUE(writesOf(a).empty());

    // Pulsewind's audio file is reported to the core library.
    std::uint32_t const pulse = hostId("_br.audioPath");
    panels.queueChoice("/sounds/beat.wav");
    press(pulse + 1);
    EXPECT_EQ(text("_br.audioPath"), "/sounds/beat.wav");
    EXPECT_NE(hosttest::corelibRecord().find("usage\tfog\tEnable Pulsewind"), std::string::npos);
}

TEST_F(Buttons, WatchFolderFollowsThePackagePreference) {
    auto& panels = fxx::platform::PanelScript::shared();
    std::uint32_t const folder = hostId("_br.watchFolder");
    EXPECT_EQ(instance->parameters().find(folder + 1)->selector.name, "loadWatchFolder");
    std::string const chosen = hosttest::privateFolder() + "/watch-" + std::to_string(rand());
    std::filesystem::create_directories(chosen);
    panels.queueChoice(chosen);
    press(folder + 1);
    Platform* platform = effect->driver()->platform();
    // The choice has to arrive in two places, the platform's folder and the parameter's text, and
    // the test checks them separately.
    EXPECT_STREQ(platform->watchFolder().c_str(), chosen.c_str());
    EXPECT_EQ(text("_br.watchFolder"), chosen);
    // The folder already set is no change.
    instance->clearCalls();
    panels.queueChoice(chosen);
    press(folder + 1);
    EXPECT_TRUE(writesOf(folder).empty());
    // The package preference is the process's: leave none behind.
    auto& store = fxx::platform::PreferenceStore::standard();
    store.removeAppValue("HVDWatchFolder", "SLXFxPlug_x64");
    store.appSynchronize("SLXFxPlug_x64");
}

TEST_F(Buttons, ForcedUpdateWritesTheFirstSwitchAwayAndBack) {
    FxxPlug4::Driver const& d = *effect->driver();
    // The first number, check box or choice of the declaration order.
    ID first;
    // An entry of the order may have no parameter behind it, so the lookup is tested before its
    // type is read. The search stops at the first match, so the order of declaration decides which
    // parameter is expected to move.
    for (ID const& id : d.paramOrder) {
        auto const* p = d.findParam(id);
        if (p && (p->def.type == fxx::ParamDef::kType_Float || p->def.type == fxx::ParamDef::kType_Bool ||
                  p->def.type == fxx::ParamDef::kType_Enum)) {
            first = id;
            break;
        }
    }
    // Without a match the id stays empty, and hostId would then dereference a failed lookup.
    ASSERT_GT(first.length(), 0);
    std::uint32_t const h = hostId(first.str());
    auto const before = instance->parameters().valueAt(h, kCMTimeZero);
    instance->clearCalls();
    effect->forceUpdate();
    // One write moves the value away and one brings it back. The count proves the update took
    // place, since the value afterwards equals the one before.
    EXPECT_EQ(writesOf(h).size(), 2u);
    EXPECT_EQ(instance->parameters().valueAt(h, kCMTimeZero), before);
    std::size_t writes = 0;
    // Each comparison adds 0 or 1, here over the writes to any parameter. A total of 2, the same
    // as for the one parameter, leaves no room for a write elsewhere.
    for (auto const& c : instance->calls()) writes += c.method.rfind("set", 0) == 0 && c.method != "setParameterFlags";
    EXPECT_EQ(writes, 2u) << "only that one parameter is touched";
}

TEST_F(Buttons, ChoosePathRunsOnTheCallingThreadAndUpdates) {
    auto& panels = fxx::platform::PanelScript::shared();
    std::uint32_t const image = hostId("fog.imagePath");
    panels.queueChoice("/pictures/sky.png");
    instance->clearCalls();
    // Takes the id of the path parameter itself, not of the button behind it. There is no pump on
    // purpose: the text has to be in place when the call returns, and the empty queue shows that
    // nothing was put off.
    effect->choosePath(std::int32_t(image));
    EXPECT_EQ(text("fog.imagePath"), "/pictures/sky.png");
    EXPECT_EQ(fxx::platform::MainQueue::shared().pendingCount(), 0u);
    std::size_t writes = 0;
    for (auto const& c : instance->calls()) writes += c.method.rfind("set", 0) == 0 && c.method != "setParameterFlags";
    // 1 + 2: the path is written once, then the forced update switches a parameter away and back.
    EXPECT_EQ(writes, 3u) << "the choice and the forced update's two writes";
    // A file of a type the parameter does not take is refused by the panel: nothing changes.
    panels.queueChoice("/pictures/sky.tif");
    effect->choosePath(std::int32_t(image));
    EXPECT_EQ(text("fog.imagePath"), "/pictures/sky.png");
}

}  // namespace

}  // namespace fxx::Buttons_test
