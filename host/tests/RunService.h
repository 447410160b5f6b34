#pragma once
// Runs the service program (FXX_SERVICE_PROGRAM) with arguments, in a folder, with variables added
// to its environment: its output, both streams in one, and its exit status (-1 when it could not
// run or did not exit). Every test that starts the program goes through here.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace hosttest {

inline std::pair<std::string, int> runService(std::vector<std::string> arguments, std::string const& folder = ".",
                                              std::vector<std::string> environment = {}) {
    static char program[] = FXX_SERVICE_PROGRAM;
    std::vector<char*> argv = {program};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {"", -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    std::vector<char*> env;
    for (std::string& e : environment) env.push_back(e.data());
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    int const spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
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

}  // namespace hosttest
