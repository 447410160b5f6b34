/*
 * Works out the per-user folders and the system root from environment variables with fallbacks,
 * and reads and writes whole files through POSIX calls. Both user folders pass through
 * ensurePrivateFolder, which builds on createFolder, while systemPath relies on systemRoot, which
 * falls back to programsSystemRoot and then to a build-time constant. Failure comes back as false,
 * an empty string or an empty optional, so callers must test the result. Environment variables are
 * read again on each call; only the root derived from the program's own path is kept.
 */
#include "platform/foundation/FileSystem.h"
#include "platform/Layout.h"
#include "platform/foundation/Bundle.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>


namespace fxx::platform {

namespace {

// An unset variable and one set to nothing both come back empty, so callers need a single test.
std::string environment(char const* name) {
    char const* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    // The entry lives in storage that a later getpwuid call may overwrite; returning a std::string
    // copies the text out in time.
    if (passwd const* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

// A private folder: created 0700 when missing; accepted only when it is a real folder (not a
// link) owned by this user, and then tightened to 0700.
bool ensurePrivateFolder(std::string const& path) {
    if (!createFolder(path, 0700)) return false;
    struct stat info{};
    // lstat looks at the last path component itself. createFolder uses stat, which follows links,
    // so a link to a folder gets past it and is refused only here.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return false;
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// The character after the prefix must be a slash or the end: "/Library" and "/Library/Fonts" match
// "/Library", but "/LibraryOld" does not.
bool startsWithFolder(std::string_view path, std::string_view folder) {
    return path.size() >= folder.size() && path.substr(0, folder.size()) == folder &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

bool createFolder(std::string const& path, unsigned mode) {
    if (path.empty()) return false;
    struct stat info{};
    // An existing folder is accepted as it is; the mode applies only to folders made here.
    if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    // The search starts at 1 so that the leading slash does not yield an empty parent. For
    // "/a/b/c" the loop makes "/a" and "/a/b", and the full path follows after it.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    // EEXIST can also mean that a plain file has this name, so the final stat decides.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string userConfigurationFolder() {
    std::string base = environment("XDG_CONFIG_HOME");
    if (base.empty() || base[0] != '/') {
        std::string home = homeFolder();
        if (home.empty()) return {};
        base = home + "/.config";
    }
    std::string folder = base + "/fxx";
    return ensurePrivateFolder(folder) ? folder : std::string();
}

std::string userTemporaryFolder() {
    std::string runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime[0] == '/') {
        std::string folder = runtime + "/fxx";
        // A runtime folder that fails the checks is no error yet: the cache folder under the home
        // folder is tried next.
        if (ensurePrivateFolder(folder)) return folder;
    }
    std::string home = homeFolder();
    if (home.empty()) return {};
    std::string folder = home + "/.cache/fxx/tmp";
    return ensurePrivateFolder(folder) ? folder : std::string();
}

std::string systemRoot() {
    std::string root = environment("FXX_SYSTEM_ROOT");
    if (root.empty()) root = programsSystemRoot();
    if (root.empty()) root = FXX_DEFAULT_SYSTEM_ROOT;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string programsSystemRoot() {
    // Found once: the program does not move while it runs.
    static std::string const root = [] {
        std::string const program = processExecutablePath();
        std::string_view const bundles = FXX_DEFAULT_BUNDLES;
        // For a list such as "A;B" the entries start at 0 and 2; start then becomes 4, past the
        // size of 3, which ends the loop.
        for (std::size_t start = 0; start <= bundles.size();) {
            std::size_t end = bundles.find(';', start);
            if (end == std::string_view::npos) end = bundles.size();
            // <root>/<bundle>/Contents/MacOS/<program>
            std::string const inside = "/" + std::string(bundles.substr(start, end - start)) + "/Contents/MacOS/";
            std::size_t const at = program.rfind(inside);
            // Empty list entries are skipped, the root before the bundle must not be empty, and
            // the program must lie directly in the MacOS folder. With the entry
            // "Applications/X.app", "/vol/Applications/X.app/Contents/MacOS/tool" gives "/vol".
            if (end > start && at != std::string::npos && at > 0 && program.find('/', at + inside.size()) == std::string::npos)
                return program.substr(0, at);
            start = end + 1;
        }
        return std::string();
    }();
    return root;
}

std::string systemPath(std::string_view path) {
    if (startsWithFolder(path, "/Applications") || startsWithFolder(path, "/Library")) {
        std::string root = systemRoot();
        if (!root.empty()) return root + std::string(path);
    }
    return std::string(path);
}

std::optional<Bytes> readFile(std::string const& path, std::size_t maxBytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info{};
    // The checks use the open descriptor, so they apply to the very file that is read even if the
    // path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || std::size_t(info.st_size) > maxBytes) {
        close(fd);
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(std::size_t(info.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        // The file may grow while it is read: the cap holds for what is read, not only for stat.
        if (bytes.size() + std::size_t(n) > maxBytes) {
            close(fd);
            return std::nullopt;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    close(fd);
    return bytes;
}

std::string makeUniqueFile(std::string const& folder, std::string_view prefix, std::string_view suffix) {
    std::string pattern = folder + "/" + std::string(prefix) + "XXXXXX" + std::string(suffix);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps fills in the six X characters in place, hence the writable, zero-terminated buffer,
    // and needs the suffix length to find them.
    int fd = mkstemps(name.data(), int(suffix.size()));
    if (fd < 0) return {};
    close(fd);
    return std::string(name.data());
}

bool writeFileAtomically(std::string const& path, Bytes const& bytes, unsigned mode) {
    std::size_t slash = path.rfind('/');
    // The temporary file must share the target's folder, because rename cannot cross file systems.
    // "notes" gives ".", "/notes" gives "/" and "/a/notes" gives "/a".
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0;
    std::size_t written = 0;
    // write may accept fewer bytes than asked, so the loop goes on from the count already written.
    while (ok && written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else written += std::size_t(n);
    }
    // Flushing before the rename keeps the target's name from pointing at contents that have not
    // reached the disk.
    ok = ok && fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.data(), path.c_str()) == 0;
    // After a failure the target has not been replaced, and only the temporary file has to go.
    if (!ok) unlink(temp.data());
    return ok;
}

}  // namespace fxx::platform
