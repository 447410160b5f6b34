#pragma once
// Per-user preferences by application domain: the stand-in for the platform's preference API
// (copy, set, remove and synchronise an application's values for the current user and any host).
//
// Each domain is one binary property list file, "<domain>.plist", in the store's folder (for the
// standard store: userConfigurationFolder()/preferences). Values keep their kind: booleans,
// integers, reals, texts, data, arrays and dictionaries come back as they were written, which is
// what the configuration's typed read-back relies on.
//
// Writes are cached and reach the file when the domain is synchronised. Synchronising re-reads the
// file, applies this store's pending sets and removals on top, and replaces the file atomically, so
// two stores (or two processes) writing different keys of one domain keep both. A damaged or
// oversized file reads as an empty domain.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Object.h"

namespace fxx::platform {

class PreferenceStore {
public:
    // The store of the current user.
    static PreferenceStore& standard();

    // A store over the given folder (created on the first write). With an empty folder the store
    // keeps its values in memory and every synchronisation fails.
    explicit PreferenceStore(std::string folder);

    // The value of the key in the domain, or nothing.
    std::optional<Object> copyAppValue(std::string_view key, std::string_view applicationId);
    // Sets the key; a null object removes it. A value that a property list cannot hold (see
    // PropertyList.h) is refused: false, and nothing changes.
    bool setAppValue(std::string_view key, Object value, std::string_view applicationId);
    void removeAppValue(std::string_view key, std::string_view applicationId);
    // The domain's keys in byte order.
    std::vector<std::string> copyKeyList(std::string_view applicationId);
    // Writes pending changes and re-reads the domain; false when the file could not be written
    // (the changes then stay pending).
    bool appSynchronize(std::string_view applicationId);

    // The file that keeps a domain (empty for a store without a folder). Bytes outside letters, digits, blank, '.', '_' and '-' are
    // written as %XX, and so is a leading '.', so a domain name never leaves the folder.
    std::string pathForDomain(std::string_view applicationId) const;
    std::string const& folder() const { return folder_; }

    // Largest preference file that is read.
    static constexpr std::size_t kMaxFileBytes = std::size_t(16) << 20;

private:
    struct Domain {
        bool loaded = false;
        Dictionary values;                                 // what reads see
        std::map<std::string, std::optional<Object>> pending;  // writes not yet in the file
    };

    Domain& domain(std::string_view applicationId);
    Dictionary readFile(std::string const& path) const;

    std::string folder_;
    std::mutex mutex_;
    std::map<std::string, Domain, std::less<>> domains_;
};

}  // namespace fxx::platform
