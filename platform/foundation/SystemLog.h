#pragma once
// The platform's system log (what NSLog writes to): lines that go to standard error with a time
// stamp and the program's name, and that the process keeps (the last 1000) so a test can read
// what was logged. It is not the package's own log file.
#include <string>
#include <string_view>
#include <vector>

namespace fxx::platform {

class SystemLog {
public:
    static void write(std::string_view line);
    // The kept lines, oldest first, without time stamps.
    static std::vector<std::string> lines();
    static void clear();
    // Whether lines also go to standard error (on by default).
    static void setEcho(bool echo);
};

}  // namespace fxx::platform
