// cmake --install into a temporary prefix, and the service run from there as a user runs it
// (<prefix>/bin/fxservice, no FXX_SYSTEM_ROOT): every program and library of the prefix finds its
// libraries through RUNPATHs relative to itself, the program names its version and commit, and it
// renders with the prefix's own libraries and resources (a render that reads a resource matches
// the build's program, loads nothing of the build, and changes once that resource is removed from
// the prefix).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

extern char** environ;

namespace fxx::Install_test {

namespace {

namespace fs = std::filesystem;

// A program run with arguments in a folder, FXX_SYSTEM_ROOT left out of its environment and the
// variables given added: both streams, and the exit status (-1 when it did not run or exit).
std::pair<std::string, int> run(std::vector<std::string> arguments, std::string const& folder,
                                std::vector<std::string> environment = {}) {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& e : environment) env.push_back(e.data());
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("FXX_SYSTEM_ROOT=", 0) != 0) env.push_back(*e);
    env.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {"", -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    int const spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    close(fds[0]);
    if (spawned != 0) return {out, -1};
    int status = 0;
    waitpid(pid, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

bool isElf(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

std::string bytes(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Install, TheInstalledServiceRendersWithItsOwnLibrariesAndResources) {
    test::TempDir dir;
    std::string const prefix = dir.file("prefix");
    auto const [installed, status] = run({FXX_CMAKE_COMMAND, "--install", FXX_BUILD_DIR, "--prefix", prefix}, dir.path());
    ASSERT_EQ(status, 0) << installed;

    // Nothing in the prefix reaches outside it: RUNPATHs relative to $ORIGIN, links within.
    std::string const real = fs::canonical(prefix).string();
    int elves = 0;
    for (fs::directory_entry const& e : fs::recursive_directory_iterator(prefix)) {
        if (e.is_symlink()) {
            fs::path const target = fs::weakly_canonical(e.path().parent_path() / fs::read_symlink(e.path()));
            EXPECT_EQ(target.string().rfind(real, 0), 0u) << e.path() << " -> " << target;
            continue;
        }
        if (!e.is_regular_file() || !isElf(e.path())) continue;
        ++elves;
        auto const [dynamic, readelf] = run({"readelf", "-d", e.path().string()}, dir.path());
        ASSERT_EQ(readelf, 0) << dynamic;
        std::smatch m;
        std::string const text = dynamic;
        if (!std::regex_search(text, m, std::regex(R"(\((RUNPATH|RPATH)\).*\[(.*)\])"))) continue;
        std::stringstream entries(m[2].str());
        for (std::string entry; std::getline(entries, entry, ':');)
            EXPECT_EQ(entry.rfind("$ORIGIN", 0), 0u) << e.path() << ": " << m[2].str();
    }
    EXPECT_GT(elves, 50);  // the service, its libraries, the core library, the learning library

    std::string const program = prefix + "/bin/fxservice";
    auto const [version, versionStatus] = run({program, "--version"}, dir.path());
    EXPECT_EQ(versionStatus, 0);
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(fxservice [0-9][0-9.]* \([0-9a-f]{12}\)\n)"))) << version;

    // The borders' stored frames are resources of the package.
    std::vector<std::string> const folders = {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file("config"),
                                              "XDG_RUNTIME_DIR=" + dir.path()};
    auto render = [&](std::string const& with, std::string const& output) {
        return run({with, "--render", "borders", "--engine", "cpu", "-o", output}, dir.path(), folders);
    };
    auto const [fromBuild, buildStatus] = render(FXX_SERVICE_PROGRAM, "build.png");
    ASSERT_EQ(buildStatus, 0) << fromBuild;
    auto const [fromPrefix, prefixStatus] = render(program, "prefix.png");
    ASSERT_EQ(prefixStatus, 0) << fromPrefix;
    EXPECT_EQ(bytes(dir.file("prefix.png")), bytes(dir.file("build.png")));
    // Every file the program loads (the core plug-in library too, which it loads by path) is the
    // prefix's or the system's, none the build's: the loader says which it loaded.
    std::vector<std::string> traced = folders;
    traced.push_back("LD_DEBUG=files");
    auto const [loads, loadsStatus] =
        run({program, "--render", "borders", "--engine", "cpu", "-o", "traced.png"}, dir.path(), traced);
    EXPECT_EQ(loadsStatus, 0);
    EXPECT_EQ(loads.find(FXX_BUILD_DIR), std::string::npos) << loads;
    EXPECT_NE(loads.find("file=" + real + "/lib/fxx/Library/Plug-Ins/FxPlug/SLXFxPlug_x64.fxplug/Contents/MacOS/SLXFxPlug_x64"),
              std::string::npos)
        << loads;
    std::vector<fs::path> borders;
    for (fs::directory_entry const& e : fs::recursive_directory_iterator(prefix))
        if (e.is_directory() && e.path().filename() == "Borders") borders.push_back(e.path());
    ASSERT_EQ(borders.size(), 1u);
    fs::remove_all(borders[0]);
    auto const [without, withoutStatus] = render(program, "without.png");
    EXPECT_TRUE(withoutStatus != 0 || bytes(dir.file("without.png")) != bytes(dir.file("build.png"))) << without;
}

}  // namespace fxx::Install_test
