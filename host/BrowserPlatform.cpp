// The three plain entries the browser side of the platform exports: whether the caller is on the
// main thread, a modal message, and a turn of the main queue's pending work.
#include "host/Platform.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Panels.h"

extern "C" {

__attribute__((visibility("default"))) int mac_is_main_thread() {
    return fxx::platform::MainQueue::shared().isMainThread() ? 1 : 0;
}

__attribute__((visibility("default"))) int messageBox(char const* title, char const* text) {
    // The text is shown as it is, never read as a format.
    std::string const message = title ? title : "";
    std::string const informative = text ? text : "";
    fxx::platform::MainQueue::shared().sync([&] {
        fxx::platform::Alert alert;
        alert.setMessageText(message);
        alert.setInformativeText(informative);
        alert.runModal();
    });
    return 1;
}

__attribute__((visibility("default"))) void spin_events() {
    fxx::platform::MainQueue& queue = fxx::platform::MainQueue::shared();
    if (!queue.isMainThread()) return;
    // At most 101 pieces of pending work, without waiting for more.
    for (int i = 0; i < 101 && queue.runOnce(0); ++i) {
    }
}

}  // extern "C"
