// The package's core plug-in library, the shared library the service loads by path. It keeps the
// package's preferences (a property-list domain of the user's preference store), and records every
// call it receives (connections, parameter changes, usage texts, help requests, log lines,
// preference reads and writes) as one line each in the file that the environment variable
// FXX_CORELIB_RECORD names, so that a test or a user can see what the service told it. Its planar
// tracker is a scripted stand-in (ScriptedTracker.cpp): without a script the tracker entry answers
// HVDStatusNotAvailable.
//
// Record lines are tab-separated; tabs, line feeds and backslashes inside texts are written as
// \t, \n and \\.
#include "outside/corelib/HVDSolsticeInterface.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/corelib/Record.h"
#include "platform/foundation/Preferences.h"

struct HVDConnection {
    std::string hostId;
};

struct HVDEffect {
    std::string identifier;
};

namespace corelib {

std::mutex& recordMutex() {
    static std::mutex m;
    return m;
}

std::string escape(char const* text) {
    std::string out;
    for (char const* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += *p;
        }
    }
    return out;
}

void record(std::vector<std::string> const& fields) {
    char const* path = std::getenv("FXX_CORELIB_RECORD");
    if (!path || !*path) return;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += '\t';
        line += fields[i];
    }
    line += '\n';
    std::lock_guard lock(recordMutex());
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = write(fd, line.data() + written, line.size() - written);
        if (n <= 0) break;
        written += std::size_t(n);
    }
    close(fd);
}

}  // namespace corelib

namespace {

using corelib::escape;
using corelib::record;

constexpr char kPreferenceDomain[] = "SLXFxPlug_x64";
constexpr std::size_t kMaxLogLine = 4096;

std::string effectName(HVDEffect const* effect) { return effect ? escape(effect->identifier.c_str()) : "(none)"; }

HVDConnection* coreConnect(HVDSolsticeHostInfo const* host, HVDSolsticeConnectRecord const* r, int) {
    auto* connection = new HVDConnection;
    if (host && host->hostId) connection->hostId = host->hostId;
    record({"connect", escape(host ? host->interfaceName : nullptr), escape(host ? host->hostId : nullptr),
            escape(host ? host->hostName : nullptr), escape(host ? host->hostVersion : nullptr),
            escape(r ? r->productName : nullptr), escape(r ? r->coreVersion : nullptr), escape(r ? r->revision : nullptr),
            escape(r ? r->date : nullptr)});
    return connection;
}

void coreDisconnect(HVDConnection* connection) {
    record({"disconnect"});
    delete connection;
}

int coreParameterChanged(HVDEffect* effect, char const* parameterId, int, int notify) {
    record({"parameter", effectName(effect), escape(parameterId), std::to_string(notify)});
    return HVDStatusOK;
}

int coreUsage(HVDEffect* effect, char const* text) {
    record({"usage", effectName(effect), escape(text)});
    return HVDStatusOK;
}

int coreHelp(HVDEffect* effect, int page, int) {
    record({"help", effectName(effect), std::to_string(page)});
    return HVDStatusOK;
}

void coreLog(HVDConnection*, int level, char const* format, va_list arguments) {
    if (!format) return;
    char buffer[kMaxLogLine];
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    record({"log", std::to_string(level), escape(buffer)});
}

int coreReadPreference(HVDConnection*, char const* name, void* buffer, std::size_t size) {
    if (!name || !buffer) return HVDStatusFailed;
    auto& store = fxx::platform::PreferenceStore::standard();
    store.appSynchronize(kPreferenceDomain);
    std::optional<fxx::platform::Object> value = store.copyAppValue(name, kPreferenceDomain);
    if (!value || !value->isData()) {
        record({"read", escape(name), "missing"});
        return HVDStatusNotFound;
    }
    fxx::platform::Bytes const& bytes = value->dataValue();
    if (bytes.size() > size) {
        record({"read", escape(name), "too large"});
        return HVDStatusTooSmall;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    record({"read", escape(name), std::to_string(bytes.size())});
    return HVDStatusOK;
}

int coreWritePreference(HVDConnection*, char const* name, void const* bytes, std::size_t size) {
    if (!name || (!bytes && size > 0)) return HVDStatusFailed;
    auto& store = fxx::platform::PreferenceStore::standard();
    auto const* begin = static_cast<std::uint8_t const*>(bytes);
    bool ok = store.setAppValue(name, fxx::platform::Object::data(fxx::platform::Bytes(begin, begin + size)),
                                kPreferenceDomain) &&
              store.appSynchronize(kPreferenceDomain);
    record({"write", escape(name), std::to_string(size)});
    return ok ? HVDStatusOK : HVDStatusFailed;
}

int coreTracker(void* host) { return corelib::runScriptedTracker(static_cast<KELHost*>(host)); }

HVDEffect* coreOpenEffect(HVDConnection*, char const* identifier) {
    // One handle per effect identifier for the life of the process.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<HVDEffect>> effects;
    std::string id = identifier ? identifier : "";
    std::lock_guard lock(mutex);
    auto& slot = effects[id];
    if (!slot) {
        slot = std::make_unique<HVDEffect>(HVDEffect{id});
        record({"open", escape(id.c_str())});
    }
    return slot.get();
}

HVDSolsticeInterface const kSuite = {
    coreConnect, coreDisconnect, coreParameterChanged, coreUsage, coreHelp,
    coreLog, coreReadPreference, coreWritePreference, coreTracker, coreOpenEffect,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HVDSolsticeInterface const* HVDGetSuite(char const* suiteName,
                                                                                          int version) {
    if (!suiteName || std::strcmp(suiteName, HVD_SOLSTICE_SUITE_NAME) != 0 || version != HVD_SOLSTICE_SUITE_VERSION)
        return nullptr;
    return &kSuite;
}
