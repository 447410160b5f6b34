// Files an effect's parameters name, through the program as a user runs it: a named pipe, a device
// or a folder where a picture, a map or an audio file belongs is refused at once with one line
// naming it (the render goes on with the effect's fallback, and so do the later lines of a job
// file), never waited on or read without end; an unknown texture name is said with the names the
// library holds; the audio reader's messages stay off standard output, which carries the job
// lines' status; memory that runs out is said with the size it was for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace fxx::OutsideFiles_test {

namespace {

struct Outcome {
    std::string out, err;
    int status = -1;  // -1: it did not end within its time (then killed) or could not start
    double seconds = 0;
};

std::string contents(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program with standard output and standard error apart, killed when it outlasts `limit`
// seconds (a hang fails the test instead of stalling the suite). `memory` bytes of address space
// when not 0.
Outcome runFor(test::TempDir const& dir, std::vector<std::string> arguments, double limit, rlim_t memory = 0) {
    std::string program = FXX_SERVICE_PROGRAM;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string const outPath = dir.file("run.out"), errPath = dir.file("run.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = {"FXX_OCL_TYPE=ACCELERATOR"};  // the CPU engine: the roads are the files'
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    struct rlimit before{};
    getrlimit(RLIMIT_AS, &before);
    if (memory) {
        struct rlimit const cap{memory, before.rlim_max};
        setrlimit(RLIMIT_AS, &cap);  // inherited by the child only for the spawn's moment
    }
    pid_t pid = 0;
    auto const start = std::chrono::steady_clock::now();
    int const spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (memory) setrlimit(RLIMIT_AS, &before);
    posix_spawn_file_actions_destroy(&actions);
    Outcome r;
    if (spawned != 0) return r;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.out = contents(outPath);
    r.err = contents(errPath);
    return r;
}

std::vector<std::string> linesWith(std::string const& text, std::string const& part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

}  // namespace

class OutsideFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkfifo(fifo().c_str(), 0600), 0);  // no writer ever opens it
        ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0700), 0);
    }
    std::string fifo() const { return dir_.file("pipe"); }
    std::string folder() const { return dir_.file("folder"); }
    test::TempDir dir_;
};

// Each path parameter that reads a file, given what is no regular file: the render ends at once,
// its one warning names the file and says what it is, and the effect's fallback is rendered.
TEST_F(OutsideFiles, PipesDevicesAndFoldersAreRefusedAtOnceWithTheirName) {
    struct Case {
        char const* effect;
        char const* parameter;
        std::string path;
        char const* kind;
    } const cases[] = {
        {"light", "gobo.path", fifo(), "a named pipe"},
        {"light", "gobo.path", "/dev/zero", "a device"},
        {"light", "gobo.path", folder(), "a folder"},
        {"vyxDiffusion", "texture.path", fifo(), "a named pipe"},
        {"stMap", "imagePath", fifo(), "a named pipe"},
        {"stMap", "imagePath", "/dev/zero", "a device"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + c.parameter + "=" + c.path);
        Outcome const r = runFor(dir_, {"--render", c.effect, "--size", "160x90", "--set", std::string(c.parameter) + "=" + c.path,
                                    "-o", dir_.file("out.png"), "-q"},
                             60);
        ASSERT_NE(r.status, -1) << "still running after " << r.seconds << " s: " << r.err;
        EXPECT_LT(r.seconds, 30) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> const said = linesWith(r.err, c.path);
        ASSERT_EQ(said.size(), 1u) << r.err;
        EXPECT_NE(said[0].find(std::string("not a regular file (") + c.kind + ")"), std::string::npos) << said[0];
    }
}

// A job file's later lines render after a line whose gobo is a named pipe.
TEST_F(OutsideFiles, LaterJobLinesRenderAfterAPipe) {
    std::ofstream(dir_.file("jobs.txt")) << "--render light --size 160x90 -q --set \"gobo.path=" << fifo() << "\" -o \""
                                         << dir_.file("first.png") << "\"\n"
                                         << "--render light --size 160x90 -q -o \"" << dir_.file("second.png") << "\"\n";
    Outcome const r = runFor(dir_, {"--jobs", dir_.file("jobs.txt")}, 60);
    ASSERT_NE(r.status, -1) << "still running after " << r.seconds << " s: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st{};
    EXPECT_EQ(stat(dir_.file("first.png").c_str(), &st), 0) << r.err;
    EXPECT_EQ(stat(dir_.file("second.png").c_str(), &st), 0) << r.err;
}

// The roads that read a whole value or state (--set ID=@FILE, --load-state) and the one that
// replaces a state (--save-state) take regular files alone: anything else ends the run at once,
// before anything is rendered, with one line that names it and says what it is; so does a frame
// at the end of its type. In a job file every such line fails alone and the later line renders.
TEST_F(OutsideFiles, WholeValueRoadsRefuseWhatIsNoRegularFileAtOnce) {
    struct Case {
        std::vector<std::string> args;
        std::string said;
    } const cases[] = {
        {{"--set", "blur=@" + fifo()}, "cannot read the value file " + fifo() + ": not a regular file (a named pipe)"},
        {{"--set", "blur=@" + folder()}, "cannot read the value file " + folder() + ": not a regular file (a folder)"},
        {{"--set", "blur=@/dev/zero"}, "cannot read the value file /dev/zero: not a regular file (a device)"},
        {{"--set", "blur=@/proc/self/mem"}, "cannot read the value file /proc/self/mem: Input/output error"},
        {{"--set", "blur=@" + dir_.file("missing")}, "cannot open the value file " + dir_.file("missing") + ": no such file"},
        {{"--load-state", dir_.file("missing")}, "cannot open the state file " + dir_.file("missing") + ": no such file"},
        {{"--load-state", dir_.file("missing/key.fxstate")},
         "cannot open the state file " + dir_.file("missing/key.fxstate") + ": no such file"},
        {{"--save-state", dir_.file("missing/key.fxstate")},
         "cannot write the state file " + dir_.file("missing/key.fxstate") + ": No such file or directory"},
        {{"-i", dir_.file("missing.mov")}, "cannot open " + dir_.file("missing.mov") + ": no such file"},
        {{"-i", dir_.file("missing.y4m"), "--format", "y4m"}, "cannot open " + dir_.file("missing.y4m") + ": no such file"},
        {{"--load-state", fifo()}, "cannot read the state file " + fifo() + ": not a regular file (a named pipe)"},
        {{"--load-state", folder()}, "cannot read the state file " + folder() + ": not a regular file (a folder)"},
        {{"--save-state", fifo()}, "--save-state " + fifo() + " names a named pipe, not a file: give a file's name"},
        {{"--save-state", folder()}, "--save-state " + folder() + " names a folder, not a file: give a file's name"},
        {{"--save-state", "/dev/null"}, "--save-state /dev/null names a device, not a file: give a file's name"},
        {{"--frame", "9223372036854775807"}, "--frame 9223372036854775807 lies past the latest frame a render reaches (1099511627776)"},
    };
    std::ofstream jobs(dir_.file("jobs.txt"));
    for (Case const& c : cases) {
        std::vector<std::string> args = {"--render", "multiBlur", "--size", "160x90", "-q", "-o", dir_.file("out.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Outcome const r = runFor(dir_, args, 60);
        ASSERT_NE(r.status, -1) << "still running after " << r.seconds << " s: " << r.err;
        EXPECT_LT(r.seconds, 20) << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "fxservice: " + c.said + "\n");
        struct stat st{};
        EXPECT_NE(stat(dir_.file("out.png").c_str(), &st), 0);
        for (std::string const& a : args) jobs << '"' << a << "\" ";
        jobs << "\n";
    }
    jobs << "--render multiBlur --size 160x90 -q -o \"" << dir_.file("after.png") << "\"\n";
    jobs.close();
    Outcome const r = runFor(dir_, {"--jobs", dir_.file("jobs.txt")}, 120);
    ASSERT_NE(r.status, -1) << "still running after " << r.seconds << " s: " << r.err;
    EXPECT_EQ(r.status, 1);
    std::string expected;
    for (std::size_t n = 1; n <= std::size(cases); ++n) expected += "fxservice: line " + std::to_string(n) + ": failed\n";
    EXPECT_EQ(r.out, expected + "fxservice: line " + std::to_string(std::size(cases) + 1) + ": done\n");
    struct stat st{};
    EXPECT_EQ(stat(dir_.file("after.png").c_str(), &st), 0) << r.err;
}

// A data value read from a device (--set ID=@FILE) is refused before a byte of it is read.
TEST_F(OutsideFiles, ADataValueFromADeviceIsRefusedAtOnce) {
    Outcome const r = runFor(dir_, {"--render", "curves", "--size", "160x90", "--set", "curves=@/dev/zero", "-o", dir_.file("out.png"), "-q"},
                         60);
    ASSERT_NE(r.status, -1) << "still running after " << r.seconds << " s";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "fxservice: cannot read the value file /dev/zero: not a regular file (a device)\n");
}

// The audio file of the visualiser: the same refusal, said once.
TEST_F(OutsideFiles, AnAudioPathThatIsAPipeIsRefusedAtOnce) {
    for (std::string const& path : {fifo(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        Outcome const r = runFor(dir_, {"--render", "audioVis", "--size", "160x90", "--set", "av.audioPath=" + path, "-o",
                                    dir_.file("out.png"), "-q"},
                             60);
        ASSERT_NE(r.status, -1) << "still running after " << r.seconds << " s: " << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(linesWith(r.out, path), std::vector<std::string>{}) << r.out;
        std::vector<std::string> const said = linesWith(r.err, path);
        ASSERT_FALSE(said.empty()) << r.err;
        EXPECT_NE(said[0].find("not a regular file"), std::string::npos) << said[0];
    }
}

// The audio reader's complaint about a file it cannot decode goes to standard error; standard
// output of a job run holds the job lines' status alone.
TEST_F(OutsideFiles, AudioMessagesStayOffStandardOutput) {
    std::ofstream(dir_.file("noise.wav"), std::ios::binary) << "RIFF\x10\0\0\0WAVEjunkjunkjunkjunk";
    std::ofstream(dir_.file("jobs.txt")) << "--render audioVis --size 160x90 -q --set \"av.audioPath=" << dir_.file("noise.wav")
                                         << "\" -o \"" << dir_.file("a.png") << "\"\n";
    Outcome const r = runFor(dir_, {"--jobs", dir_.file("jobs.txt")}, 60);
    ASSERT_NE(r.status, -1) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesWith(r.out, "udio"), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(linesWith(r.out, "noise.wav"), std::vector<std::string>{}) << r.out;
}

// An unknown texture name: the picture passes through (the effect's fallback) and one line names
// the name and what the library holds.
TEST_F(OutsideFiles, AnUnknownTextureNameIsSaidWithTheKnownNames) {
    Outcome const r = runFor(dir_, {"--render", "texture", "--size", "160x90", "--set", "texture=Texture 99", "-o",
                                dir_.file("out.png"), "-q", "--frames", "0-1"},
                         60);
    ASSERT_NE(r.status, -1) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> const said = linesWith(r.err, "Texture 99");
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_NE(said[0].find("Texture 1, Texture 15"), std::string::npos) << said[0];
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Memory that runs out is said with what it was for: the picture's size when reading a PNG file,
// the frame's when rendering (not the file's fault, nor a bare "std::bad_alloc"). The program runs
// under a limit of its address space (sanitizer builds reserve too much of it for one).
TEST_F(OutsideFiles, MemoryThatRunsOutIsSaidWithItsSize) {
    // An 8000 x 8000 grey PNG file of zeros: 256 MB as a frame, a few tens of kilobytes as a file.
    std::string const png = dir_.file("large.png");
    {
        auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
        auto chunk = [&](std::string const& type, std::string const& data) {
            std::string const body = type + data;
            return be32(std::uint32_t(data.size())) + body +
                   be32(std::uint32_t(crc32(0, reinterpret_cast<Bytef const*>(body.data()), uInt(body.size()))));
        };
        std::string const raw(std::size_t(8000) * 8001, '\0');
        std::string packed(compressBound(uLong(raw.size())), '\0');
        uLongf size = uLongf(packed.size());
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<Bytef const*>(raw.data()),
                            uLong(raw.size()), 9),
                  Z_OK);
        packed.resize(size);
        std::ofstream(png, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8)
                                             << chunk("IHDR", be32(8000) + be32(8000) + std::string("\x08\0\0\0\0", 5))
                                             << chunk("IDAT", packed) << chunk("IEND", "");
    }
    struct Case {
        char const* what;
        rlim_t memory;
        std::string said;
    } const cases[] = {
        // The picture or the frame it goes into, whichever the limit stops.
        {"reading", rlim_t(400) << 20, "fxservice: cannot read " + png + ": out of memory for a 8000x8000 "},
        {"rendering", rlim_t(1000) << 20, "fxservice: rendering light failed at frame 0: out of memory rendering a 8000x8000 frame"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome const r = runFor(dir_, {"--render", "light", "--engine", "cpu", "-i", png, "-o", dir_.file("out.png"), "-q"}, 120, c.memory);
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> const said = linesWith(r.err, "fxservice: ");
        ASSERT_EQ(said.size(), 1u) << r.err;
        EXPECT_EQ(said[0].substr(0, c.said.size()), c.said) << r.err;
    }
}
#endif

}  // namespace fxx::OutsideFiles_test
