/*
 * Keeps a process-wide table of class factories and one service loop, both guarded by a single
 * mutex. Registration stores a factory under its class name; instantiation and service start copy
 * what they need under the lock and call it after release. Each object also has its own map from
 * selector to handler, which no lock protects.
 */
#include "platform/fxplug/FxRuntime.h"

#include <mutex>

#include "platform/foundation/FileSystem.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, FxRuntime::Factory> classes;
    FxRuntime::ServiceLoop serviceLoop;
};

// Built on first use: class registrations run from static initialisers of other libraries.
Registry& registry() {
    // The language makes this initialisation thread-safe, so the mutex exists before any caller
    // locks it.
    static Registry r;
    return r;
}

}  // namespace

FxObject::~FxObject() = default;

bool FxObject::respondsToSelector(FxSelector const& selector) const { return selectors_.count(selector) != 0; }

bool FxObject::performSelector(FxSelector const& selector) {
    auto it = selectors_.find(selector);
    if (it == selectors_.end()) return false;
    // The handler runs in place from the map, so it must not register its own selector again while
    // running.
    it->second();
    return true;
}

void FxObject::addSelector(FxSelector selector, std::function<void()> method) {
    // Assignment replaces an earlier handler for the same selector, whereas registerClass keeps
    // the first factory.
    selectors_[std::move(selector)] = std::move(method);
}

bool FxTileableEffect::scheduleInputs(std::vector<FxImageTileRequest>* requests, fxx::platform::Bytes const&,
                                      CMTime renderTime, FxError*) {
    if (requests) {
        // Entries left by the caller are dropped, so the render receives exactly one image.
        requests->clear();
        requests->emplace_back(kFxImageTileRequestSource_EffectInput, renderTime, true, 0);
    }
    return true;
}

bool FxRuntime::registerClass(std::string const& className, Factory factory) {
    if (className.empty() || !factory) return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.classes.emplace(className, std::move(factory)).second;
}

bool FxRuntime::isRegistered(std::string const& className) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.classes.count(className) != 0;
}

std::vector<std::string> FxRuntime::classNames() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (auto const& entry : r.classes) names.push_back(entry.first);
    return names;
}

std::shared_ptr<FxObject> FxRuntime::instantiate(std::string const& className,
                                                 std::shared_ptr<FxAPIManager> const& apiManager) {
    Factory factory;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.classes.find(className);
        if (it == r.classes.end()) return nullptr;
        // A copy stays valid after the lock is released, whatever happens to the table.
        factory = it->second;
    }
    // Outside the lock: an initialiser may instantiate other classes.
    return factory(apiManager);
}

void FxRuntime::setServiceLoop(ServiceLoop loop) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.serviceLoop = std::move(loop);
}

std::vector<std::string> FxRuntime::processArguments() {
    std::vector<std::string> arguments;
    std::optional<fxx::platform::Bytes> bytes = fxx::platform::readFile("/proc/self/cmdline", std::size_t(1) << 20);
    if (!bytes) return arguments;
    std::string current;
    // A zero byte ends each argument, so an empty argument between two zero bytes is kept as an
    // empty string.
    for (std::uint8_t b : *bytes) {
        if (b == 0) {
            arguments.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is reset before reuse.
            current.clear();
        } else {
            current.push_back(char(b));
        }
    }
    if (!current.empty()) arguments.push_back(std::move(current));
    return arguments;
}

void FxPrincipal::startServicePrincipalWithDelegate(std::shared_ptr<FxPrincipalDelegate> const& delegate) {
    FxRuntime::ServiceLoop loop;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // Copied so the mutex is free while the loop runs; a loop that instantiates a class would
        // otherwise deadlock.
        loop = r.serviceLoop;
    }
    if (loop && delegate) loop(*delegate);
}
