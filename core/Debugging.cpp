#include "core/Debugging.h"

#include <atomic>
#include <mutex>
#include <string>

#include "core/Exception.h"
#include "core/Log.h"
#include "core/System.h"

namespace fxx {

namespace {

// The trigger's path in the temporary folder (joined with one "/", then normalised: backslashes
// become slashes, a trailing slash goes), and whether anything lies there.
bool triggerPresent(String const& trigger, std::string& path) {
    path = System::getTempPath().str();
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    path += trigger.str();
    System::normalizePath(path.data());
    path.resize(std::char_traits<char>::length(path.c_str()));
    return System::exists(String(path));
}

}  // namespace

void Debugging::deliberateOclExceptionWithTrigger(String const& trigger, int code) {
    static std::once_flag tested;
    static std::atomic<bool> armed{false};
    std::call_once(tested, [&] {
        std::string path;
        if (!triggerPresent(trigger, path)) return;
        if (Log* log = Log::instance())
            *log << "ERROR:  !!! deliberateOclExceptionWithTrigger!!!  Trigger: " << path << "\n";
        armed = true;
    });
    if (armed) throw ocl::Exception(code, "deliberate ocl exception");
}

void Debugging::deliberateCrashWithTrigger(String const& trigger) {
    static std::once_flag tested;
    std::call_once(tested, [&] {
        std::string path;
        if (!triggerPresent(trigger, path)) return;
        if (Log* log = Log::instance())
            *log << "ERROR:  !!!deliberateCrashWithTrigger!!!  Trigger: " << path << "\n";
    });
}

}  // namespace fxx

void debugPrint(char const*, ...) {}
