#include "outside/appkit/AppKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fxx::AppKit_test {

namespace {

using namespace fxx::AppKit;

struct Recorder : NSApplicationDelegate {
    std::vector<std::string>* events;
    explicit Recorder(std::vector<std::string>* e) : events(e) {}
    void applicationDidFinishLaunching(NSNotification const& n) override {
        events->push_back("launched " + n.name);
        // Work queued on the main queue runs in order, then terminate ends the loop.
        NSApplication::shared().dispatchMain([this] { events->push_back("task 1"); });
        NSApplication::shared().dispatchMain([this] {
            events->push_back("task 2");
            NSApplication::shared().terminate();
        });
    }
    void applicationWillTerminate(NSNotification const& n) override { events->push_back("terminating " + n.name); }
};

TEST(AppKitRunLoop, RunsTheMainQueueUntilTerminate) {
    std::vector<std::string> events;
    NSApplicationSetDelegateClass([&] { return std::make_shared<Recorder>(&events); });
    char const* argv[] = {"app", nullptr};
    EXPECT_EQ(NSApplicationMain(1, argv), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"launched NSApplicationDidFinishLaunchingNotification", "task 1",
                                                "task 2", "terminating NSApplicationWillTerminateNotification"}));
    EXPECT_FALSE(NSApplication::shared().isRunning());
    EXPECT_EQ(NSApplication::shared().delegate(), nullptr);
}

TEST(AppKitRunLoop, NoDelegateClassIsAnError) {
    NSApplicationSetDelegateClass(nullptr);
    char const* argv[] = {"app", nullptr};
    EXPECT_EQ(NSApplicationMain(1, argv), 1);
}

}  // namespace

}  // namespace fxx::AppKit_test
