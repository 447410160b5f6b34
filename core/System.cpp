/*
 * Answers questions about the machine through POSIX calls, std::filesystem and files such as
 * os-release and /proc/meminfo. Version queries start from the os-release text, or the kernel
 * release when that gives nothing, and pass through small parsing helpers into two caches.
 * Whole-file reads go through one opener that admits regular files only, while writes fill a
 * temporary file and rename it over the target. The cached version text and the default product
 * each have their own lock, and the home and temporary folders are fixed by the first call that
 * asks for them. The self-test registry at the end has no lock.
 */
#include "core/System.h"

#include "core/Mutex.h"
#include "core/Product.h"
#include "core/Timer.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Panels.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

namespace fxx {

namespace fs = std::filesystem;

namespace {

// ---- product version -----------------------------------------------------------------------

// VERSION_ID of the os-release file ("12" on Debian 12), or nothing.
std::string osReleaseVersion(bool* opened = nullptr) {
    // The first file that opens decides: when it has no VERSION_ID line the answer is empty and
    // the second path is not tried. *opened tells that case apart from having no file at all.
    for (char const* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        if (opened) *opened = true;
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("VERSION_ID=", 0) != 0) continue;
            std::string v = line.substr(11);
            // The value may stand in double or single quotes, so "12" with its quotes becomes 12.
            // The size test keeps a lone quote character from counting as both the opening and the
            // closing one.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        }
        return std::string();
    }
    if (opened) *opened = false;
    return std::string();
}

std::string kernelRelease() {
    utsname u{};
    if (uname(&u) != 0) return std::string();
    return u.release;
}

// The leading run of digits and dots of a text.
std::string leadingVersion(std::string const& text) {
    // A kernel release such as 6.1.0-18-amd64 gives 6.1.0; a text that starts with anything else
    // gives the empty string. The cast matters because isdigit is undefined for negative char
    // values.
    size_t n = 0;
    while (n < text.size() && (std::isdigit(static_cast<unsigned char>(text[n])) || text[n] == '.')) ++n;
    return text.substr(0, n);
}

// The product version of the running system: the distribution's version, else the kernel's.
std::string productVersion(bool* opened = nullptr) {
    // *opened speaks of the os-release file alone: it stays false when the version returned came
    // from the kernel.
    std::string v = osReleaseVersion(opened);
    if (v.empty()) v = leadingVersion(kernelRelease());
    return v;
}

// Locks made on first use, so that services called while other files are still being initialised
// find them ready.
Mutex& versionInitMutex() {
    static Mutex m;
    return m;
}

Mutex& productMutex() {
    static Mutex m;
    return m;
}

// The flag and the text are read and written only under versionInitMutex(). The major version is
// an atomic of its own, where 0 means not computed yet.
bool s_swVersRead = false;
std::string s_swVersText;
std::atomic<int> s_majorVersion{0};

// ---- folders -------------------------------------------------------------------------------

bool isAbsoluteFolder(char const* path) {
    struct stat st;
    return path && path[0] == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// $HOME wins when it is set and not empty; otherwise the password database is asked. getpwuid_r
// returns 0 even when the user has no entry, so result must be tested too. pw_dir points into
// buffer, and the returned std::string copies it before buffer goes away.
std::string homeFolder() {
    if (char const* home = std::getenv("HOME"); home && *home) return home;
    long const size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return std::string();
}

// A private folder made with mkdtemp (mode 0700) under $TMPDIR, else /tmp; "/tmp" only when no
// private folder can be made.
std::string madeTempFolder() {
    std::vector<std::string> parents;
    if (char const* tmp = std::getenv("TMPDIR"); isAbsoluteFolder(tmp)) parents.emplace_back(tmp);
    parents.emplace_back("/tmp");
    // Each parent is taken by value because its trailing slashes are trimmed, down to a single "/"
    // at the least. mkdtemp overwrites the six X characters in place, so templ then holds the name
    // of the folder made.
    for (std::string parent : parents) {
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        std::string templ = parent + "/fxx-XXXXXX";
        if (mkdtemp(templ.data())) return templ;
    }
    return "/tmp";
}

// The user's application data folder: $XDG_DATA_HOME when it is absolute, else ~/.local/share.
std::string applicationDataFolder() {
    if (char const* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
    std::string home = homeFolder();
    if (home.empty()) home = "/tmp";
    return home + "/.local/share";
}

struct DefaultProduct {
    String organisationId, organisationName, productName, version;
};

// Guarded by productMutex(): setDefaultProduct replaces all four fields under one lock, so a
// reader never sees a mixture of two products.
DefaultProduct s_product;

// Reads at most `limit` + 1 bytes from an open descriptor (so the caller can tell "too large").
bool readAll(int fd, std::string& out, size_t limit) {
    // The limit is tested after each piece is appended, so out can end up to 65536 bytes past it.
    // True means either the end of the file or a passed limit; the caller tells them apart by the
    // size of out. On false, errno still holds the read error.
    char piece[65536];
    for (;;) {
        ssize_t const n = ::read(fd, piece, sizeof piece);
        if (n < 0) {
            // A signal interrupted the read before any byte arrived; nothing is lost by asking
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(piece, size_t(n));
        if (out.size() > limit) return true;
    }
}

}  // namespace

// ---- versions ----------------------------------------------------------------------------------

namespace detail {

// In "Version 12 (Build 6.1.0)" the run starts at index 8 and stops at the blank at index 10,
// which gives "12".
std::string osVersionFromDescription(std::string const& description) {
    size_t const first = description.find_first_of("0123456789.");
    if (first == std::string::npos) return "10.0";
    size_t const end = description.find_first_not_of("0123456789.", first);
    if (end == std::string::npos) return "10.0";
    return description.substr(first, end - first);
}

// Without a dot, find returns npos and substr keeps the whole text: "12" gives 12 and "22.04"
// gives 22. Besides the exception for a missing number, std::stoi throws std::out_of_range when
// the number does not fit an int.
int majorVersionOf(std::string const& version) { return std::stoi(version.substr(0, version.find('.'))); }

}  // namespace detail

std::string System::getOSVersion(OSVersionMethod method) {
    switch (method) {
    case kOSVersion_ProcessInfo:
        // The description the process is given of its system, shaped "Version 12 (Build 6.1.0)".
        return detail::osVersionFromDescription("Version " + productVersion() + " (Build " + kernelRelease() + ")");
    case kOSVersion_Sysctl: {
        std::string v = productVersion();
        if (v.size() > 30) v.resize(30);  // the kernel value is read into 31 bytes
        return v;
    }
    default: {
        // The first call that finds no cached text reads it once; a source that cannot be opened
        // answers "10.0" and leaves the cache empty so the next call tries again.
        Mutex::ScopedLock lock(versionInitMutex());
        if (!s_swVersRead) {
            bool opened = false;
            std::string v = productVersion(&opened);
            // Both conditions are needed: when no os-release file opens but the kernel release
            // supplies digits, those digits are cached as the answer.
            if (!opened && v.empty()) return "10.0";
            if (v.empty()) {
                s_swVersText = "10.0";
            } else {
                v += '\n';  // the tool's output line, line feed kept
                // The cut comes after the line feed was added, so a version of 127 bytes or more
                // loses it; shorter ones such as "12\n" keep it.
                if (v.size() > 127) v.resize(127);
                s_swVersText = v;
            }
            s_swVersRead = true;
        }
        return s_swVersText;
    }
    }
}

int System::getOSMajorVersion(OSVersionMethod method) {
    // No lock is held: threads arriving together may each compute the number and store it. A
    // result of 0 is not taken as cached and is computed again, and an exception from the
    // conversion leaves the cache untouched. The line feed of the SwVers text does no harm, since
    // std::stoi stops at it.
    int cached = s_majorVersion.load();
    if (cached > 0) return cached;
    cached = detail::majorVersionOf(getOSVersion(method));
    s_majorVersion.store(cached);
    return cached;
}

// ---- folders and files -------------------------------------------------------------------------

String System::getHomePath() {
    // The static is initialised once, even with several threads calling, so a later change of
    // $HOME is not seen.
    static String const home(homeFolder());
    return home;
}

namespace {

// The user's private temporary folder that the platform hands out (it lasts, so files put there
// before a launch are seen by it); when it has none, a folder of this process's own, removed at
// exit when nothing was left in it.
struct TempFolder {
    // The order of these members matters: they are initialised as declared, made depends on user,
    // and path depends on both.
    std::string user = platform::userTemporaryFolder();
    std::string made = user.empty() ? madeTempFolder() : std::string();
    String path{user.empty() ? made : user};
    ~TempFolder() {
        // rmdir removes empty folders only, so files left behind keep the folder alive. The shared
        // "/tmp" fallback was not made here and is left alone.
        if (!made.empty() && made != "/tmp") ::rmdir(made.c_str());
    }
};

}  // namespace

String System::getTempPath() {
    static TempFolder const temp;
    return temp.path;
}

String System::getEnv(char const* name) {
    if (!name) return String();
    char const* value = std::getenv(name);
    // The text is copied because a later change of the environment may invalidate the pointer
    // getenv returned. A variable set to an empty value also gives the string without text, the
    // same as one that is not set.
    return value ? String::copy(value) : String();
}

// unlink removes a symbolic link itself and not the file it points to.
int System::deleteFile(String const& path) { return path.empty() ? -1 : (::unlink(path.c_str()) == 0 ? 0 : -1); }

bool System::createPath(String const& path) {
    if (path.empty()) return false;
    if (exists(path)) return true;
    std::error_code ec;
    fs::create_directories(path.c_str(), ec);
    // The return value of create_directories only says whether something new was made, so success
    // is judged by the error code and a fresh look at the path.
    return !ec && exists(path);
}

bool System::deletePath(String const& path) {
    if (path.empty()) return false;
    std::error_code ec;
    auto const removed = fs::remove_all(path.c_str(), ec);
    // remove_all counts what it removed: 0 means nothing was there, which is reported as false,
    // and the largest uintmax_t value is its error result.
    return !ec && removed != 0 && removed != static_cast<std::uintmax_t>(-1);
}

bool System::exists(String const& path) {
    // stat follows symbolic links, so a link whose target is gone counts as not existing.
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

namespace {

char const* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// These marks are written into the failure lines and searched for again by isRefusal. Using the
// same constants on both sides keeps the two in step when the wording changes.
constexpr char kRefusedMark[] = ": not a regular file (";
constexpr char kLargeMark[] = ": larger than ";

}  // namespace

// On success the caller owns the descriptor and must close it; every failure after the open closes
// it here.
int System::openRegularFile(String const& path, std::uint64_t* size, std::string* failure) {
    std::string const name = path.empty() ? std::string() : std::string(path.c_str());
    // The converted name is tested because path.empty() is false for a string that owns a text of
    // length 0.
    if (name.empty()) {
        if (failure) *failure = "cannot open a file without a name";
        return -1;
    }
    // O_NONBLOCK: opening a named pipe for reading otherwise waits for a writer, for ever.
    int const fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (failure) *failure = "cannot open " + name + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    // The descriptor is examined, not the path, so the type and size belong to the very file that
    // will be read even if the path is given to another file meanwhile.
    if (::fstat(fd, &st) != 0) {
        // The message is built before close, which may change errno.
        if (failure) *failure = "cannot read " + name + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (failure) *failure = "cannot read " + name + kRefusedMark + kindOf(st.st_mode) + ")";
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK served only the open. Just that bit is cleared and the other flags are kept; if
    // the flags cannot be read, the descriptor is returned as it is.
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size) *size = std::uint64_t(st.st_size);
    return fd;
}

StringBuffer System::readRegularFile(String const& path, std::uint64_t maxBytes, std::string* failure) {
    std::uint64_t size = 0;
    int const fd = openRegularFile(path, &size, failure);
    if (fd < 0) return StringBuffer();
    // A buffer's length is a signed 32-bit count: larger files are refused, not cut.
    std::uint64_t const limit = std::min<std::uint64_t>(maxBytes, std::uint64_t(std::numeric_limits<std::int32_t>::max()));
    // Closes fd itself, so a caller must return its result at once and not touch fd again. It
    // serves both the size announced before reading and the size found after it.
    auto tooLarge = [&] {
        if (failure) *failure = "cannot read " + std::string(path.c_str()) + kLargeMark + std::to_string(limit) + " bytes";
        ::close(fd);
        return StringBuffer();
    };
    if (size > limit) return tooLarge();
    std::string bytes;
    // The announced size only reserves room. Reading runs to the end of the file, since files
    // under /proc, for example, may report length 0 and still deliver bytes.
    bytes.reserve(size_t(size));
    if (!readAll(fd, bytes, size_t(limit))) {
        if (failure) *failure = "cannot read " + std::string(path.c_str()) + ": " + std::strerror(errno);
        ::close(fd);
        return StringBuffer();
    }
    // The file may have grown since its size was taken, so what was really read is measured again.
    if (bytes.size() > limit) return tooLarge();
    ::close(fd);
    // An empty file is reported as a failure with its own line, because the empty buffer returned
    // could not tell it from an error. isRefusal does not match that line.
    if (bytes.empty()) {
        if (failure) *failure = "cannot read " + std::string(path.c_str()) + ": the file is empty";
        return StringBuffer();
    }
    return StringBuffer::fromData(bytes.data(), bytes.size());
}

bool System::isRefusal(std::string const& failure) {
    return failure.find(kRefusedMark) != std::string::npos || failure.find(kLargeMark) != std::string::npos;
}

StringBuffer System::readFile(String const& path) {
    if (path.empty()) return StringBuffer();
    // With no place for a failure line, the caller cannot tell a missing file from a refused or an
    // empty one; readRegularFile gives the reason.
    return readRegularFile(path, std::uint64_t(std::numeric_limits<std::int32_t>::max()), nullptr);
}

bool System::writeFile(String const& path, StringBuffer const& data) {
    if (path.empty()) return false;
    fs::path const target(path.c_str());
    fs::path folder = target.parent_path();
    // The temporary file must lie in the target's folder, as rename cannot move a file across file
    // systems. For /a/b.txt the pattern is /a/.b.txt.XXXXXX, whose six X characters mkstemp
    // replaces in place.
    if (folder.empty()) folder = ".";
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int const fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    // ptr() is null for a buffer without text; left is then 0, the loop is skipped and an empty
    // file is written.
    unsigned char const* p = data.ptr();
    size_t left = data.empty() ? 0 : data.size();
    while (ok && left > 0) {
        ssize_t const n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a failure, or the loop would never end. A short
        // write is normal and goes on with the remaining bytes.
        if (n <= 0) ok = false;
        else p += n, left -= size_t(n);
    }
    // mkstemp makes the file private; give it the usual mode of a new document.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // close stands on the left so that it runs whatever happened before; its own error also spoils
    // the result.
    ok = (::close(fd) == 0) && ok;
    // fsync came first, so the bytes are on disk before the name leads to them. Until the rename
    // succeeds the old target stays as it was, and any failure removes the temporary file.
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

Time System::modifyTime(String const& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return Time();
    return Time(static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

// ---- memory ------------------------------------------------------------------------------------

std::uint64_t System::getTotalPhysicalMemorySize() {
    long const pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Both factors are widened before multiplying, so the product does not overflow where long has
    // 32 bits.
    return std::uint64_t(pages) * std::uint64_t(pageSize);
}

std::int64_t System::getAvailableMemorySize() {
    std::ifstream in("/proc/meminfo");
    if (!in) return 0;
    std::int64_t freeKb = -1, inactiveKb = -1;
    std::string key;
    std::int64_t value;
    std::string unit;
    // Each line is a key, a number and perhaps a unit, such as "MemFree: 1000 kB". getline
    // swallows the rest, so lines without a unit parse as well. The loop ends at the first line of
    // another shape.
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemFree:") freeKb = value;
        else if (key == "Inactive:") inactiveKb = value;
    }
    if (freeKb < 0 || inactiveKb < 0) return 0;
    // 1000 kB free and 500 kB inactive give 1536000 bytes. If either line was missing, its -1 has
    // already led to the answer 0.
    return (freeKb + inactiveKb) * 1024;
}

void System::normalizePath(char* path, NormalizeMode) {
    if (!path) return;
    size_t n = 0;
    for (; path[n]; ++n)
        if (path[n] == '\\') path[n] = '/';
    // n is still the length, since replacing characters does not change it. "a\b\" becomes "a/b",
    // and a path of just "/" becomes the empty text.
    if (n > 0 && path[n - 1] == '/') path[n - 1] = '\0';
}

// ---- choosers ----------------------------------------------------------------------------------

namespace {

// Both choosers set what may be picked and then come here. runModal returns once the user has
// answered, and any answer but OK gives the string without text.
String runOpenPanel(platform::OpenPanel& panel, String const& startFolder) {
    panel.setAllowsMultipleSelection(false);
    panel.setDirectoryURL(startFolder.str());
    if (panel.runModal() != platform::ModalResponse::OK) return String();
    return String(panel.URL());
}

}  // namespace

String System::chooseFile(std::uint64_t, String const& startFolder, String const& extensions) {
    platform::OpenPanel panel;
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    StringList list;
    list.split(extensions, ',');
    std::vector<std::string> types;
    // "wav,,aif" splits into three segments, the middle one an owned empty text. empty() would be
    // false for it, so the length is tested to drop it.
    for (String const& type : list)
        if (type.length() > 0) types.push_back(type.str());
    panel.setAllowedFileTypes(std::move(types));
    return runOpenPanel(panel, startFolder);
}

String System::chooseFolder(std::uint64_t, String const& startFolder) {
    platform::OpenPanel panel;
    panel.setCanChooseFiles(false);
    panel.setCanChooseDirectories(true);
    return runOpenPanel(panel, startFolder);
}

// ---- product data folder -----------------------------------------------------------------------

void System::setDefaultProduct(String const& organisationId, String const& organisationName,
                               String const& productName, String const& version) {
    Mutex::ScopedLock lock(productMutex());
    s_product = DefaultProduct{organisationId, organisationName, productName, version};
}

void System::setDefaultProduct(Product const& product) {
    setDefaultProduct(product.organisationId, product.organisationName, product.productName, product.version);
}

String System::getDataPath(Product const& product) {
    return getDataPath(product.organisationName, product.productName, product.version);
}

String System::getDataPath(String const& organisationName, String const& productName, String const& version) {
    // Organisation "Org", product "Org Synth" and version "2" end in /Org/Synth 2. Nothing is
    // created on disk.
    std::string path = applicationDataFolder();
    if (!organisationName.empty()) path += "/" + organisationName.str();
    if (!productName.empty()) {
        std::string name = productName.str();
        // The blank belongs to the prefix, so a product named "Organ" keeps its full name under
        // the organisation "Org".
        std::string const repeated = organisationName.str() + " ";
        if (!organisationName.empty() && name.rfind(repeated, 0) == 0) name.erase(0, repeated.size());
        path += "/" + name;
    }
    if (!version.empty()) path += " " + version.str();
    return String(path);
}

String System::getDataPath(char const*, bool create) {
    DefaultProduct product;
    {
        // The lock covers only the copy of the fields, so other threads do not wait for the file
        // system work below.
        Mutex::ScopedLock lock(productMutex());
        product = s_product;
    }
    String const path = getDataPath(product.organisationName, product.productName, product.version);
    if (create && !exists(path)) fs::create_directories(path.c_str());
    return path;
}

// ---- processor, standard folders, input --------------------------------------------------------

bool System::hasFeature(Feature feature) {
    if (feature != kFeature_SSE41) return false;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the processor does not offer leaf 1. In that leaf, bit 19 of ECX
    // reports SSE4.1.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & (1u << 19)) != 0;
#else
    return false;
#endif
}

String System::getStandardPath(StandardPath kind) {
    switch (kind) {
    // The last argument makes the string point at the literal without copying, which is allowed
    // because a literal lasts as long as the program.
    case kStandardPath_Applications: return String("/Applications", -1, true);
    case kStandardPath_Library: return String("/Library", -1, true);
    default: return String();
    }
}

bool System::IsModifierKeyPressed(std::uint16_t virtualKeyCode) {
    std::uint32_t flag = 0;
    switch (virtualKeyCode) {
    case 0x3A: flag = 0x80000; break;   // option
    case 0x38: flag = 0x20000; break;   // shift
    case 0x37: flag = 0x100000; break;  // command
    default: return false;
    }
    // The service has no window system and so no current input event: it carries no modifier.
    std::uint32_t const currentEventFlags = 0;
    return (currentEventFlags & flag) != 0;
}

void disableAutomaticWindowTabbing() {}

void setWindowOnTop(std::uint64_t) {}

// ---- self-test registry ------------------------------------------------------------------------

Test& Test::get() {
    // Built on the first call, so static initialisers in other files can register tests whatever
    // order they run in.
    static Test registry;
    return registry;
}

int Test::add(Function function, char const* name) {
    // The name is kept as a bare pointer and must outlive the registry. Entries are not removed,
    // so an index stays valid.
    entries_.emplace_back(function, name ? name : "unknown");
    return count() - 1;
}

void Test::run() {
    // A test must not call add: growing the vector could move the entries while this loop refers
    // to them. An entry with a null function is skipped but keeps its index.
    for (auto const& entry : entries_) {
        Timer timer;
        if (entry.first) entry.first();
    }
}

}  // namespace fxx
