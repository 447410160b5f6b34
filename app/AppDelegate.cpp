/*
 * Clears the delegate's window reference and gives AppKit a factory for the delegate.
 */
#include "app/AppDelegate.h"

namespace fxx::app {

AppDelegate::~AppDelegate() { _window.reset(); }

void registerAppDelegate() {
    AppKit::NSApplicationSetDelegateClass([] { return std::make_shared<AppDelegate>(); });
}

}  // namespace fxx::app
