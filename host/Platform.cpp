// Paths, temporary files, the effect-browser application, choosers and path variables.
#include "host/Platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/FilePath.h"
#include "core/ResourceProvider.h"
#include "core/System.h"
#include "image/ResourceManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/MainQueue.h"

// Builds tool and resource paths, makes temporary files, runs the browser program, wraps the
// choosers and expands path variables. Tool, resource and browser paths start from base(), which
// prefers the tool path and otherwise takes the root, looked up from the service's bundle on
// demand and then kept. Relative paths given to resolveSlxPath() go below the root itself,
// whatever the tool path says. Paths meant for a caller's buffer pass through put(), so they
// arrive whole or not at all.
extern char** environ;

namespace {

// Copies the text into the buffer; an empty text and false when it does not fit.
bool put(std::string const& text, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return false;
    // The terminator needs a byte too: "abc" fits a buffer of 4 and is refused by one of 3.
    if (text.size() >= size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// The path without its last component ("/a/b" gives "/a", "/a" gives "/").
std::string parentFolder(std::string const& path) {
    // Trailing slashes go first, so "/a/b/" also gives "/a"; the size test keeps "/" from becoming
    // empty.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::size_t slash = p.find_last_of('/');
    // A bare name such as "a" has no parent and gives an empty text.
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

}  // namespace

// The names are kept as pointers, so the caller's texts must outlive the platform. Null becomes
// "", which lets *toolName_ be read without a null check.
Platform::Platform(ProductInfo const* productInfo, char const* serviceName, KernelData const* kernelData,
                   std::uint32_t flags, char const* toolName)
    : toolName_(toolName ? toolName : ""),
      serviceName_(serviceName ? serviceName : ""),
      kernelData_(kernelData),
      productInfo_(productInfo),
      flags_(flags) {}

Platform::~Platform() { disconnect(); }

// A null or empty root fixes nothing: the next rootPath() looks for the bundle again.
void Platform::init(char const* rootPath) {
    fxx::Mutex::ScopedLock lock(rootLock_);
    rootPath_ = rootPath ? rootPath : "";
}

// A failed lookup leaves rootPath_ empty, so a later call tries again. The pointer leads into
// rootPath_ and holds only until init() replaces the text.
char const* Platform::rootPath() {
    fxx::Mutex::ScopedLock lock(rootLock_);
    if (!rootPath_.empty()) return rootPath_.c_str();
    std::optional<fxx::platform::Bundle> bundle = fxx::platform::Bundle::withIdentifier(serviceName_);
    if (bundle) {
        // For a bundle at "/P/S.bundle" the flag gives "/P/S.bundle/Contents/MacOS"; failing that,
        // a tool name gives "/P", so the tool's ".app" is expected beside the bundle.
        if (flags_ & kFlag_MacOSRoot) rootPath_ = bundle->bundlePath() + "/Contents/MacOS";
        else if (*toolName_) rootPath_ = parentFolder(bundle->bundlePath());
        // Without either the root is the bundle itself.
        else rootPath_ = bundle->bundlePath();
    }
    return rootPath_.c_str();
}

std::string Platform::base() {
    if (toolPath_.length() > 0) return toolPath_.str();
    return rootPath();
}

bool Platform::getToolPath(char const* name, char* buffer, std::size_t size) {
    std::string path = base();
    if (name && *name) path += std::string("/") + name;
    return put(path, buffer, size);
}

// With base "/P", tool "T", kFlag_ToolBundle, images, folder "f" and file "x.png" the result is
// "/P/T.app/Contents/Resources/images/f/x.png". With only kFlag_MacOSRoot, "/.." steps from
// "Contents/MacOS" back to "Contents".
bool Platform::getResourcePath(char const* folder, char const* file, char* buffer, std::size_t size, bool images) {
    std::string path = base();
    if ((flags_ & kFlag_ToolBundle) && *toolName_) path += std::string("/") + toolName_ + ".app/Contents";
    else if (flags_ & kFlag_MacOSRoot) path += "/..";
    path += "/Resources/";
    if (images) path += "images/";
    if (folder) path += folder;
    if (file) path += std::string("/") + file;
    return put(path, buffer, size);
}

fxx::String Platform::pluginPath() const {
    std::optional<fxx::platform::Bundle> bundle = fxx::platform::Bundle::withIdentifier(serviceName_);
    return bundle ? fxx::String(bundle->executablePath()) : fxx::String();
}

fxx::String Platform::processPath() const { return fxx::String(fxx::platform::processExecutablePath()); }

Platform::TempFile::TempFile(char const* suffix) {
    fxx::String folder = fxx::System::getTempPath();
    if (folder.length() > 0) path_ = fxx::platform::makeUniqueFile(folder.str(), "slx", suffix ? suffix : "");
}

Platform::TempFile::~TempFile() {
    if (!path_.empty()) fxx::System::deleteFile(fxx::String(path_));
}

// On success the file is the caller's to delete, unlike that of a TempFile.
char* Platform::getTempFilePath(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return nullptr;
    buffer[0] = '\0';
    fxx::String folder = fxx::System::getTempPath();
    if (folder.length() == 0) return nullptr;
    std::string path = fxx::platform::makeUniqueFile(folder.str(), "slx");
    if (path.empty()) return nullptr;
    // The file already exists here; without its path the caller could not remove it, so it goes at
    // once.
    if (!put(path, buffer, size)) {
        fxx::System::deleteFile(fxx::String(path));
        return nullptr;
    }
    return buffer;
}

// Blocks the calling thread until the program has ended.
bool Platform::doBrowser(char const* requestPath, bool) {
    if (!requestPath) return false;
    std::string tool = toolName_;
    std::string program = base() + "/" + tool + ".app/Contents/MacOS/" + tool;
    // An argument vector, never a command line for a shell.
    std::vector<std::string> arguments = {program, "-browser", "-info", requestPath};
    std::vector<char*> argv;
    // argv borrows the strings' own storage, so arguments must not change before the spawn.
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // A signal can interrupt the wait while the program still runs; only that case waits again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    // The exit status means something only after a normal exit, so a program killed by a signal
    // counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// With a manager, variables are expanded on the way in and put back on the way out; without one
// both paths pass unchanged.
fxx::String Platform::choosePath(std::uint64_t parentWindow, fxx::String const& startFolder,
                                 fxx::String const& extensions, fxx::ResourceManager const* resources) {
    fxx::String folder = resources ? resources->buildPath(startFolder) : startFolder;
    fxx::String chosen = fxx::System::chooseFile(parentWindow, folder, extensions);
    if (chosen.length() == 0) return fxx::String();
    return resources ? resources->substituteVariables(chosen) : chosen;
}

fxx::String Platform::chooseFolder(std::uint64_t parentWindow, fxx::String const& startFolder,
                                   fxx::ResourceManager const* resources) {
    fxx::String folder = resources ? resources->buildPath(startFolder) : startFolder;
    fxx::String chosen = fxx::System::chooseFolder(parentWindow, folder);
    if (chosen.length() == 0) return fxx::String();
    return resources ? resources->substituteVariables(chosen) : chosen;
}

bool Platform::isMainThread() const { return fxx::platform::MainQueue::shared().isMainThread(); }

fxx::String Platform::resolveSlxPath(fxx::String const& path) {
    fxx::VariableManager variables;
    variables.setVariable("ProgramFiles", fxx::System::getStandardPath(fxx::System::kStandardPath_Applications));
    // The expansion stops on references to themselves (the variable table reports them).
    fxx::String result = variables.build(path);
    // A path that expands to nothing (a reference to itself, say) names no file: no root for it.
    if (result.length() == 0) return fxx::String();
    // With root "/P", "lib/x" becomes a path below "/P", while an absolute result stays as it is.
    if (fxx::FilePath::isRelative(result)) result = fxx::FilePath::build(fxx::String(rootPath()), result, fxx::String());
    return result;
}

// An unset variable matches nothing, not even an empty value; one set to an empty text does match
// "".
bool Platform::checkVariable(char const* name, char const* value) {
    if (!name || !value) return false;
    char const* current = std::getenv(name);
    return current && std::strcmp(current, value) == 0;
}
