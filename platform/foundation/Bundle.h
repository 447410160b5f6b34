#pragma once
// Bundles: folders laid out as "<name>.<ext>/Contents/{Info.plist, MacOS/, Resources/}". The
// stand-in for finding a bundle by its identifier and asking it for its paths.
//
// A bundle is found by identifier among: the main bundle (the bundle whose Contents/MacOS holds
// the running program), the bundles named by the environment variable FXX_BUNDLES (paths
// separated by ':'), and the bundles the build lays out under the system root.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Object.h"

namespace fxx::platform {

class Bundle {
public:
    // The bundle at a path, or nothing when the path has no readable Contents/Info.plist.
    static std::optional<Bundle> atPath(std::string const& path);
    // The first bundle of the search list whose identifier is the given one.
    static std::optional<Bundle> withIdentifier(std::string_view identifier);
    // The bundle of the running program, or nothing when the program does not sit in a bundle.
    static std::optional<Bundle> mainBundle();
    // The bundle paths searched by withIdentifier, in order.
    static std::vector<std::string> searchPaths();

    std::string const& bundlePath() const { return path_; }
    Dictionary const& infoDictionary() const { return info_.dictionaryValue(); }
    // CFBundleIdentifier.
    std::string bundleIdentifier() const;
    // Contents/MacOS/<CFBundleExecutable>; empty when the bundle names no executable.
    std::string executablePath() const;
    // Contents/Resources.
    std::string resourcePath() const;
    // The path of a resource file "<name>.<type>" in Contents/Resources when it exists, else empty.
    std::string pathForResource(std::string_view name, std::string_view type) const;

private:
    Bundle(std::string path, Object info) : path_(std::move(path)), info_(std::move(info)) {}

    std::string path_;
    Object info_;
};

// The path of the running program.
std::string processExecutablePath();

}  // namespace fxx::platform
