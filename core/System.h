#pragma once
// Thin services through which the system reaches the operating system: version, folders,
// environment, whole files, memory sizes, choosers, processor features. All static; every service
// may be called from any thread except the choosers, the window helpers and IsModifierKeyPressed,
// which belong to the main thread. File and folder services report failure through their results
// and never throw.
#include "core/String.h"
#include "core/Time.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fxx {

class Product;

class System {
public:
    enum OSVersionMethod : std::int32_t {
        kOSVersion_ProcessInfo = 0,  // the version in the process's description of its system
        kOSVersion_Sysctl = 1,       // the kernel's product version value
        kOSVersion_SwVers = 2,       // the version tool's first output line (also every other value)
    };
    enum StandardPath : std::int32_t { kStandardPath_Applications = 1, kStandardPath_Library = 2 };
    enum Feature : std::int32_t { kFeature_SSE41 = 10 };
    enum NormalizeMode : std::int32_t { kNormalize_Default = 0 };  // any mode behaves the same

    // The operating system's product version text (such as "13.4"); see the methods above.
    static std::string getOSVersion(OSVersionMethod method);
    // The number before the first dot of getOSVersion(method). Cached: the first call's method
    // decides. Throws std::invalid_argument when the text has no leading number.
    static int getOSMajorVersion(OSVersionMethod method);

    // Cached after the first call.
    static String getHomePath();
    // The user's private temporary folder; cached after the first call.
    static String getTempPath();
    // A copy of the variable's value; no text when it is not set.
    static String getEnv(char const* name);

    static int deleteFile(String const& path);       // 0 on success, -1 on failure
    static bool createPath(String const& path);      // true when something lies there already
    static bool deletePath(String const& path);      // file, or folder with everything in it
    static bool exists(String const& path);
    // Every byte of the file; empty when it is missing, unreadable, empty or too large for a buffer.
    // Refuses what is not a regular file, as readRegularFile.
    static StringBuffer readFile(String const& path);
    // Files named from outside (an effect's path, a resource, a project's file): opened without
    // blocking and used only when a regular file, so that a named pipe without a writer, a device
    // such as /dev/zero or a folder is refused at once instead of hanging the caller or streaming
    // for ever. openRegularFile gives a blocking, close-on-exec descriptor and the file's length,
    // or -1; readRegularFile every byte of a file of at most maxBytes (the file may grow while it
    // is read: the cap holds for what is read). On failure *failure (when given) receives one line
    // naming the file: "cannot read PATH: not a regular file (a named pipe)", "... larger than N
    // bytes", "cannot open PATH: No such file or directory".
    static int openRegularFile(String const& path, std::uint64_t* size, std::string* failure);
    static StringBuffer readRegularFile(String const& path, std::uint64_t maxBytes, std::string* failure);
    // Whether the failure line above says the path exists but is no regular file or is too large:
    // what a caller reports, where a missing file is an ordinary answer.
    static bool isRefusal(std::string const& failure);
    // All bytes, atomically: a temporary file beside the target then replaces it.
    static bool writeFile(String const& path, StringBuffer const& data);
    // Last modification in whole seconds; the time 0 when the file cannot be examined.
    static Time modifyTime(String const& path);

    static std::uint64_t getTotalPhysicalMemorySize();
    // Free plus inactive memory in bytes; 0 when unknown.
    static std::int64_t getAvailableMemorySize();

    // In place: backslashes become slashes, then one trailing slash is removed.
    static void normalizePath(char* path, NormalizeMode mode = kNormalize_Default);

    // Modal open panels: the chosen path, or no text when the user cancels. chooseFile allows
    // one file of the comma-separated extensions (every file when there are none); chooseFolder
    // one folder. The parent window is not used.
    static String chooseFile(std::uint64_t parentWindow, String const& startFolder, String const& extensions);
    static String chooseFolder(std::uint64_t parentWindow, String const& startFolder);

    // Copies the product's four fields into the default product.
    static void setDefaultProduct(Product const& product);
    static void setDefaultProduct(String const& organisationId, String const& organisationName,
                                  String const& productName, String const& version);
    // The data folder of a product: the user's application data folder ($XDG_DATA_HOME, else
    // ~/.local/share), then the organisation name, then the product name (without a leading
    // repetition of the organisation name and a blank) followed by a blank and the version.
    static String getDataPath(Product const& product);
    static String getDataPath(String const& organisationName, String const& productName, String const& version);
    // The data folder of the default product. The folder name takes no part in the result; with
    // create set, missing folders are made (a failure throws std::filesystem::filesystem_error).
    static String getDataPath(char const* folderName, bool create);

    static bool hasFeature(Feature feature);
    static String getStandardPath(StandardPath kind);
    // Whether the current input event carries the modifier of an option (0x3A), shift (0x38) or
    // command (0x37) key.
    static bool IsModifierKeyPressed(std::uint16_t virtualKeyCode);
};

// Window helpers of the application's main thread.
void disableAutomaticWindowTabbing();
void setWindowOnTop(std::uint64_t viewHandle);

// The registry of self tests: functions run in order of registration. The system registers none.
class Test {
public:
    using Function = void (*)();

    Test() = default;
    static Test& get();

    // Appends an entry ("unknown" for a null name, which is not copied) and returns its index.
    int add(Function function, char const* name);
    int count() const { return static_cast<int>(entries_.size()); }
    char const* name(int index) const { return entries_.at(static_cast<size_t>(index)).second; }
    // Calls every function in order; checks and logs nothing.
    void run();

private:
    std::vector<std::pair<Function, char const*>> entries_;
};

namespace detail {
// The version found in a description such as "Version 13.4 (Build 22F66)": the first run of
// digits and dots, or "10.0" when there is none or the run ends the text.
std::string osVersionFromDescription(std::string const& description);
// The number before the first dot, by the standard conversion (std::stoi).
int majorVersionOf(std::string const& version);
}  // namespace detail

}  // namespace fxx
