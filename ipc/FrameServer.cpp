#include "ipc/FrameServer.h"

#include <errno.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/System.h"

extern char** environ;

namespace {

constexpr int kMaxClients = 16;
constexpr int kMaxNameAttempts = 100;

std::atomic<std::uint32_t> g_serverCount{0};

// A listening socket in the user's private temporary folder, removed when it goes.
class Listener {
public:
    ~Listener() {
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }

    // Takes the first free name base.<uid>.<pid>.<n>; false (and the reason) when none can be had.
    bool open(std::string const& base, std::string& name, std::string& error) {
        std::string const folder = fxx::System::getTempPath().str();
        if (folder.empty()) {
            error = "no private temporary folder";
            return false;
        }
        for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
            std::string const candidate = base + "." + std::to_string(getuid()) + "." + std::to_string(getpid()) +
                                          "." + std::to_string(g_serverCount++);
            std::string const path = folder + "/" + candidate;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) {
                error = "socket path too long: " + path;
                return false;
            }
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                error = std::string("socket: ") + std::strerror(errno);
                return false;
            }
            if (bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) {
                // Only the user may connect, whatever the folder allows.
                chmod(path.c_str(), 0600);
                if (listen(fd, kMaxClients) != 0) {
                    error = std::string("listen: ") + std::strerror(errno);
                    close(fd);
                    unlink(path.c_str());
                    return false;
                }
                fd_ = fd;
                path_ = path;
                name = candidate;
                return true;
            }
            int const reason = errno;
            close(fd);
            if (reason != EADDRINUSE) {
                error = std::string("bind: ") + std::strerror(reason);
                return false;
            }
        }
        error = "no free socket name";
        return false;
    }

    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

// The server's side of one browser run: what it read of the source, and the run itself.
class FrameServerHandler {
public:
    FrameServerHandler(FrameServer::Source* source, boost::intrusive_ptr<fxx::Image> image)
        : source_(source), image_(std::move(image)) {
        if (source_) {
            port_ = fxx::String("slx-ipc-") + source_->hostName().str();
            info_ = source_->hostInfo();
        }
    }

    fxx::String const& port() const { return port_; }
    fxx::String const& transportName() const { return transport_; }
    FrameServer::HostInfo const& hostInfo() const { return info_; }

    bool browse(char const* program, char const* request, fxx::String& error) {
        std::string reason;
        Listener listener;
        std::string name;
        std::string const base = source_ ? source_->ipcName().str() : std::string("kyr_ipc_");
        if (!listener.open(base, name, reason)) {
            error = fxx::String(reason);
            return false;
        }
        transport_ = fxx::String(name);
        std::vector<std::string> arguments = {program,      "-browser", "-info", request ? request : "",
                                              "-no_splash", "-host",    "ipc=posix:" + name};
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int const spawned = posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ);
        if (spawned != 0) {
            error = fxx::String(std::string("could not start ") + program + ": " + std::strerror(spawned));
            if (fxx::Log::enabled())
                *fxx::Log::instance() << "Could not launch or connect to process: " << error.c_str() << "\n";
            return false;
        }
        int status = 0;
        serve(listener.fd(), pid, status);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        if (WIFEXITED(status)) error = fxx::String("browser exited with status " + std::to_string(WEXITSTATUS(status)));
        else if (WIFSIGNALED(status)) error = fxx::String("browser ended by signal " + std::to_string(WTERMSIG(status)));
        else error = fxx::String("browser ended abnormally");
        return false;
    }

private:
    // Accepts the application's connections and reads what it sends until it has ended.
    void serve(int listenFd, pid_t child, int& status) {
        std::vector<int> clients;
        for (;;) {
            pid_t const done = waitpid(child, &status, WNOHANG);
            if (done == child || (done < 0 && errno != EINTR)) break;
            std::vector<pollfd> fds = {{listenFd, POLLIN, 0}};
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0 && int(clients.size()) < kMaxClients) clients.push_back(c);
                else if (c >= 0) close(c);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char discard[256];
                ssize_t const n = read(fds[i].fd, discard, sizeof discard);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    close(fds[i].fd);
                    clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
                }
            }
        }
        for (int c : clients) close(c);
    }

    FrameServer::Source* source_;
    boost::intrusive_ptr<fxx::Image> image_;
    fxx::String port_;
    fxx::String transport_;
    FrameServer::HostInfo info_;
};

fxx::String FrameServer::Source::ipcName() const { return fxx::String("kyr_ipc_") + hostName().str(); }

FrameServer::FrameServer(Source* source, boost::intrusive_ptr<fxx::Image> firstFrame)
    : handler_(std::make_unique<FrameServerHandler>(source, std::move(firstFrame))) {}

FrameServer::~FrameServer() = default;

fxx::String FrameServer::port() const { return handler_->port(); }

fxx::String FrameServer::transportName() const { return handler_->transportName(); }

FrameServer::HostInfo const& FrameServer::hostInfo() const { return handler_->hostInfo(); }

bool FrameServer::browser(char const* programPath, char const* requestPath, fxx::String& error) {
    if (!programPath || !*programPath) {
        error = fxx::String("no program");
        return false;
    }
    return handler_->browse(programPath, requestPath, error);
}
