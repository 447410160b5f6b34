/*
 * Finds bundle folders on disk and answers questions about them from their Info.plist. Every
 * Bundle is made by atPath, which reads and decodes that file; the main bundle and the lookup by
 * identifier derive candidate paths and pass them to it. Nothing is cached, so each lookup reads
 * the files again. Failure shows as an empty optional or an empty string.
 */
#include "platform/foundation/Bundle.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/PropertyList.h"
#include "platform/Layout.h"


namespace fxx::platform {

namespace {

constexpr std::size_t kMaxInfoBytes = std::size_t(1) << 20;

// Empty parts are dropped: "a::b:" gives "a" and "b", and an empty text gives no parts.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// stat follows symbolic links, so a link to a regular file counts, while a folder does not.
bool isFile(std::string const& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A path directly under the root has "/" as its parent; a path without a slash has an empty one.
std::string parentFolder(std::string const& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string processExecutablePath() {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the string is built from the returned length.
    return std::string(buffer.data(), std::size_t(n));
}

std::optional<Bundle> Bundle::atPath(std::string const& path) {
    if (path.empty()) return std::nullopt;
    std::string bundle = path;
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    std::optional<Bytes> bytes = readFile(bundle + "/Contents/Info.plist", kMaxInfoBytes);
    if (!bytes) return std::nullopt;
    // The first six bytes choose the decoder. The size is tested first so that a shorter file is
    // not read past its end.
    bool binary = bytes->size() >= 6 && std::string_view(reinterpret_cast<char const*>(bytes->data()), 6) == "bplist";
    std::optional<Object> info =
        binary ? decodeBinaryPropertyList(*bytes) : decodeXmlPropertyList(bytes->data(), bytes->size());
    // infoDictionary relies on the root being a dictionary, so a list with another root is refused
    // here.
    if (!info || !info->isDictionary()) return std::nullopt;
    return Bundle(std::move(bundle), std::move(*info));
}

std::optional<Bundle> Bundle::mainBundle() {
    // <bundle>/Contents/MacOS/<program>
    std::string macos = parentFolder(processExecutablePath());
    std::string contents = parentFolder(macos);
    // The sizes are tested before substr, since size() - 6 would wrap around on a shorter path.
    // For /a/X.app/Contents/MacOS/X, the three parents are /a/X.app/Contents/MacOS,
    // /a/X.app/Contents and /a/X.app.
    if (macos.size() < 6 || macos.substr(macos.size() - 6) != "/MacOS" || contents.size() < 9 ||
        contents.substr(contents.size() - 9) != "/Contents")
        return std::nullopt;
    return atPath(parentFolder(contents));
}

std::vector<std::string> Bundle::searchPaths() {
    std::vector<std::string> paths;
    if (char const* extra = std::getenv("FXX_BUNDLES")) {
        // These come before the built-in paths and are used as written, without the system root,
        // so they win when identifiers repeat.
        for (std::string& p : split(extra, ':')) paths.push_back(std::move(p));
    }
    std::string root = systemRoot();
    for (std::string& p : split(FXX_DEFAULT_BUNDLES, ';')) paths.push_back(root + "/" + p);
    return paths;
}

std::optional<Bundle> Bundle::withIdentifier(std::string_view identifier) {
    // The running program's own bundle takes precedence over the whole search list.
    if (std::optional<Bundle> main = mainBundle(); main && main->bundleIdentifier() == identifier) return main;
    for (std::string const& path : searchPaths()) {
        std::optional<Bundle> bundle = atPath(path);
        if (bundle && bundle->bundleIdentifier() == identifier) return bundle;
    }
    return std::nullopt;
}

std::string Bundle::bundleIdentifier() const {
    Object const& id = infoDictionary()["CFBundleIdentifier"];
    return id.isString() ? id.stringValue() : std::string();
}

std::string Bundle::executablePath() const {
    Object const& name = infoDictionary()["CFBundleExecutable"];
    if (!name.isString() || name.stringValue().empty()) return {};
    // Only builds the path; unlike pathForResource, it does not look whether the file exists.
    return path_ + "/Contents/MacOS/" + name.stringValue();
}

std::string Bundle::resourcePath() const { return path_ + "/Contents/Resources"; }

std::string Bundle::pathForResource(std::string_view name, std::string_view type) const {
    // A resource name never leaves the resource folder.
    if (name.empty() || name.find('/') != std::string_view::npos || type.find('/') != std::string_view::npos ||
        name == "." || name == "..")
        return {};
    std::string file = resourcePath() + "/" + std::string(name);
    // An empty type adds no dot, so a name can carry its own extension.
    if (!type.empty()) file += "." + std::string(type);
    return isFile(file) ? file : std::string();
}

}  // namespace fxx::platform
