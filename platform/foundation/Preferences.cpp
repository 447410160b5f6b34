#include "platform/foundation/Preferences.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/PropertyList.h"

namespace fxx::platform {

PreferenceStore& PreferenceStore::standard() {
    // Without a configuration folder (no home folder) the store keeps values in memory only.
    static PreferenceStore store([] {
        std::string folder = userConfigurationFolder();
        return folder.empty() ? folder : folder + "/preferences";
    }());
    return store;
}

PreferenceStore::PreferenceStore(std::string folder) : folder_(std::move(folder)) {}

std::string PreferenceStore::pathForDomain(std::string_view applicationId) const {
    if (folder_.empty()) return {};
    static char const hex[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t i = 0; i < applicationId.size(); ++i) {
        auto c = static_cast<unsigned char>(applicationId[i]);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                     c == '_' || c == '-' || (c == '.' && i > 0);
        if (plain) {
            name += char(c);
        } else {
            name += '%';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    if (name.empty()) name.push_back('%');
    return folder_ + "/" + name + ".plist";
}

Dictionary PreferenceStore::readFile(std::string const& path) const {
    if (path.empty()) return {};
    std::optional<Bytes> bytes = fxx::platform::readFile(path, kMaxFileBytes);
    if (!bytes || bytes->empty()) return {};
    PropertyListLimits limits;
    limits.maxBytes = kMaxFileBytes;
    std::optional<Object> list = decodeBinaryPropertyList(*bytes, limits);
    if (!list || !list->isDictionary()) return {};
    return list->dictionaryValue();
}

PreferenceStore::Domain& PreferenceStore::domain(std::string_view applicationId) {
    auto it = domains_.find(applicationId);
    if (it == domains_.end()) it = domains_.emplace(std::string(applicationId), Domain{}).first;
    Domain& d = it->second;
    if (!d.loaded) {
        d.values = readFile(pathForDomain(applicationId));
        for (auto const& [key, value] : d.pending) {
            if (value) d.values.set(key, *value);
            else d.values.remove(key);
        }
        d.loaded = true;
    }
    return d;
}

std::optional<Object> PreferenceStore::copyAppValue(std::string_view key, std::string_view applicationId) {
    std::lock_guard lock(mutex_);
    Object const* value = domain(applicationId).values.find(key);
    if (!value) return std::nullopt;
    return *value;
}

bool PreferenceStore::setAppValue(std::string_view key, Object value, std::string_view applicationId) {
    if (value.isNull()) {
        removeAppValue(key, applicationId);
        return true;
    }
    Dictionary probe;
    probe.set(key, value);
    if (!encodeBinaryPropertyList(Object(std::move(probe)))) return false;
    std::lock_guard lock(mutex_);
    Domain& d = domain(applicationId);
    d.values.set(key, value);
    d.pending[std::string(key)] = std::move(value);
    return true;
}

void PreferenceStore::removeAppValue(std::string_view key, std::string_view applicationId) {
    std::lock_guard lock(mutex_);
    Domain& d = domain(applicationId);
    d.values.remove(key);
    d.pending[std::string(key)] = std::nullopt;
}

std::vector<std::string> PreferenceStore::copyKeyList(std::string_view applicationId) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (auto const& entry : domain(applicationId).values) keys.push_back(entry.first.string());
    return keys;
}

bool PreferenceStore::appSynchronize(std::string_view applicationId) {
    std::lock_guard lock(mutex_);
    Domain& d = domain(applicationId);
    std::string const path = pathForDomain(applicationId);
    Dictionary merged = readFile(path);
    for (auto const& [key, value] : d.pending) {
        if (value) merged.set(key, *value);
        else merged.remove(key);
    }
    bool ok = !path.empty();
    if (ok && !d.pending.empty()) {
        std::optional<Bytes> bytes = encodeBinaryPropertyList(Object(merged));
        ok = bytes && createFolder(folder_, 0700) && writeFileAtomically(path, *bytes, 0600);
        if (ok) d.pending.clear();
    }
    if (ok) d.values = std::move(merged);
    return ok;
}

}  // namespace fxx::platform
