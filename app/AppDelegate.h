#pragma once
// The container application's delegate. The application carries the plug-in's service inside its
// bundle, where the plug-in runtime finds and starts it on its own; the application itself does no
// work and calls none of the service's code, so the delegate does nothing.
#include <memory>

#include "outside/appkit/AppKit.h"

namespace fxx::app {

class AppDelegate : public AppKit::NSObject, public AppKit::NSApplicationDelegate {
public:
    ~AppDelegate() override;
    void applicationDidFinishLaunching(AppKit::NSNotification const&) override {}
    void applicationWillTerminate(AppKit::NSNotification const&) override {}

    // Held weakly: the window belongs to the application, and reads as null once it is gone.
    std::shared_ptr<AppKit::NSWindow> window() const { return _window.lock(); }
    void setWindow(std::shared_ptr<AppKit::NSWindow> const& window) { _window = window; }

private:
    std::weak_ptr<AppKit::NSWindow> _window;
};

// Names AppDelegate as the application's delegate class (what the main interface file does).
void registerAppDelegate();

}  // namespace fxx::app
