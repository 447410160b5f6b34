#pragma once
// Runs the service program (FXX_SERVICE_PROGRAM), or another program, with arguments, in a folder,
// with variables added to its environment: its output, both streams in one, and its exit status
// (-1 when it could not run or did not exit); or renders through one run of the program kept for a test program's
// renders (ServiceSession). Every test that starts the program goes through here.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace hosttest {

// Runs a program (by its path) as runService runs the service; with `input`, the program reads
// that text on its standard input (at most a pipe's buffer, 64 KB).
inline std::pair<std::string, int> runCommand(std::string program, std::vector<std::string> arguments,
                                              std::string const& folder = ".", std::vector<std::string> environment = {},
                                              std::string const* input = nullptr) {
    std::vector<char*> argv = {program.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {"", -1};
    int inFds[2] = {-1, -1};
    if (input && pipe(inFds) != 0) return {"", -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, inFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, inFds[1]);
    }
    pid_t pid = 0;
    std::vector<char*> env;
    for (std::string& e : environment) env.push_back(e.data());
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    int const spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (input) {
        close(inFds[0]);
        signal(SIGPIPE, SIG_IGN);  // a program that stops reading early ends the write, not the test
        for (std::size_t done = 0; done < input->size();) {
            ssize_t const w = write(inFds[1], input->data() + done, input->size() - done);
            if (w <= 0) break;
            done += std::size_t(w);
        }
        close(inFds[1]);
    }
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    if (spawned != 0) return {out, -1};
    int status = 0;
    waitpid(pid, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

inline std::pair<std::string, int> runService(std::vector<std::string> arguments, std::string const& folder = ".",
                                              std::vector<std::string> environment = {}) {
    return runCommand(FXX_SERVICE_PROGRAM, std::move(arguments), folder, std::move(environment));
}

// One run of the program rendering line after line from its standard input (fxservice --jobs -),
// kept for the renders of a test program: the OpenCL device starts once and every kernel program
// is built once for all of them, instead of once per render. It starts with the first render, in
// the environment of that moment (stop() it when the environment changes), and starts again after
// a run that ended early. It runs in the learning library's test mode (--ml-test-mode), so the
// test's environment may swap the library's models for rules (FXX_ML_TEST and the others).
class ServiceSession {
public:
    ServiceSession() = default;
    ServiceSession(ServiceSession const&) = delete;
    ServiceSession& operator=(ServiceSession const&) = delete;
    ~ServiceSession() { stop(); }

    // One render with the arguments of `fxservice --render ...`: its output, both streams in one,
    // and its status as a run of its own would give it (0 or 1; -1 when the program ended or could
    // not start).
    std::pair<std::string, int> render(std::vector<std::string> const& arguments) {
        if (pid_ <= 0 && !start()) return {"", -1};
        std::string line;
        for (std::string const& word : arguments) {
            line += '"';
            for (char const c : word) {
                if (c == '"' || c == '\\') line += '\\';
                line += c;
            }
            line += "\" ";
        }
        line += '\n';
        ++line_;
        for (std::size_t sent = 0; sent < line.size();) {
            ssize_t const n = write(in_, line.data() + sent, line.size() - sent);
            if (n <= 0) return ended("");
            sent += std::size_t(n);
        }
        std::string const prefix = "fxservice: line " + std::to_string(line_) + ": ";
        for (std::size_t from = 0;;) {
            // The line that ends this render: at the start of the output or of a line of it.
            for (std::size_t at; (at = pending_.find(prefix, from)) != std::string::npos; from = at + 1) {
                if (at > 0 && pending_[at - 1] != '\n') continue;
                std::size_t const end = pending_.find('\n', at);
                if (end == std::string::npos) break;
                std::string const word = pending_.substr(at + prefix.size(), end - at - prefix.size());
                std::string output = pending_.substr(0, at);
                pending_.erase(0, end + 1);
                return {output, word == "done" ? 0 : 1};
            }
            char buffer[4096];
            ssize_t const n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return ended(pending_);
            pending_.append(buffer, std::size_t(n));
        }
    }

    // Ends the run: closes its standard input and waits for it to end.
    void stop() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            char buffer[4096];
            while (read(out_, buffer, sizeof buffer) > 0) {
            }
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
        in_ = out_ = -1;
        pid_ = 0;
        line_ = 0;
        pending_.clear();
    }

private:
    bool start() {
        signal(SIGPIPE, SIG_IGN);  // a run that ended early fails its render, not the test program
        static char program[] = FXX_SERVICE_PROGRAM;
        static char testMode[] = "--ml-test-mode";
        static char jobs[] = "--jobs";
        static char fromInput[] = "-";
        char* argv[] = {program, testMode, jobs, fromInput, nullptr};
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return false;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]), close(toChild[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 2);
        pid_t pid = 0;
        int const spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        if (spawned != 0) {
            close(toChild[1]), close(fromChild[0]);
            return false;
        }
        pid_ = pid;
        in_ = toChild[1];
        out_ = fromChild[0];
        return true;
    }

    std::pair<std::string, int> ended(std::string output) {
        stop();
        return {output + "\n(the service program ended before its render did)", -1};
    }

    pid_t pid_ = 0;
    int in_ = -1, out_ = -1;
    int line_ = 0;
    std::string pending_;
};

// The test program's service session.
inline ServiceSession& serviceSession() {
    static ServiceSession session;
    return session;
}

}  // namespace hosttest
