#include "ipc/FrameServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/System.h"
#include "ipc/FrameServerHandler.h"
#include "ipc/PosixIPC.h"
#include "platform/foundation/FileSystem.h"
#include "tests/support/TempDir.h"

namespace fxx::FrameServer_test {

namespace {

class FakeSource : public FrameServer::Source {
public:
    // This word ends both names the tests expect, "slx-ipc-fcp" for the port and "kyr_ipc_fcp" for
    // the transport, so it cannot change alone.
    fxx::String hostName() const override { return fxx::String("fcp"); }
    double duration() const override { return 48; }
    double frameRate() const override { return 24; }
    int startFrame() const override { return 1; }
    int trimStart() const override { return 0; }
    int trimEnd() const override { return 47; }
    bool prefetch() const override { return false; }
    // The count lets a test show that making a server reads the record exactly once.
    FrameServer::HostInfo hostInfo() const override {
        ++hostInfoReads;
        return info;
    }
    // The four numbers all differ, so a swapped coordinate shows in the browser's "gdod" line.
    fxx::Box getDOD(fxx::String const& input, double time) const override {
        asked.push_back("gdod " + input.str() + " " + std::to_string(time));
        return fxx::Box{1, 2, 30, 40};
    }
    // Each question becomes one text line. std::to_string writes a double with six decimals, so
    // frame 3 of "input" with region end 64, format 2, channels 15 and the flag set reads "geti
    // input 3.000000 64 2 15 1". The unnamed float is left out of the line.
    boost::intrusive_ptr<fxx::Image> getImage(fxx::String const& input, double frame, fxx::Box region, float,
                                              fxx::Image::Format format, fxx::Image::ChannelMask channels,
                                              bool flag) const override {
        asked.push_back("geti " + input.str() + " " + std::to_string(frame) + " " + std::to_string(region.x1) + " " +
                        std::to_string(int(format)) + " " + std::to_string(unsigned(channels)) + " " +
                        (flag ? "1" : "0"));
        return image;
    }
    boost::intrusive_ptr<fxx::Audio> getAudio(fxx::String const& input, double start, double length) const override {
        asked.push_back("geta " + input.str() + " " + std::to_string(start) + " " + std::to_string(length));
        return audio;
    }

    // The lambda runs for each FakeSource, and gtest makes a new fixture for each test, so a test
    // may change this record without touching another's.
    FrameServer::HostInfo info = [] {
        FrameServer::HostInfo i;
        i.recordKind = 2;
        i.hostApi = fxx::String("FxPlug");
        i.inputCount = 1;
        i.inputs[0].id = fxx::String("input");
        return i;
    }();
    // Null until a test sets it; the same holds for the audio.
    boost::intrusive_ptr<fxx::Image> image;
    boost::intrusive_ptr<fxx::Audio> audio;
    // Mutable, as is the list below, because the Source methods that write to them are const.
    mutable int hostInfoReads = 0;
    mutable std::vector<std::string> asked;
};

// A missing file gives an empty vector, so a comparison with expected bytes fails instead of
// throwing.
std::vector<unsigned char> fileBytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The host-information record written by hand in stream order: type byte, then the value.
class RecordBytes {
public:
    void i32(std::int32_t v) { put(4, &v, 4); }
    void f64(double v) { put(3, &v, 8); }
    // Nine bytes: the type, then width and height as 32-bit integers, width first.
    void size(fxx::Size v) {
        std::int32_t const wh[2] = {v.width, v.height};
        put(9, wh, 8);
    }
    // Two 4-byte floats, x first, not the 8-byte doubles that f64 writes.
    void point(fxx::Point2D v) {
        float const xy[2] = {v.x, v.y};
        put(8, xy, 8);
    }
    // The length stands before the characters and no terminator follows: "input" takes 1 + 4 + 5 =
    // 10 bytes.
    void text(std::string const& t) {
        std::int32_t const n = std::int32_t(t.size());
        put(10, &n, 4);
        raw(t.data(), t.size());
    }
    void emptyMap() {
        std::int32_t const n = 0;
        put(101, &n, 4);
    }
    // The order of these calls is the format itself, so a field added to or moved in the
    // serializer must be added or moved here too. With three empty texts a clip takes 107 bytes:
    // 15 for the texts, 20 for four integers as 5 bytes each, 9 for the size, 54 for six doubles
    // and 9 for the scale.
    void clip(FrameServer::HostInfo::Clip const& c) {
        text(c.id.str());
        text(c.label.str());
        i32(c.outputFlag);
        i32(c.duration);
        i32(c.valueA);
        i32(c.valueB);
        size(c.frameSize);
        f64(c.aspect);
        f64(c.frameRate);
        point(c.scale);
        f64(c.currentFrame);
        f64(c.startFrame);
        f64(c.trimStart);
        f64(c.trimEnd);
        text(c.colorSpace.str());
    }
    std::vector<unsigned char> bytes;

private:
    // Values go in with the machine's own byte order, as they lie in memory.
    void put(unsigned char type, void const* v, std::size_t n) {
        bytes.push_back(type);
        raw(v, n);
    }
    void raw(void const* v, std::size_t n) {
        auto const* p = static_cast<unsigned char const*>(v);
        bytes.insert(bytes.end(), p, p + n);
    }
};

// One private temporary folder for the whole process: the service keeps the folder it found first.
class PrivateTemporaryFolder : public ::testing::Environment {
public:
    // gtest runs this before the first test, so no server can have looked for the folder yet. The
    // final 1 replaces a value inherited from the user's session.
    void SetUp() override {
        dir_ = std::make_unique<fxx::test::TempDir>();
        setenv("XDG_RUNTIME_DIR", dir_->path().c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<fxx::test::TempDir> dir_;
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new PrivateTemporaryFolder);

// The browser stand-in at its place in the stand-in system volume, scripted through the
// environment, with a private temporary folder for the server's socket.
class FrameServerTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process and is passed on to the browser, so what an
    // earlier test left behind is cleared before this test sets its own.
    void SetUp() override {
        setenv("FXX_BROWSER_RECORD", dir.file("browser.txt").c_str(), 1);
        unsetenv("FXX_BROWSER_EXIT");
        unsetenv("FXX_BROWSER_ANSWER");
        unsetenv("FXX_BROWSER_SCRIPT");
        unsetenv("FXX_BROWSER_STALL");
        setenv("FXX_BROWSER_DUMP", dir.path().c_str(), 1);
        setenv("FXX_BROWSER_CONNECT", "1", 1);
        program = fxx::platform::systemPath("/Applications/Halvard/Solstice 2025.5 FxPlug/Cadenzo.app/Contents/MacOS/Cadenzo");
        request = dir.file("request.txt");
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before any browser starts.
        std::ofstream(request) << ":mode load\n";
    }
    void TearDown() override {
        // FXX_BROWSER_RECORD may stay, because the next SetUp points it to its own folder.
        for (char const* v : {"FXX_BROWSER_CONNECT", "FXX_BROWSER_SCRIPT", "FXX_BROWSER_STALL", "FXX_BROWSER_DUMP"})
            unsetenv(v);
    }
    // The record's lines of one kind.
    std::vector<std::vector<std::string>> lines(std::string const& kind) const {
        std::vector<std::vector<std::string>> out;
        // An empty line splits into no fields at all, so l[0] may be read only after the empty()
        // test.
        for (auto const& l : record())
            if (!l.empty() && l[0] == kind) out.push_back(l);
        return out;
    }
    // Gives 0 when the record has no pid line. A caller must rule that out before kill(), where 0
    // means the test's own process group. With several pid lines the first one counts.
    pid_t browserPid() const {
        auto const p = lines("pid");
        return p.empty() ? 0 : pid_t(std::stol(p[0][1]));
    }

    // The record's lines, split at tabs.
    std::vector<std::vector<std::string>> record() const {
        // A browser that never ran leaves no file, which reads as a record without lines.
        std::ifstream in(dir.file("browser.txt"));
        std::vector<std::vector<std::string>> lines;
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::stringstream s(line);
            // Empty fields between two tabs are kept, but a tab at the end of a line adds none:
            // "a", tab, tab, "b" gives three fields, "a", tab gives one.
            for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
            lines.push_back(fields);
        }
        return lines;
    }

    fxx::test::TempDir dir;
    std::string program;
    std::string request;
    // Servers are given this object's address and live on a test body's stack, so they are gone
    // before it is.
    FakeSource source;
};

TEST_F(FrameServerTest, PortAndHostInformationComeFromTheSource) {
    FrameServer server(&source, nullptr);
    EXPECT_STREQ(server.port().c_str(), "slx-ipc-fcp");
    // Nobody has called the server's hostInfo() yet, so the one read was made up front.
    EXPECT_EQ(source.hostInfoReads, 1);
    EXPECT_EQ(server.hostInfo().recordKind, 2);
    EXPECT_STREQ(server.hostInfo().inputs[0].id.c_str(), "input");
    EXPECT_STREQ(source.ipcName().c_str(), "kyr_ipc_fcp");
}

TEST_F(FrameServerTest, BrowserRunsWithItsArgumentsAndReachesThePrivateSocket) {
    FrameServer server(&source, nullptr);
    fxx::String error;
    // browser() returns after the conversation is over, so everything below looks at a finished
    // run.
    ASSERT_TRUE(server.browser(program.c_str(), request.c_str(), error)) << error.c_str();

    // Per user and per process: the name carries both, and the socket was removed afterwards.
    std::string const name = server.transportName().str();
    std::string const expected = "kyr_ipc_fcp." + std::to_string(getuid()) + "." + std::to_string(getpid()) + ".";
    // rfind with position 0 tries only the very start, which makes it a prefix test.
    EXPECT_EQ(name.rfind(expected, 0), 0u) << name;
    // ... and ends in 24 random hex digits, which no one else can name first.
    std::string const tail = name.substr(std::min(name.size(), expected.size()));
    EXPECT_EQ(tail.size(), 24u) << name;
    // An empty tail would pass this check, so it needs the length check before it.
    EXPECT_EQ(tail.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    struct stat st;
    std::string const socket = PosixIPC::socketPathFor(name.c_str());
    // stat() also fails on an empty path, so without this check a missing path would look like a
    // removed socket.
    ASSERT_FALSE(socket.empty());
    EXPECT_NE(stat(socket.c_str(), &st), 0);

    auto lines = record();
    // The checks below index up to 3, so a shorter record has to end the test here.
    ASSERT_GE(lines.size(), 4u);
    std::vector<std::string> const args = {"args",       "-browser", "-info",
                                           request,      "-no_splash", "-host",
                                           "ipc=posix:" + name};
    EXPECT_EQ(lines[0], args);
    // The browser records the newline as a backslash and an n, which keeps the request on one line
    // of the record.
    EXPECT_EQ(lines[1], (std::vector<std::string>{"request", ":mode load\\n"}));
    EXPECT_EQ(lines[3], (std::vector<std::string>{"connect", name, "ok"}));
}

TEST_F(FrameServerTest, OutcomesOfALaunch) {
    // A plain file, and a path that a shell would read as two commands: neither runs anything.
    std::string const plain = dir.file("plain");
    // The stream creates the file without execute permission. Had it run all the same, the file
    // "ran" would give it away.
    std::ofstream(plain) << "#!/bin/sh\ntouch " << dir.file("ran") << "\n";
    // The whole string is one path, and no file of that name exists. Only a shell would split it
    // at the semicolon and run the touch.
    std::string const shelly = dir.file("x; touch " + dir.file("ran"));
    struct Case {
        char const* name;
        std::string path;
        char const* exitStatus;
        bool served;
        // Only the beginning is compared, so an empty text matches whatever the error holds.
        char const* errorStart;
    };
    Case const cases[] = {
        {"exit status 0", program, "0", true, ""},
        {"exit status 3", program, "3", false, "browser exited with status 3"},
        {"no program", dir.file("no-such-program"), nullptr, false, "could not start"},
        {"not executable", plain, nullptr, false, "could not start"},
        {"shell characters", shelly, nullptr, false, "could not start"},
        {"empty path", "", nullptr, false, "no program"},
    };
    // A launch counts as served only with exit status 0: status 3 gives false although the browser
    // was told to connect as before.
    for (Case const& c : cases) {
        // Set or cleared for each case, or the 3 of the second case would still be there for the
        // later ones.
        if (c.exitStatus) setenv("FXX_BROWSER_EXIT", c.exitStatus, 1);
        else unsetenv("FXX_BROWSER_EXIT");
        FrameServer server(&source, nullptr);
        fxx::String error;
        EXPECT_EQ(server.browser(c.path.c_str(), request.c_str(), error), c.served) << c.name;
        EXPECT_EQ(error.str().rfind(c.errorStart, 0), 0u) << c.name << ": " << error.c_str();
    }
    unsetenv("FXX_BROWSER_EXIT");
    struct stat st;
    // Looked at once, after all cases: neither the plain file nor the shell characters ran the
    // touch.
    EXPECT_NE(stat(dir.file("ran").c_str(), &st), 0);
}

TEST_F(FrameServerTest, HostInformationIsTheSnapshotInStreamOrder) {
    source.info.hostProducts = fxx::String("FxPlugMotionFinalCutProCompressor");
    source.info.hostVersion = fxx::String("0");
    source.info.output.outputFlag = 1;
    source.info.output.duration = 48;
    // valueA and valueB differ, so writing them in the wrong order changes the bytes.
    source.info.output.valueA = 3;
    source.info.output.valueB = 2;
    source.info.output.frameSize = fxx::Size{1920, 1080};
    source.info.output.scale = fxx::Point2D{1, 1};
    source.info.output.aspect = 1.0;
    // 23.976 has no exact float, so a serializer that narrowed it on the way would not match.
    source.info.output.frameRate = 23.976;
    source.info.output.currentFrame = 7;
    source.info.output.colorSpace = fxx::String("sRGB");
    source.info.inputCount = 2;
    source.info.inputs[1].id = fxx::String("background");
    source.info.inputs[1].label = fxx::String("Background");
    source.info.inputs[1].startFrame = 2;
    // Copied before the source is changed below; the expected bytes are built from this copy.
    FrameServer::HostInfo const snapshot = source.info;
    FrameServer server(&source, nullptr);
    // Changes after the server was made do not reach the browser.
    source.info.hostApi = fxx::String("changed");
    source.info.inputCount = 0;

    // The steps are separated by semicolons. The script must be set before browser(), since the
    // child gets the environment as it is at the launch.
    setenv("FXX_BROWSER_SCRIPT", "getd host_info;getd other;setd notes 70000;gdod input 2;quit", 1);
    fxx::String error;
    ASSERT_TRUE(server.browser(program.c_str(), request.c_str(), error)) << error.c_str();

    RecordBytes expected;
    expected.i32(snapshot.recordKind);
    expected.i32(snapshot.recordVariant);
    for (fxx::String const* t : {&snapshot.hostProducts, &snapshot.hostIdentifier, &snapshot.hostApi,
                                 &snapshot.hostVersion, &snapshot.text5, &snapshot.text6})
        expected.text(t->str());
    expected.emptyMap();
    expected.clip(snapshot.output);
    // The source itself now says 0 inputs, so a server that read it again at this point would send
    // another count and no input clips.
    expected.i32(2);
    expected.clip(snapshot.inputs[0]);
    expected.clip(snapshot.inputs[1]);
    // Dumps are numbered from 0 in the order the browser receives them, and the host record is its
    // first.
    EXPECT_EQ(fileBytes(dir.file("0.bin")), expected.bytes);

    auto const getd = lines("getd");
    ASSERT_EQ(getd.size(), 2u);
    EXPECT_EQ(getd[0][2], std::to_string(expected.bytes.size()));
    // Another key: the 0-byte answer. The browser's blob is acknowledged and dropped.
    EXPECT_EQ(getd[1], (std::vector<std::string>{"getd", "other", "0", "0"}));
    EXPECT_EQ(lines("setd"), (std::vector<std::vector<std::string>>{{"setd", "notes", "70000", "1"}}));
    EXPECT_EQ(lines("gdod"), (std::vector<std::vector<std::string>>{{"gdod", "1", "2", "30", "40"}}));
    EXPECT_TRUE(lines("broken").empty());

    // With no inputs the record ends after the output clip and a count of 0.
    FrameServer::HostInfo bare = snapshot;
    // Both inputs stay filled in and only the count drops to 0, which shows that the count alone
    // decides how many clips are written.
    bare.inputCount = 0;
    RecordBytes none;
    none.i32(bare.recordKind);
    none.i32(bare.recordVariant);
    for (fxx::String const* t :
         {&bare.hostProducts, &bare.hostIdentifier, &bare.hostApi, &bare.hostVersion, &bare.text5, &bare.text6})
        none.text(t->str());
    none.emptyMap();
    none.clip(bare.output);
    none.i32(0);
    // Called directly, without a browser, because only the bytes matter here.
    fxx::StringBuffer const ours = serializeHostInfo(bare);
    EXPECT_EQ(std::vector<unsigned char>(ours.ptr(), ours.ptr() + ours.size()), none.bytes);
}

TEST_F(FrameServerTest, FramesAudioAndRegionsReachTheBrowserByteEqual) {
    // 64 x 32 pixels of four 4-byte floats make 32768 bytes, the size that the browser's "geti"
    // line must report.
    fxx::Image::Descriptor d{fxx::Size{64, 32}, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA,
                             fxx::Image::ALPHA_STRAIGHT, fxx::Box{0, 0, 64, 32}};
    source.image = new fxx::Image(d);
    // 13 is odd, so any 256 neighbouring bytes hold 256 different values and data shifted by a few
    // bytes does not match.
    for (std::size_t i = 0; i < source.image->byteSize(); ++i) source.image->data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    fxx::Audio::Descriptor a;
    a.channels = 2;
    // 480 samples at 48000 per second last 0.01 s, the length the script asks for.
    a.sampleCount = 480;
    a.sampleRate = 48000;
    source.audio = new fxx::Audio(a);
    for (std::size_t i = 0; i < source.audio->samples.size(); ++i) source.audio->samples[i] = float(i) / 7.0f;

    FrameServer server(&source, nullptr);
    // After the name come frame, format, channels, the four region numbers and the flag. The
    // second image request differs in asking for format 9.
    setenv("FXX_BROWSER_SCRIPT", "geti input 3 2 15 0 0 64 32 1;geta sound 0.5 0.01;geti input 4 9 15 0 0 64 32 0;quit", 1);
    fxx::String error;
    ASSERT_TRUE(server.browser(program.c_str(), request.c_str(), error)) << error.c_str();

    std::vector<unsigned char> const pixels(source.image->data, source.image->data + source.image->byteSize());
    EXPECT_EQ(fileBytes(dir.file("0.bin")), pixels);
    auto const* s = reinterpret_cast<unsigned char const*>(source.audio->samples.data());
    // The image and audio answers share one numbering, so the sound, second to arrive, is 1.bin. A
    // sample takes 4 bytes.
    EXPECT_EQ(fileBytes(dir.file("1.bin")), std::vector<unsigned char>(s, s + source.audio->samples.size() * 4));
    auto const geti = lines("geti");
    ASSERT_EQ(geti.size(), 2u);
    EXPECT_EQ(geti[0], (std::vector<std::string>{"geti", "64", "32", "0", "0", "64", "32", "2", "15", "32768", "1"}));
    // A format that names nothing is never handed to the source: the no-image answer.
    EXPECT_EQ(geti[1], (std::vector<std::string>{"geti", "0", "0", "2147483647", "2147483647", "-2147483648",
                                                 "-2147483648", "0", "0", "0", "0"}));
    // 480 samples x 2 channels x 4 bytes = 3840.
    EXPECT_EQ(lines("geta"), (std::vector<std::vector<std::string>>{{"geta", "2", "480", "48000", "0", "3840", "1"}}));
    // Two questions for three requests: the one with format 9 was answered without asking the
    // source.
    std::vector<std::string> const asked = {"geti input 3.000000 64 2 15 1", "geta sound 0.500000 0.010000"};
    EXPECT_EQ(source.asked, asked);
}

// The result tells how the conversation went, not how the process ended: a browser that has to be
// killed after "quit" still gives true, while one that never connects gives false.
TEST_F(FrameServerTest, TheBrowserIsNeverLeftRunning) {
    using namespace std::chrono;
    struct Case {
        char const* name;
        char const* script;  // null: the browser stalls before connecting
        bool answered;       // it ran to its end by itself
        bool result;
        int graceMs;         // how long it may take to leave after the conversation
        int connectMs;       // how long it may take to connect
    };
    // The limits are generous where the browser is to finish by itself (a loaded machine starts
    // programs slowly) and short where it is to be killed.
    Case const cases[] = {
        {"quits, then answers and leaves by itself", "quit;sleep 300;answer amount", true, true, 20000, 20000},
        {"hangs up without quit", "hangup;sleep 100;answer amount", true, true, 20000, 20000},
        {"hangs after quit", "quit;hang", false, true, 500, 20000},
        {"never connects", nullptr, false, false, 500, 3000},
    };
    for (Case const& c : cases) {
        // browserPid() takes the first pid line, so a line left by an earlier case would hide this
        // browser's.
        std::remove(dir.file("browser.txt").c_str());
        // The browser writes its answer over this file, so each case starts again from the
        // request.
        std::ofstream(request) << ":mode load\n";
        if (c.script) {
            setenv("FXX_BROWSER_SCRIPT", c.script, 1);
            unsetenv("FXX_BROWSER_STALL");
        } else {
            unsetenv("FXX_BROWSER_SCRIPT");
            setenv("FXX_BROWSER_STALL", "1", 1);
        }
        FrameServer server(&source, nullptr);
        // Both limits have to be in place before browser() starts to wait.
        server.handler().setExitGrace(milliseconds(c.graceMs));
        server.handler().setConnectLimit(milliseconds(c.connectMs));
        fxx::String error;
        auto const start = steady_clock::now();
        EXPECT_EQ(server.browser(program.c_str(), request.c_str(), error), c.result) << c.name << ": " << error.c_str();
        EXPECT_LT(steady_clock::now() - start, seconds(30)) << c.name;
        pid_t const pid = browserPid();
        // kill(0, 0) would address the test's own process group and succeed, so a missing pid must
        // stop the test first.
        ASSERT_GT(pid, 0) << c.name;
        // Ended and reaped: no process (not even a zombie) of that id is left.
        EXPECT_EQ(::kill(pid, 0), -1) << c.name;
        // EPERM would also make kill() return -1, but it means that a process of that id exists.
        EXPECT_EQ(errno, ESRCH) << c.name;
        // The script sleeps between the end of the conversation and the answer, so "amount 0"
        // appears only if the browser was given time to finish. One that was killed leaves the
        // request text as it was.
        std::ifstream in(request);
        std::string const answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(answer == "amount 0\n", c.answered) << c.name << ": " << answer;
    }
}

// Another user may have made a file under the name the launch draws, which we may neither open nor
// remove (a directory stands in for it here: nothing unlinks it and no exclusive create succeeds
// over it, whatever the test's user). The launch draws another name and goes ahead.
TEST_F(FrameServerTest, APreCreatedNameDoesNotStopTheLaunch) {
    std::string const base = "kyr_ipc_fcp." + std::to_string(getuid()) + "." + std::to_string(getpid()) + ".";
    std::string folder = fxx::System::getTempPath().str();
    if (folder.back() != '/') folder += '/';
    struct Case {
        char const* name;
        std::vector<std::string> taken;  // paths made before the launch
        bool drawn;                      // the launch's names from the test's source: "taken", then "free"
    };
    std::vector<std::string> predictable;  // the names a uid, a pid and a counter would give
    // Sixteen directories, numbered 0 to 15, occupy the shared block names that a simple counter
    // would reach first.
    for (int n = 0; n < 16; ++n) predictable.push_back("/dev/shm/hvd-" + base + std::to_string(n) + "-shm");
    Case const cases[] = {
        {"the names of user, process and counter", predictable, false},
        {"the shared block's name of the first draw", {"/dev/shm/hvd-" + base + "taken-shm"}, true},
        {"the socket's name of the first draw", {PosixIPC::socketPathFor((base + "taken").c_str())}, true},
    };
    for (Case const& c : cases) {
        for (std::string const& path : c.taken) ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << c.name << ": " << path;
        FrameServer server(&source, nullptr);
        int draws = 0;
        // The first draw gives "taken" and each later one "free", so the launch succeeds only if
        // it draws again.
        if (c.drawn) server.handler().setNameSource([&draws] { return draws++ ? std::string("free") : std::string("taken"); });
        fxx::String error;
        EXPECT_TRUE(server.browser(program.c_str(), request.c_str(), error)) << c.name << ": " << error.c_str();
        if (c.drawn) {
            // One draw for the occupied name and one for the free name; a third would mean that a
            // free name was refused.
            EXPECT_EQ(draws, 2) << c.name;
            EXPECT_EQ(server.transportName().str(), base + "free") << c.name;
        }
        EXPECT_EQ(lines("connect").size(), 1u) << c.name;
        // stat() must still find each directory after the launch. They are then removed here
        // because those in /dev/shm lie outside the test's folder and would outlast the run.
        for (std::string const& path : c.taken) {
            struct stat st;
            EXPECT_EQ(::stat(path.c_str(), &st), 0) << c.name << ": someone else's file was removed: " << path;
            ::rmdir(path.c_str());
        }
        // The next case expects exactly one "connect" line, so the record has to start empty.
        std::remove(dir.file("browser.txt").c_str());
    }
}

// Both servers are alive together and share user and process id, so only the random end of the
// name can tell them apart.
TEST_F(FrameServerTest, TwoServersOfOneProcessNeverShareAName) {
    FrameServer a(&source, nullptr), b(&source, nullptr);
    fxx::String error;
    ASSERT_TRUE(a.browser(program.c_str(), request.c_str(), error));
    ASSERT_TRUE(b.browser(program.c_str(), request.c_str(), error));
    EXPECT_NE(a.transportName().str(), b.transportName().str());
}

}  // namespace

}  // namespace fxx::FrameServer_test
