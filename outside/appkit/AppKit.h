#pragma once
// Our stand-in for the application framework's entry point: an application object with a delegate
// and a main queue whose run loop turns until the application is told to terminate or the process
// receives SIGTERM (or SIGINT). The delegate class comes from the program, as it would from the
// application's main interface file: a static registration names it before main runs.
#include <functional>
#include <memory>
#include <string>

namespace fxx::AppKit {

class NSObject {
public:
    virtual ~NSObject() = default;
};

class NSWindow : public NSObject {
public:
    explicit NSWindow(std::string title = {}) : title_(std::move(title)) {}
    std::string const& title() const noexcept { return title_; }

private:
    std::string title_;
};

struct NSNotification {
    std::string name;
};

class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(NSNotification const&) {}
    virtual void applicationWillTerminate(NSNotification const&) {}
};

using DelegateFactory = std::function<std::shared_ptr<NSApplicationDelegate>()>;

// Names the delegate class the application starts with (the main interface file's part).
void NSApplicationSetDelegateClass(DelegateFactory factory);

// The application: one per process, reached through shared().
class NSApplication {
public:
    static NSApplication& shared();
    std::shared_ptr<NSApplicationDelegate> delegate() const;
    // Runs fn on the main queue's run loop (from any thread).
    void dispatchMain(std::function<void()> fn);
    // Ends the run loop after the delegate's applicationWillTerminate.
    void terminate();
    bool isRunning() const;
};

// Starts the application: creates the delegate, tells it the launch finished, runs the main
// queue until terminate or SIGTERM/SIGINT, tells it the application will terminate, and returns
// the exit status 0 (1 when no delegate class was named).
int NSApplicationMain(int argc, char const* argv[]);

}  // namespace fxx::AppKit
