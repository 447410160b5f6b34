// The effect browser application's stand-in. The service starts it with
//   Cadenzo -browser -info <request file> [-no_splash -host ipc=posix:<server name>]
// and waits for it; the browser answers by rewriting the request file and leaving with status 0.
// Nobody browses here: the answer and the exit status are scripted through the environment.
//
//   FXX_BROWSER_RECORD   a file to which every run appends (tab-separated, \t \n \\ escaped):
//                          args <argument 1> <argument 2> ...
//                          request <the request file's bytes as found at start>
//                          connect <server name> ok|failed     (with FXX_BROWSER_CONNECT)
//   FXX_BROWSER_ANSWER   a file whose bytes replace the request file (the answer); without it the
//                        request file is left as it was
//   FXX_BROWSER_EXIT     the exit status (default 0)
//   FXX_BROWSER_CONNECT  "1": first connect to the frame server named on the command line (a socket
//                        of that name in the user's private temporary folder), then hang up
//
// A run without "-info" and a file after it leaves with status 2.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileSystem.h"

namespace {

constexpr std::size_t kMaxFile = 128 << 20;

std::string escape(std::string const& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

void record(std::vector<std::string> const& fields) {
    char const* path = std::getenv("FXX_BROWSER_RECORD");
    if (!path || !*path) return;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + escape(fields[i]);
    line += '\n';
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    close(fd);
}

std::string text(fxx::platform::Bytes const& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool connectTo(std::string const& name) {
    std::string const path = fxx::platform::userTemporaryFolder() + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.find('/') != std::string::npos || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The server may not listen yet when the browser starts.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool const ok = connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = {"args"};
    std::string request, server;
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
        if (std::strcmp(argv[i], "-info") == 0 && i + 1 < argc) request = argv[i + 1];
        if (std::strncmp(argv[i], "ipc=posix:", 10) == 0) server = argv[i] + 10;
    }
    record(args);
    if (request.empty()) return 2;

    auto const found = fxx::platform::readFile(request, kMaxFile);
    record({"request", found ? text(*found) : std::string()});

    char const* connect = std::getenv("FXX_BROWSER_CONNECT");
    if (connect && std::strcmp(connect, "1") == 0) record({"connect", server, connectTo(server) ? "ok" : "failed"});

    if (char const* answer = std::getenv("FXX_BROWSER_ANSWER"); answer && *answer) {
        auto const bytes = fxx::platform::readFile(answer, kMaxFile);
        if (bytes) fxx::platform::writeFileAtomically(request, *bytes);
    }
    char const* status = std::getenv("FXX_BROWSER_EXIT");
    return status && *status ? std::atoi(status) : 0;
}
