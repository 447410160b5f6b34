// What the service program says, and where: standard output carries status lines alone (what a
// decoder has to say goes to standard error), the log is the user's state folder's ".fxx.log"
// that parallel runs append to in whole lines led by their process numbers, an effect that draws
// its instructions for want of a file names the option that gives it, a frame that takes more
// than a second shows its time on a terminal, -q keeps the per-frame lines back, and FFmpeg loads
// only for a run with a movie.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/System.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace fxx::Output_test {

namespace {

struct Streams {
    std::string out, err;
    int status = -1;
};

// Runs the program in a folder with the environment's additions first; standard output and
// standard error apart (or both on a terminal with `terminal`, in `err`); on two processors with
// `twoProcessors` (where the machine has two).
Streams run(std::vector<std::string> args, std::string const& folder, std::vector<std::string> env, bool terminal = false,
            bool twoProcessors = false) {
    args.insert(args.begin(), FXX_SERVICE_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (terminal) {
        if (openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) return {};
        out[0] = ::dup(err[0]), out[1] = ::dup(err[1]);
    } else if (pipe(out) != 0 || pipe(err) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = 0;
    cpu_set_t before;
    sched_getaffinity(0, sizeof before, &before);
    if (twoProcessors && CPU_COUNT(&before) > 2) {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
            if (CPU_ISSET(c, &before)) CPU_SET(c, &two), ++n;
        sched_setaffinity(0, sizeof two, &two);  // the child takes this thread's processors
    }
    int const spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    sched_setaffinity(0, sizeof before, &before);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]), ::close(err[1]);
    Streams s;
    if (spawned == 0) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* into[2] = {&s.out, &s.err};
        for (int open = terminal ? 1 : 2; open > 0;) {
            if (::poll(fds, terminal ? 1 : 2, -1) <= 0) break;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                ssize_t const n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    into[terminal ? 1 : i]->append(buffer, std::size_t(n));
                } else {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(out[0]), ::close(err[0]);
    return s;
}

std::string text(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder for the runs, with user folders of its own; the OpenCL device hidden.
struct Folder {
    fxx::test::TempDir dir;
    // The service's own choice of engine: no device type asked for.
    std::vector<std::string> env() const {
        return {"HOME=" + dir.path(), "XDG_STATE_HOME=" + dir.file("state"), "XDG_CONFIG_HOME=" + dir.file("config"),
                "FXX_OCL_TYPE="};
    }
};

}  // namespace

// A job file's status lines are all of standard output: the audio decoder's complaint about a
// damaged file, like every other message, goes to standard error.
TEST(Output, StandardOutputHoldsOnlyStatusLines) {
    Folder f;
    std::ofstream(f.dir.file("bad.wav"), std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x81\0", 24)
                                                           << std::string(64, '\x7f');
    std::ofstream(f.dir.file("jobs.txt")) << "--render audioVis -o av.png --set av.audioPath=bad.wav\n"
                                          << "--render multiBlur -o blur_%d.png --frames 0-1\n"
                                          << "--render noSuchEffect -o x.png\n";
    Streams const s = run({"--jobs", "jobs.txt"}, f.dir.path(), f.env());
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.out, "fxservice: line 1: done\nfxservice: line 2: done\nfxservice: line 3: failed\n") << s.err;
    EXPECT_NE(s.err.find("this doesn't seem to be a valid .WAV file\n"), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("fxservice: frame 1 (2/2) -> blur_1.png\n"), std::string::npos) << s.err;
}

// The log is ".fxx.log" in the user's state folder, not the home folder; runs append to it, each
// line led by its run's process number. A clean render logs no error (but the learning library's
// want of a depth model, which the stand-in library does not have yet).
TEST(Output, TheLogIsTheUsersStateFoldersSharedFile) {
    Folder f;
    for (int i = 0; i < 2; ++i) {
        Streams const s = run({"--render", "multiBlur", "-o", "blur.png"}, f.dir.path(), f.env());
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(s.out, "");
        EXPECT_EQ(s.err, "");
    }
    EXPECT_FALSE(std::filesystem::exists(f.dir.file(".fxx.log")));
    std::string const log = text(f.dir.file("state/.fxx.log"));
    std::regex const line(R"(\[([0-9]+)\] (.*))");
    std::set<std::string> runs;
    std::istringstream lines(log);
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        runs.insert(m[1].str());
        std::string const said = m[2].str();
        bool const error = said.rfind("ERROR", 0) == 0 || said.rfind("Error", 0) == 0;
        EXPECT_TRUE(!error || said == "Error: mlOp getHost() - models list is empty") << said;
    }
    EXPECT_EQ(runs.size(), 2u) << log;
    EXPECT_GE(count, 4) << log;
    EXPECT_NE(log.find("] No GPU device: rendering on the CPU engine, OpenCL not started\n"), std::string::npos) << log;
    // The start line says the same engine, not the OpenCL the service passed over.
    EXPECT_NE(log.find("] Default rendering engine: CPU\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Default rendering engine: OPENCL"), std::string::npos) << log;
}

// An effect that draws "select a file" instructions into the picture says on standard error which
// parameter takes the file.
TEST(Output, AnEffectDrawingItsInstructionsNamesTheFileToGive) {
    Folder f;
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } const cases[] = {
        {{"--render", "stMap", "-o", "st.png"},
         "fxservice: warning: stMap draws its instructions instead of its picture (no map file is set): give the file with "
         "--set imagePath=FILE\n"},
        {{"--render", "stMap", "-o", "st.png", "--set", "imagePath=gone.exr"},
         "fxservice: warning: stMap draws its instructions instead of its picture (the map file is not there or cannot be "
         "read): give the file with --set imagePath=FILE\n"},
        {{"--render", "audioVis", "-o", "av.png"},
         "fxservice: warning: audioVis draws its instructions instead of its picture (no audio file is set): give the file "
         "with --set av.audioPath=FILE\n"},
    };
    for (Case const& c : cases) {
        Streams const s = run(c.args, f.dir.path(), f.env());
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(s.err, c.line);
    }
    // Given its file, the effect says nothing.
    Streams const map = run({"--render", "stMap", "-o", "identity.png", "--set", "useExternalMap=false"}, f.dir.path(), f.env());
    EXPECT_EQ(map.err, "");
}

// FFmpeg's libraries (and the hundred they bring) load only for a run that meets a movie: a
// render of picture files starts without them.
TEST(Output, OnlyARunWithAMovieLoadsFfmpeg) {
    Folder f;
    std::vector<std::string> env = f.env();
    env.push_back("LD_DEBUG=files");
    Streams const pictures = run({"--render", "multiBlur", "-o", "still.png"}, f.dir.path(), env);
    ASSERT_EQ(pictures.status, 0) << pictures.err;
    EXPECT_NE(pictures.err.find("libfxx_fxservice.so"), std::string::npos);
    EXPECT_EQ(pictures.err.find("libavcodec"), std::string::npos);
    EXPECT_EQ(pictures.err.find("libfxx_fxservice_movies"), std::string::npos);
    Streams const movie = run({"--render", "multiBlur", "-o", "clip.mkv", "--frames", "0-1"}, f.dir.path(), env);
    ASSERT_EQ(movie.status, 0) << movie.err;
    EXPECT_NE(movie.err.find("libfxx_fxservice_movies"), std::string::npos);
    EXPECT_NE(movie.err.find("libavcodec"), std::string::npos);
}

// On a terminal a frame that takes more than a second shows how long it has taken, on one line
// cleared when the frame is done (the next line takes its place); -q shows none; off a terminal
// there is none.
TEST(Output, ALongFrameShowsItsTimeOnATerminal) {
    Folder f;
    // Tiles of a few pixels over the 640 x 360 test card on two processors: thousands of host
    // calls, a second or more (smaller tiles where the machine renders them faster).
    Streams shown;
    std::vector<std::string> slow;
    for (char const* tile : {"4", "3"}) {
        slow = {"--render", "multiBlur", "--engine", "cpu", "--tile", tile, "-o", "slow.png"};
        auto const start = std::chrono::steady_clock::now();
        shown = run(slow, f.dir.path(), f.env(), true, true);
        ASSERT_EQ(shown.status, 0) << shown.err;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1300)) break;
    }
    if (shown.err.empty()) GTEST_SKIP() << "the frame took less than a second";
    std::vector<std::string> quiet = slow;
    quiet.push_back("-q");
    Streams const none = run(quiet, f.dir.path(), f.env(), true, true);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "");
    Streams const piped = run(slow, f.dir.path(), f.env(), false, true);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(shown.err.rfind("\rfxservice: rendering frame 0, 1 s\033[K", 0), 0u) << shown.err;
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\033[K") << shown.err;
}

}  // namespace fxx::Output_test
