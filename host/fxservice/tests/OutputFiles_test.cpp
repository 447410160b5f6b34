// The service program never loses media: an output that is an input is refused before anything
// runs, -n replaces no file, a file takes its name only when complete (a killed run leaves no
// half frame under a frame's name), and EXR and PNG outputs compress as asked.
#include <gtest/gtest.h>

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/System.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace fxx::OutputFiles_test {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> const kNoDevice = {"FXX_OCL_TYPE=ACCELERATOR"};

std::string bytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string writePicture(std::string const& path, int w = 48, int h = 32, float shade = 0.5f) {
    IOSurfaceRef const frame = fxtest::makeFrame(kCVPixelFormatType_128RGBAFloat, w, h, [&](int x, int y) {
        return std::array<float, 4>{shade, float((x * 5 + y * 3) % 64) / 64.0f, 0.2f, 1.0f};
    });
    std::optional<fxservice::OutputFormat> const format = fxservice::outputFormatOf(path, fxservice::Depth::k8, false, nullptr);
    EXPECT_TRUE(format && fxservice::writeFrame(frame, path, *format, nullptr)) << path;
    return path;
}

// The files of a folder whose names begin with a dot (the temporary files of writes).
std::vector<std::string> hidden(std::string const& folder) {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(folder))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

// Every way of naming an input as the output is refused before anything is rendered, and the
// input keeps its bytes: the same pattern, another spelling of a path, a link (symbolic or hard)
// to an input, a layer's file, a file a parameter names.
TEST(OutputFiles, AnOutputThatIsAnInputIsRefused) {
    fxx::test::TempDir dir;
    fxtest::startVips();
    for (int f = 1; f <= 3; ++f) writePicture(dir.file("a_000" + std::to_string(f) + ".png"), 48, 32, 0.2f * float(f));
    std::string const still = writePicture(dir.file("still.png"));
    fs::create_symlink(dir.file("a_0002.png"), dir.file("soft.png"));
    fs::create_hard_link(dir.file("a_0003.png"), dir.file("hard.png"));
    fs::create_directory(dir.file("sub"));
    std::map<std::string, std::string> before;
    for (auto const& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file()) before[e.path().string()] = bytes(e.path().string());
    struct Case {
        std::vector<std::string> args;
        std::string input;  // the input the output would replace
        std::string by;     // what names that input
    } const cases[] = {
        {{"-i", "a_%04d.png", "-o", "a_%04d.png"}, "a_0001.png", "-i"},
        {{"-i", dir.file("a_%04d.png"), "-o", "./sub/../a_%04d.png", "--frames", "2-3"}, dir.file("a_0002.png"), "-i"},
        {{"-i", "a_%04d.png", "-o", "soft.png", "--frame", "2"}, "a_0002.png", "-i"},
        {{"-i", "a_%04d.png", "-o", "hard.png", "--frame", "3"}, "a_0003.png", "-i"},
        {{"-i", "a_0001.png", "a_0002.png", "-o", "a_%04d.png", "--frames", "1-1"}, "a_0001.png", "-i"},
        {{"-i", "still.png", "--layer", "background=a_0002.png", "-o", "a_0002.png"}, "a_0002.png", "--layer background"},
        {{"-i", "still.png", "--set", "path=a_0001.png", "-o", "a_0001.png"}, "a_0001.png", "--set path"},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args = {"--render", "alphaComposite", "--engine", "cpu"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto [out, status] = fxtest::runProgram(args, dir.path(), kNoDevice);
        SCOPED_TRACE(out);
        EXPECT_EQ(status, 1);
        std::string const output = *std::next(std::find(c.args.begin(), c.args.end(), "-o"));
        EXPECT_EQ(out, "fxservice: -o " + output + " would replace " + c.input + ", an input (" + c.by +
                           "): write the output to another file\n");
    }
    for (auto const& [path, content] : before) EXPECT_EQ(bytes(path), content) << path;
    EXPECT_TRUE(hidden(dir.path()).empty());
}

// -n refuses a render that would replace any file, before it starts; -y (the default) replaces.
TEST(OutputFiles, NoClobberReplacesNoFile) {
    fxx::test::TempDir dir;
    writePicture(dir.file("in.png"));
    std::string const kept = "not a picture";
    System::writeFile(String(dir.file("out_0002.png")), StringBuffer(String(kept.c_str())));
    std::vector<std::string> const render = {"--render", "multiBlur", "--engine", "cpu", "-i", "in.png", "--frames", "1-3"};
    auto run = [&](std::vector<std::string> more) {
        std::vector<std::string> args = render;
        args.insert(args.end(), more.begin(), more.end());
        return fxtest::runProgram(args, dir.path(), kNoDevice);
    };
    auto [refused, status] = run({"-o", "out_%04d.png", "-n"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(refused, "fxservice: out_0002.png exists and -n replaces no file: remove it, or give -y to replace it\n");
    EXPECT_FALSE(System::exists(String(dir.file("out_0001.png"))));  // nothing was written
    EXPECT_EQ(bytes(dir.file("out_0002.png")), kept);
    auto [both, bothStatus] = run({"-o", "out_%04d.png", "-n", "-y"});
    EXPECT_EQ(bothStatus, 1) << both;
    auto [fresh, freshStatus] = run({"-o", "new_%04d.png", "-n", "-q"});
    EXPECT_EQ(freshStatus, 0) << fresh;
    auto [replaced, replacedStatus] = run({"-o", "out_%04d.png", "-y", "-q"});
    EXPECT_EQ(replacedStatus, 0) << replaced;
    EXPECT_NE(bytes(dir.file("out_0002.png")), kept);
    EXPECT_TRUE(hidden(dir.path()).empty());
}

// A frame's file appears under its name only when it is complete: a run killed as soon as its
// first output file appears leaves that file whole (it decodes to its last row), and one ended
// by a termination signal leaves no temporary file behind.
TEST(OutputFiles, AKilledRunLeavesNoHalfFrame) {
    fxx::test::TempDir dir;
    fxtest::startVips();
    writePicture(dir.file("in.png"), 640, 360);
    for (int const signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::string const stem = signal == SIGKILL ? "killed/frame" : "ended/frame";
        fs::create_directory(dir.file(stem.substr(0, stem.find('/'))));
        std::string const out = dir.file(stem + "_%04d.png");
        // Slow writes (zlib's slowest level) of frames large enough to be written in many pieces.
        std::vector<std::string> args = {FXX_SERVICE_PROGRAM, "--render", "multiBlur", "--engine", "cpu",
                                         "-i", dir.file("in.png"), "-o", out, "--frames", "1-40",
                                         "--png-level", "9", "-q"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"FXX_OCL_TYPE=ACCELERATOR"};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
        std::string const first = dir.file(stem + "_0001.png");
        auto const start = std::chrono::steady_clock::now();
        while (!System::exists(String(first)) && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was stopped";
        // Every frame under its own name is whole.
        int whole = 0;
        for (int f = 1; f <= 40; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "_%04d.png", f);
            std::string const path = dir.file(stem + name);
            if (!System::exists(String(path))) continue;
            fxtest::Pixels const p = fxtest::vipsRead(path);
            EXPECT_EQ(p.height, 360) << path;
            ++whole;
        }
        EXPECT_GE(whole, 1);
        if (signal == SIGTERM) {
            std::vector<std::string> const left = hidden(dir.file("ended"));
            EXPECT_TRUE(left.empty()) << left.front();  // a killed run's are left for `ls -a` to show
        }
    }
}

// A movie render stopped by a signal: an interrupt or a termination removes its temporary file; a
// kill leaves it (nothing of the process runs), and the next render of that output into the folder
// removes it, saying so, and nothing else: not another output's temporary, not one a running render
// holds (locked), not a user's file of a like name; an earlier version's temporary is named, kept.
TEST(OutputFiles, AStoppedMovieRenderLeavesNoTemporaryBehind) {
    fxx::test::TempDir dir;
    fxtest::startVips();
    writePicture(dir.file("in.png"), 320, 180);
    auto temporaries = [&](std::string const& folder) {
        std::vector<std::string> found;
        for (std::string const& name : hidden(folder))
            if (name.rfind(".k.mov.fxservice-", 0) == 0) found.push_back(name);
        return found;
    };
    for (int const signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        std::string const sub = "stopped" + std::to_string(signal), folder = dir.file(sub);
        fs::create_directory(folder);
        std::vector<std::string> args = {FXX_SERVICE_PROGRAM, "--render", "multiBlur", "--engine", "cpu", "-i", dir.file("in.png"),
                                         "-o", folder + "/k.mov", "--frames", "1-5000", "-q"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The signals as a shell's job gets them, whatever the test's runner set.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::string device = "FXX_OCL_TYPE=ACCELERATOR";
        std::vector<char*> envp = {device.data()};
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data()), 0);
        posix_spawnattr_destroy(&attributes);
        auto const start = std::chrono::steady_clock::now();
        while (temporaries(folder).empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // some frames into it
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the run ended otherwise: " << status;
        EXPECT_FALSE(System::exists(String(folder + "/k.mov")));
        std::vector<std::string> const left = temporaries(folder);
        if (signal != SIGKILL) {
            EXPECT_TRUE(left.empty()) << left.front();
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        // Beside it: another output's, a running render's, a user's, an earlier version's.
        for (char const* name : {".other.mov.fxservice-AbCdEf", ".k.mov.fxservice-Locked", ".k.mov.backup", ".k.mov.Ab12Cd"})
            std::ofstream(folder + "/" + name) << "kept";
        fs::permissions(folder + "/.k.mov.Ab12Cd", fs::perms::owner_read | fs::perms::owner_write);
        int const held = ::open((folder + "/.k.mov.fxservice-Locked").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        auto [out, again] = fxtest::runProgram({"--render", "multiBlur", "--engine", "cpu", "-i", "in.png", "-o", sub + "/k.mov",
                                                "--frames", "1-2", "-q"},
                                               dir.path(), kNoDevice);
        ::close(held);
        EXPECT_EQ(again, 0) << out;
        EXPECT_NE(out.find("fxservice: removed " + sub + "/" + left.front() + " ("), std::string::npos) << out;
        EXPECT_NE(out.find("KB), left by a stopped render of " + sub + "/k.mov\n"), std::string::npos) << out;
        EXPECT_NE(out.find("fxservice: warning: " + sub + "/.k.mov.Ab12Cd (1 KB) may be left by a stopped render of " + sub + "/k.mov"),
                  std::string::npos)
            << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
        EXPECT_FALSE(System::exists(String(folder + "/" + left.front())));
        for (char const* name : {".other.mov.fxservice-AbCdEf", ".k.mov.fxservice-Locked", ".k.mov.backup", ".k.mov.Ab12Cd"})
            EXPECT_EQ(bytes(folder + "/" + name), "kept") << name;
        EXPECT_TRUE(System::exists(String(folder + "/k.mov")));
    }
}

// A saved state is written as an output is: under a temporary of the output's pattern, which a
// later save into the folder removes when a stopped run left it; the state takes its name whole and
// nothing else is left beside it.
TEST(OutputFiles, AStateIsSavedAsAnOutputIs) {
    fxx::test::TempDir dir;
    fxtest::startVips();
    writePicture(dir.file("in.png"));
    fs::create_directory(dir.file("kept"));
    std::ofstream(dir.file("kept/.key.fxstate.fxservice-AbCdEf")) << "half a state";
    auto [out, status] = fxtest::runProgram(
        {"--render", "multiBlur", "--engine", "cpu", "-i", "in.png", "--set", "blur=3", "--save-state", "kept/key.fxstate"},
        dir.path(), kNoDevice);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("fxservice: removed kept/.key.fxstate.fxservice-AbCdEf ("), std::string::npos) << out;
    EXPECT_NE(bytes(dir.file("kept/key.fxstate")).find("\nblur=3\n"), std::string::npos) << bytes(dir.file("kept/key.fxstate"));
    EXPECT_TRUE(hidden(dir.file("kept")).empty()) << hidden(dir.file("kept")).front();
}

// EXR files take the compression asked for (PIZ by default), PNG files the zlib level; the
// lossless ones keep every sample, DWAA stays close.
TEST(OutputFiles, ExrAndPngCompressAsAsked) {
    fxx::test::TempDir dir;
    fxtest::startVips();
    writePicture(dir.file("in.png"), 160, 90);
    auto render = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"--render", "multiBlur", "--engine", "cpu", "-i", "in.png", "--set", "blur=3"};
        args.insert(args.end(), more.begin(), more.end());
        auto [out, status] = fxtest::runProgram(args, dir.path(), kNoDevice);
        EXPECT_EQ(status, 0) << out;
    };
    struct Exr {
        char const* option;  // nothing: the default
        Imf::Compression compression;
        double tolerance;
    } const exrs[] = {{nullptr, Imf::PIZ_COMPRESSION, 0},
                      {"none", Imf::NO_COMPRESSION, 0},
                      {"zip", Imf::ZIP_COMPRESSION, 0},
                      {"piz", Imf::PIZ_COMPRESSION, 0},
                      {"dwaa", Imf::DWAA_COMPRESSION, 0.02}};
    render({"-o", "reference.exr", "--compression", "none"});
    fxtest::Pixels const reference = fxtest::exrRead(dir.file("reference.exr"));
    for (Exr const& e : exrs) {
        std::string const name = std::string("c_") + (e.option ? e.option : "default") + ".exr";
        std::vector<std::string> args = {"-o", name};
        if (e.option) args.insert(args.end(), {"--compression", e.option});
        render(args);
        Imf::InputFile file(dir.file(name).c_str());
        EXPECT_EQ(file.header().compression(), e.compression) << name;
        EXPECT_LE(fxtest::largestDifference(fxtest::exrRead(dir.file(name)), reference), e.tolerance) << name;
    }
    render({"-o", "stored.png", "--png-level", "0"});
    render({"-o", "packed.png", "--png-level", "9"});
    render({"-o", "default.png"});
    EXPECT_GT(fs::file_size(dir.file("stored.png")), fs::file_size(dir.file("packed.png")));
    EXPECT_EQ(fxtest::largestDifference(fxtest::vipsRead(dir.file("stored.png")), fxtest::vipsRead(dir.file("packed.png"))), 0.0);
    EXPECT_EQ(fxtest::largestDifference(fxtest::vipsRead(dir.file("default.png")), fxtest::vipsRead(dir.file("packed.png"))), 0.0);
    auto [out, status] = fxtest::runProgram({"--render", "multiBlur", "-o", "x.exr", "--compression", "b44"}, dir.path(), kNoDevice);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "fxservice: --compression expects none, zip, piz or dwaa, not \"b44\"\n");
}

}  // namespace fxx::OutputFiles_test
