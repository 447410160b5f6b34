/*
 * Keeps recent log lines in one process-wide buffer and echoes them to standard error. Every
 * public call takes the same mutex, so lines from several threads are neither lost nor mixed, and
 * readers get a copy.
 */
#include "platform/foundation/SystemLog.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "platform/foundation/Bundle.h"

namespace fxx::platform {

namespace {

constexpr std::size_t kKeptLines = 1000;

struct State {
    std::mutex mutex;
    std::deque<std::string> lines;
    bool echo = true;
};

// Built on first use, so logging also works during the start-up of other static objects.
State& state() {
    static State s;
    return s;
}

std::string programName() {
    std::string path = processExecutablePath();
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void SystemLog::write(std::string_view line) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.lines.emplace_back(line);
    // Dropping after the append keeps the newest 1000 lines, even when echo is off.
    if (s.lines.size() > kKeptLines) s.lines.pop_front();
    if (!s.echo) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Looked up once, at the first echoed line.
    static std::string const name = programName();
    // The line is data, never a format.
    std::fprintf(stderr, "%s %s: %.*s\n", stamp, name.c_str(), int(line.size()), line.data());
}

std::vector<std::string> SystemLog::lines() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return {s.lines.begin(), s.lines.end()};
}

void SystemLog::clear() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.lines.clear();
}

void SystemLog::setEcho(bool echo) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.echo = echo;
}

}  // namespace fxx::platform
