/*
 * Checks the delegate's weak window reference in-process, and the built application from outside:
 * one test spawns the executable, the other looks for the service's file in the bundle. The paths
 * come from the build through FXX_HOSTAPP and FXX_HOSTAPP_PLUGINS.
 */
#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace fxx::AppDelegate_test {

namespace {

// Counts names other than "." and ".."; a folder that cannot be opened gives 0.
std::size_t entries(std::string const& dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        ::closedir(d);
    }
    return n;
}

TEST(AppDelegateWindow, ReleasedWindowReadsNil) {
    app::AppDelegate delegate;
    EXPECT_EQ(delegate.window(), nullptr);
    auto window = std::make_shared<AppKit::NSWindow>("main");
    delegate.setWindow(window);
    EXPECT_EQ(delegate.window(), window);
    EXPECT_EQ(window.use_count(), 1) << "the delegate does not keep the window alive";
    window.reset();
    EXPECT_EQ(delegate.window(), nullptr);
}

TEST(HostApplication, IdlesAndEndsCleanlyOnSigterm) {
    // Started in an empty folder of its own: it idles, ends with 0 on SIGTERM and leaves nothing.
    std::string const dir = ::testing::TempDir() + "fxhostapp-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    std::string exe = FXX_HOSTAPP;
    // posix_spawn takes writable argument pointers, so argv points into exe's own buffer, which
    // must outlive the call.
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder in the child alone; the test process keeps its own.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    // With WNOHANG, 0 means the child exists but has not ended.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "it ended on its own";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The child is killed and reaped before FAIL, which returns from the test at once.
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "still running 10 s after SIGTERM";
    }
    // A process ended by SIGTERM's default action is signalled, not exited, so the application has
    // to handle the signal to pass.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(entries(dir), 0u);
    ::rmdir(dir.c_str());
}

TEST(HostApplication, BundleHoldsTheService) {
    struct stat st {};
    std::string const service = std::string(FXX_HOSTAPP_PLUGINS) + "/Contents/XPCServices/fxservice.xpc/Contents/MacOS/fxservice";
    EXPECT_EQ(::stat(service.c_str(), &st), 0) << service;
}

}  // namespace

}  // namespace fxx::AppDelegate_test
