/*
 * Runs open panels and alerts against PanelScript, a process-wide object that supplies the user's
 * answers and records what was asked. A test queues answers, runs panels that each take the next
 * one, then compares the modal response and the recorded requests. An answer that breaks the
 * panel's own settings is turned down and recorded with a refusal text. With nothing queued, an
 * open panel is cancelled and an alert returns its first button.
 */
#include "platform/foundation/Panels.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/TempDir.h"

namespace fxx::Panels_test {

namespace {

using namespace fxx::platform;

class PanelsTest : public ::testing::Test {
protected:
    // The script is shared by the whole process, so it is cleared on both sides of a test:
    // leftover answers or records would shift the next test's order and counts.
    PanelsTest() { PanelScript::shared().reset(); }
    ~PanelsTest() override { PanelScript::shared().reset(); }

    // Static, so that a lambda on another thread can call it without capturing the fixture.
    static OpenPanel filePanel(std::vector<std::string> types) {
        OpenPanel panel;
        panel.setCanChooseFiles(true);
        panel.setCanChooseDirectories(false);
        panel.setAllowedFileTypes(std::move(types));
        panel.setDirectoryURL("/Users/editor/Music");
        return panel;
    }
};

TEST_F(PanelsTest, ScriptedAnswersAreGivenInOrder) {
    PanelScript& script = PanelScript::shared();
    script.queueChoice("/clips/song.wav");
    script.queueCancel();
    script.queueChoice("/clips/other.MP3");

    OpenPanel first = filePanel({"aif", "aiff", "wav", "mp3"});
    ASSERT_EQ(first.runModal(), ModalResponse::OK);
    EXPECT_EQ(first.URL(), "/clips/song.wav");

    OpenPanel second = filePanel({"wav"});
    EXPECT_EQ(second.runModal(), ModalResponse::Cancel);
    // A cancelled panel reports an empty URL, and the answer queued behind the cancel stays for
    // the next panel.
    EXPECT_EQ(second.URL(), "");

    OpenPanel third = filePanel({"aif", "aiff", "wav", "mp3"});
    ASSERT_EQ(third.runModal(), ModalResponse::OK);  // extensions compare without case
    EXPECT_EQ(third.URL(), "/clips/other.MP3");

    // No answer left: the panel is cancelled.
    OpenPanel fourth = filePanel({});
    EXPECT_EQ(fourth.runModal(), ModalResponse::Cancel);
    // Cancelled runs are recorded too, including the one that found no answer.
    EXPECT_EQ(script.openPanels().size(), 4u);
}

TEST_F(PanelsTest, ChoicesAUserCouldNotMakeAreRefused) {
    fxx::test::TempDir dir;
    // Each row gives the panel's settings, the scripted answer and whether it should be accepted.
    // The extension is taken from the last path component, so "/a.png/b" has none. A path counts
    // as a folder if it exists as one, like the temporary folder, or ends in a separator, like
    // "/not/there/"; the missing "/a/b.png" counts as a file.
    struct Case {
        char const* name;
        bool files, folders, multiple;
        std::vector<std::string> types;
        std::vector<std::string> answer;
        bool accepted;
    } const cases[] = {
        {"allowed type", true, false, false, {"jpg", "jpeg", "png"}, {"/a/b.png"}, true},
        {"other type", true, false, false, {"jpg", "jpeg", "png"}, {"/a/b.exr"}, false},
        {"no extension", true, false, false, {"png"}, {"/a/b"}, false},
        {"dot in folder only", true, false, false, {"png"}, {"/a.png/b"}, false},
        {"any type", true, false, false, {}, {"/a/b.xyz"}, true},
        {"folder in a file panel", true, false, false, {}, {dir.path()}, false},
        {"folder in a folder panel", false, true, false, {}, {dir.path()}, true},
        {"folder path with separator", false, true, false, {}, {"/not/there/"}, true},
        {"file in a folder panel", false, true, false, {}, {"/a/b.png"}, false},
        {"two files, single choice", true, false, false, {}, {"/a", "/b"}, false},
        {"two files, multiple choice", true, false, true, {}, {"/a", "/b"}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a reset for each row, the records would pile up and the size check of one would
        // fail on the second row.
        PanelScript::shared().reset();
        PanelScript::shared().queueChoices(c.answer);
        OpenPanel panel;
        panel.setCanChooseFiles(c.files);
        panel.setCanChooseDirectories(c.folders);
        panel.setAllowsMultipleSelection(c.multiple);
        panel.setAllowedFileTypes(c.types);
        ModalResponse response = panel.runModal();
        EXPECT_EQ(response == ModalResponse::OK, c.accepted);
        auto records = PanelScript::shared().openPanels();
        ASSERT_EQ(records.size(), 1u);
        // The refusal text is empty exactly when the answer was accepted, which tells a refused
        // choice from a plain cancel.
        EXPECT_EQ(records[0].refusal.empty(), c.accepted);
        if (c.accepted) EXPECT_EQ(panel.URLs(), c.answer);
        else EXPECT_TRUE(panel.URLs().empty());
    }
}

TEST_F(PanelsTest, RecordsWhatWasAskedAndOnWhichThread) {
    PanelScript::shared().queueChoice("/x/y.wav");
    // Joined before the second panel is built, so this panel takes the only queued answer and is
    // always records[0]. The second finds none left and is cancelled.
    std::thread([] {
        OpenPanel panel = filePanel({"wav"});
        panel.setMessage("Select Audio...");
        panel.runModal();
    }).join();
    OpenPanel panel;
    panel.setCanChooseFiles(false);
    panel.setCanChooseDirectories(true);
    panel.setDirectoryURL("/watch");
    panel.runModal();

    auto records = PanelScript::shared().openPanels();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].directory, "/Users/editor/Music");
    EXPECT_EQ(records[0].allowedFileTypes, (std::vector<std::string>{"wav"}));
    EXPECT_EQ(records[0].message, "Select Audio...");
    EXPECT_FALSE(records[0].onMainThread);
    EXPECT_EQ(records[0].response, ModalResponse::OK);
    EXPECT_EQ(records[0].urls, (std::vector<std::string>{"/x/y.wav"}));
    EXPECT_TRUE(records[1].canChooseDirectories);
    EXPECT_FALSE(records[1].canChooseFiles);
    EXPECT_EQ(records[1].directory, "/watch");
    EXPECT_TRUE(records[1].onMainThread);
    EXPECT_EQ(records[1].response, ModalResponse::Cancel);
}

TEST_F(PanelsTest, AlertsAnswerTheScriptedButtonElseTheFirst) {
    // Button codes count up from kFirstButtonReturn in the order the buttons were added, so +1
    // stands for "Cancel".
    PanelScript::shared().queueAlertResponse(Alert::kFirstButtonReturn + 1);
    Alert question;
    question.setMessageText("Title");
    // The percent signs must come back unchanged: text treated as a printf format would read
    // arguments that were never passed.
    question.setInformativeText("100% done: %d %s");
    question.addButtonWithTitle("OK");
    question.addButtonWithTitle("Cancel");
    EXPECT_EQ(question.runModal(), Alert::kFirstButtonReturn + 1);
    Alert notice;
    notice.setMessageText("Notice");
    // No button was added and no answer is left, yet the alert still returns the first button's
    // code.
    EXPECT_EQ(notice.runModal(), Alert::kFirstButtonReturn);

    auto alerts = PanelScript::shared().alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].messageText, "Title");
    EXPECT_EQ(alerts[0].informativeText, "100% done: %d %s");
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(alerts[1].response, Alert::kFirstButtonReturn);
}

}  // namespace

}  // namespace fxx::Panels_test
