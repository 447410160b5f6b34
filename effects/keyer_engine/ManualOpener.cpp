// Opens the keyer manual at a tool's section in the browser through the system's document
// opener (our stand-in under the system root on this platform), in the background.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "effects/keyer_engine/CorvaleTools.h"
#include "platform/foundation/FileSystem.h"

extern char** environ;

namespace fxx::corvale {

namespace {

struct ManualHost {
    char const* name;
    char const* variable;
    char const* path;
};

constexpr ManualHost kManualHosts[] = {
    {"ds", "CORVALE_DS_MANUAL", "C:\\Program Files\\CORVALE\\DS\\doc\\Corv_Manual.htm"},
    {"ofx", "CORVALE_OFX_MANUAL", "/usr/local/CORVALE/OFX/doc/Corv_Manual.htm"},
    {"combustion", "CORVALE_COMBUSTION_MANUAL",
     "C:\\Program Files\\CORVALE\\Combustion4\\doc\\Corv_Combustion_Manual.htm"},
    {"spark", "CORVALE_SPARK_MANUAL", "/usr/local/CORVALE/SPARK/doc/Corv_Spark_Manual.htm"},
};

constexpr char const* kManualTopics[] = {
    "Select_BG_Color", "Clean_BG_Noise", "Clean_FG_Noise", "Matte_Sponge", "Make_FG_Trans",
    "Restore_Detail",  "Spill_Sponge",   "Spill_Minus",    "Spill_Plus",   "Matte_Minus",
    "Matte_Plus",      "Detail_Minus",   "Detail_Plus",    "Fine_Tuning_Sliders", "Sample_3D",
};

constexpr char const* kManualErrors[] = {"No Error", "Browser not Found", "Manual not found"};

std::string g_manualPath;
bool g_manualFound = false;
unsigned char g_manualError = 0;

bool readable(char const* path) {
    if (!path || !*path) return false;
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

std::string manualUrl(std::string const& path, int topic) {
    static char const kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            url += char(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    if (topic >= 0 && topic < int(std::size(kManualTopics))) {
        url += '#';
        url += kManualTopics[topic];
    }
    return url;
}

std::string openerProgram() { return platform::systemRoot() + "/usr/bin/open"; }

// Starts the opener with the URL as one argument, without a shell; the child is reaped in the
// background. False when it could not be started.
bool launchOpener(std::string const& url) {
    std::string const program = openerProgram();
    char const* argv[] = {program.c_str(), "-g", "-a", "Safari", url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    try {
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
    } catch (...) {
        // Without a reaper the finished opener stays a zombie until the process ends.
    }
    return true;
}

}  // namespace

int openCorvaleHelp(char const* host, int topic) {
    g_manualError = 0;
    try {
        if (g_manualFound) {
            if (!launchOpener(manualUrl(g_manualPath, topic))) {
                g_manualError = 1;
                return 0;
            }
            return 1;
        }
        std::string path;
        for (ManualHost const& h : kManualHosts) {
            if (!host || std::strcmp(host, h.name) != 0) continue;
            char const* named = std::getenv(h.variable);
            if (readable(named))
                path = named;
            else if (readable(h.path))
                path = h.path;
            break;
        }
        bool found = !path.empty();
        if (!found && readable("CORVALE_MANUAL")) {
            // Named from the current folder: the URL needs the whole path.
            char folder[4096];
            path = getcwd(folder, sizeof folder) ? std::string(folder) + "/CORVALE_MANUAL" : "CORVALE_MANUAL";
            found = true;
        }
        if (!found) path = "/usr/local/CORVALE/doc/Corv_Manual.htm";
        if (!launchOpener(manualUrl(path, topic))) {
            g_manualError = 1;
            return 0;
        }
        // A manual that is missing still reaches the browser (which shows its own error); only
        // one that was found fixes the path for later calls.
        if (!found) {
            g_manualError = 2;
            return 1;
        }
        g_manualPath = path;
        g_manualFound = true;
        return 1;
    } catch (...) {
        g_manualError = 1;
        return 0;
    }
}

char const* getCorvaleHelpError() { return kManualErrors[g_manualError < 3 ? g_manualError : 0]; }

}  // namespace fxx::corvale
