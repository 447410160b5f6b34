#include "core/Debugging.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "core/Exception.h"
#include "core/Log.h"

namespace fxx {

namespace {

// The trigger's path in the temporary folder, normalised, and whether anything lies there.
bool triggerPresent(String const& trigger, std::string& path) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    path = (folder / trigger.c_str()).lexically_normal().string();
    return std::filesystem::exists(path, ec);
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
