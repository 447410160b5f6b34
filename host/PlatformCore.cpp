// The link to the core plug-in library: loading and connecting, the preference wrappers, log
// forwarding, usage reports, help and the planar tracker's engine.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/Library.h"
#include "core/Log.h"
#include "core/String.h"
#include "host/Platform.h"
#include "host/ProductInfo.h"

#ifndef FXX_SOURCE_REVISION
// Finds the core library, keeps one connection to it and routes preferences, log lines, reports
// and the tracker through its table of functions. connect() must succeed before most calls have an
// effect; until then they return quietly, and preference reads leave the caller's default in
// place. The suite is shared by the whole process, while the connection and the log adapter belong
// to one Platform and end with disconnect(). The wrappers read these pointers as atomics without
// taking linkLock_, and test each optional entry of the table before calling it.
#define FXX_SOURCE_REVISION "000000000000"
#endif

namespace {

constexpr char kCoreVersion[] = "18.5.2.515 - 198";

// The library and its suite are found once per process and stay loaded until it exits.
struct Link {
    // Guards the search and its result; connect() takes it while already holding linkLock_, so
    // code holding it must not ask for linkLock_.
    std::mutex mutex;
    bool searched = false;
    std::unique_ptr<fxx::Library> library;
    HVDSolsticeInterface const* suite = nullptr;
};

// The static is initialised once even when several threads arrive together.
Link& link() {
    static Link* l = new Link;  // never destroyed: the library stays loaded to the end
    return *l;
}

}  // namespace

// May be called again: an existing connection is kept, and one that failed is tried anew, but the
// search for the library is not repeated.
bool Platform::connect(HVDSolsticeHostInfo const& host, char const* text) {
    fxx::Mutex::ScopedLock lock(linkLock_);
    Link& l = link();
    {
        std::lock_guard guard(l.mutex);
        if (!l.searched) {
            // Set before the search, so a search that finds nothing is final for this process.
            l.searched = true;
            fxx::StringList paths;
            paths.split(productInfo_ && productInfo_->corePaths ? productInfo_->corePaths : "", ';');
            for (fxx::String const& p : paths) {
                fxx::String resolved = resolveSlxPath(p);
                if (resolved.length() == 0) continue;
                auto library = std::make_unique<fxx::Library>();
                // A candidate that fails to load, lacks the entry point or offers no matching
                // suite is dropped, and the next path gets its turn; the first match wins.
                if (!library->load(resolved, fxx::Library::kLazy)) continue;
                auto getSuite = reinterpret_cast<HVDGetSuiteProc>(library->symbol(HVD_GET_SUITE_ENTRY));
                if (!getSuite) continue;
                HVDSolsticeInterface const* suite = getSuite(HVD_SOLSTICE_SUITE_NAME, HVD_SOLSTICE_SUITE_VERSION);
                if (suite) {
                    // The library must be kept along with the suite, whose functions live inside
                    // it.
                    l.library = std::move(library);
                    l.suite = suite;
                    break;
                }
            }
        }
        // Copied even when the search ran earlier, so another Platform also gets the result.
        suite_.store(l.suite);
    }
    HVDSolsticeInterface const* suite = suite_.load();
    if (!suite) return false;
    if (!connection_.load() && suite->connect) {
        char const* name = productInfo_ && productInfo_->name ? productInfo_->name : "";
        // A given text takes the place of the product's date in the record.
        char const* date = text ? text : (productInfo_ && productInfo_->date ? productInfo_->date : "");
        HVDSolsticeConnectRecord record = {name, name, kCoreVersion, FXX_SOURCE_REVISION, date, __DATE__, __TIME__};
        connection_.store(suite->connect(&host, &record, 0));
    }
    // Made even when the connection failed: the adapter then stores log text until a later attempt
    // succeeds.
    ensureLogAdapter();
    return connection_.load() != nullptr;
}

// The adapter goes first, so it forwards no more log lines once the connection closes; text it
// still holds is lost. The exchanges leave null behind, which makes a second call harmless. suite_
// stays set, so connect() can open a new connection.
void Platform::disconnect() {
    fxx::Mutex::ScopedLock lock(linkLock_);
    delete logAdapter_.exchange(nullptr);
    HVDSolsticeInterface const* suite = suite_.load();
    HVDConnection* connection = connection_.exchange(nullptr);
    if (suite && suite->disconnect && connection) suite->disconnect(connection);
}

void Platform::ensureLogAdapter() {
    if (logAdapter_.load()) return;
    auto* adapter = new LogCoreAdapter(this);
    LogCoreAdapter* expected = nullptr;
    // If another thread installed its adapter in the meantime, this one is deleted, and its
    // destructor takes it off the log again.
    if (!logAdapter_.compare_exchange_strong(expected, adapter)) delete adapter;
}

HVDEffect* Platform::openEffect(char const* effectId) {
    HVDSolsticeInterface const* suite = suite_.load();
    HVDConnection* connection = connection_.load();
    if (!suite || !connection || !suite->openEffect || !effectId) return nullptr;
    return suite->openEffect(connection, effectId);
}

void Platform::parameterChanged(HVDEffect* effect, char const* parameterId, bool notify) {
    HVDSolsticeInterface const* suite = suite_.load();
    // The connection is only tested here; the library is handed the effect's handle instead.
    if (suite && connection_.load() && suite->parameterChanged) suite->parameterChanged(effect, parameterId, 0, notify);
}

void Platform::usage(HVDEffect* effect, char const* text) {
    HVDSolsticeInterface const* suite = suite_.load();
    if (suite && connection_.load() && suite->usage) suite->usage(effect, text);
}

void Platform::help(HVDEffect* effect) {
    HVDSolsticeInterface const* suite = suite_.load();
    if (suite && connection_.load() && suite->help) suite->help(effect, 1, 0);
}

void Platform::logCore(int level, char const* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    logCoreV(level, format, arguments);
    va_end(arguments);
}

// Uses up the argument list, so a caller must not read from it afterwards, only end it. A null
// format is dropped.
void Platform::logCoreV(int level, char const* format, va_list arguments) {
    HVDSolsticeInterface const* suite = suite_.load();
    HVDConnection* connection = connection_.load();
    if (suite && connection && suite->log && format) suite->log(connection, level, format, arguments);
}

// Needs the suite but no connection, so the tracker can run even where connect() returned false.
int Platform::quireMain(KELHost* host) {
    HVDSolsticeInterface const* suite = suite_.load();
    if (!suite || !suite->tracker) return kTrackerUnavailable;
    return suite->tracker(host);
}

// The callers below fill the buffer with their default first and ignore the result; without the
// library the buffer is not touched, so the default stands.
bool Platform::readPreference(char const* name, void* buffer, std::size_t size) {
    HVDSolsticeInterface const* suite = suite_.load();
    HVDConnection* connection = connection_.load();
    if (!suite || !connection || !suite->readPreference) return false;
    return suite->readPreference(connection, name, buffer, size) == HVDStatusOK;
}

bool Platform::writePreference(char const* name, void const* bytes, std::size_t size) {
    HVDSolsticeInterface const* suite = suite_.load();
    HVDConnection* connection = connection_.load();
    if (!suite || !connection || !suite->writePreference) return false;
    return suite->writePreference(connection, name, bytes, size) == HVDStatusOK;
}

fxx::String Platform::watchFolder() {
    char buffer[2048] = {};
    // The library fills at most 2047 bytes; the last stays the terminator.
    readPreference("HVDWatchFolder", buffer, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    return fxx::String::copy(buffer);
}

// False means that nothing was written: the folder was empty, unchanged or refused by the library.
// An empty text therefore cannot clear the setting. The bytes go without a terminator, "/tmp" as
// 4, which watchFolder() makes up for with its zeroed buffer.
bool Platform::setWatchFolder(fxx::String const& folder) {
    if (folder.length() == 0 || folder == watchFolder()) return false;
    return writePreference("HVDWatchFolder", folder.c_str(), std::size_t(folder.length()));
}

// False when there is no value. Reads four bytes, the same width that setSLXPrefBool() writes.
bool Platform::getSLXPrefBool(char const* name) {
    std::int32_t value = 0;
    readPreference(name, &value, sizeof value);
    return value != 0;
}

void Platform::setSLXPrefBool(char const* name, bool value) {
    std::int32_t v = value ? 1 : 0;
    writePreference(name, &v, sizeof v);
}

// True unless a stored value says otherwise. The value is a single byte here, not the four bytes
// of getSLXPrefBool().
bool Platform::gpuIsEnabled() {
    std::uint8_t value = 1;
    readPreference("HVDEnableGPU", &value, sizeof value);
    return value != 0;
}

bool Platform::safeLevelsDefault() {
    std::uint8_t value = 1;
    readPreference("HVDSafeLevelsDefault", &value, sizeof value);
    return value != 0;
}

std::int32_t Platform::safeLevelsOverride() {
    std::int32_t value = 1;
    readPreference("HVDSafeLevelsOverride", &value, sizeof value);
    return value;
}

std::int32_t Platform::logLevel() {
    std::int32_t value = 0;
    readPreference("HVDLogLevel", &value, sizeof value);
    return value;
}

Platform::LogCoreAdapter::LogCoreAdapter(Platform* platform) : platform_(platform), log_(fxx::Log::instance()) {
    if (log_) log_->addHandler(this);
}

Platform::LogCoreAdapter::~LogCoreAdapter() {
    // Only the log it joined, and only while that log is still the process's.
    if (log_ && fxx::Log::instance() == log_) log_->removeHandler(this);
}

// Text is collected until its line feed arrives: "ab\ncd" forwards "ab" and keeps "cd" for the
// next call. The mutex is held through the forwarding, so lines from several threads leave in the
// order they were added.
fxx::LogHandler& Platform::LogCoreAdapter::operator<<(char const* text) {
    if (!text) return *this;
    fxx::Mutex::ScopedLock lock(mutex_);
    pending_ += text;
    if (!platform_ || !platform_->isConnected()) {
        // Nothing reads the text yet: keep the newest lines within the bound.
        while (pending_.size() > kMaxPending) {
            std::size_t feed = pending_.find('\n');
            // With no line feed, or only one at the very end, dropping a whole line would lose
            // everything, so the front is cut by bytes: of 70000 bytes the first 4464 go and 65536
            // stay.
            if (feed == std::string::npos || feed + 1 >= pending_.size()) {
                pending_.erase(0, pending_.size() - kMaxPending);
                break;
            }
            pending_.erase(0, feed + 1);
        }
        return *this;
    }
    std::size_t start = 0;
    for (std::size_t feed; (feed = pending_.find('\n', start)) != std::string::npos; start = feed + 1) {
        std::string line = pending_.substr(start, feed - start);
        // The line is an argument of "%s", never a format of its own.
        platform_->logCore(5, "%s", line.c_str());
    }
    // Removes all forwarded lines in one step; without a line feed start is still 0 and nothing
    // goes.
    pending_.erase(0, start);
    return *this;
}
