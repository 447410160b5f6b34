#include "ipc/FrameServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/System.h"
#include "platform/foundation/FileSystem.h"
#include "tests/support/TempDir.h"

namespace fxx::FrameServer_test {

namespace {

class FakeSource : public FrameServer::Source {
public:
    fxx::String hostName() const override { return fxx::String("fcp"); }
    double duration() const override { return 48; }
    double frameRate() const override { return 24; }
    int startFrame() const override { return 1; }
    int trimStart() const override { return 0; }
    int trimEnd() const override { return 47; }
    bool prefetch() const override { return false; }
    FrameServer::HostInfo hostInfo() const override {
        ++hostInfoReads;
        FrameServer::HostInfo info;
        info.recordKind = 2;
        info.hostApi = fxx::String("FxPlug");
        info.inputCount = 1;
        info.inputs[0].id = fxx::String("input");
        return info;
    }
    fxx::Box getDOD(fxx::String const&, double) const override { return fxx::Box{0, 0, 0, 0}; }
    boost::intrusive_ptr<fxx::Image> getImage(fxx::String const&, double, fxx::Box, float, fxx::Image::Format,
                                              fxx::Image::ChannelMask, bool) const override {
        return nullptr;
    }
    boost::intrusive_ptr<fxx::Audio> getAudio(fxx::String const&, double, double) const override { return nullptr; }

    mutable int hostInfoReads = 0;
};

// One private temporary folder for the whole process: the service keeps the folder it found first.
class PrivateTemporaryFolder : public ::testing::Environment {
public:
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
    void SetUp() override {
        setenv("FXX_BROWSER_RECORD", dir.file("browser.txt").c_str(), 1);
        unsetenv("FXX_BROWSER_EXIT");
        unsetenv("FXX_BROWSER_ANSWER");
        setenv("FXX_BROWSER_CONNECT", "1", 1);
        program = fxx::platform::systemPath("/Applications/Halvard/Solstice 2025.5 FxPlug/Cadenzo.app/Contents/MacOS/Cadenzo");
        request = dir.file("request.txt");
        std::ofstream(request) << ":mode load\n";
    }
    void TearDown() override { unsetenv("FXX_BROWSER_CONNECT"); }

    // The record's lines, split at tabs.
    std::vector<std::vector<std::string>> record() const {
        std::ifstream in(dir.file("browser.txt"));
        std::vector<std::vector<std::string>> lines;
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::stringstream s(line);
            for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
            lines.push_back(fields);
        }
        return lines;
    }

    fxx::test::TempDir dir;
    std::string program;
    std::string request;
    FakeSource source;
};

TEST_F(FrameServerTest, PortAndHostInformationComeFromTheSource) {
    FrameServer server(&source, nullptr);
    EXPECT_STREQ(server.port().c_str(), "slx-ipc-fcp");
    EXPECT_EQ(source.hostInfoReads, 1);
    EXPECT_EQ(server.hostInfo().recordKind, 2);
    EXPECT_STREQ(server.hostInfo().inputs[0].id.c_str(), "input");
    EXPECT_STREQ(source.ipcName().c_str(), "kyr_ipc_fcp");
}

TEST_F(FrameServerTest, BrowserRunsWithItsArgumentsAndReachesThePrivateSocket) {
    FrameServer server(&source, nullptr);
    fxx::String error;
    ASSERT_TRUE(server.browser(program.c_str(), request.c_str(), error)) << error.c_str();

    // Per user and per process: the name carries both, and the socket was removed afterwards.
    std::string const name = server.transportName().str();
    std::string const expected = "kyr_ipc_fcp." + std::to_string(getuid()) + "." + std::to_string(getpid()) + ".";
    EXPECT_EQ(name.rfind(expected, 0), 0u) << name;
    struct stat st;
    EXPECT_NE(stat((fxx::System::getTempPath().str() + "/" + name).c_str(), &st), 0);

    auto lines = record();
    ASSERT_GE(lines.size(), 3u);
    std::vector<std::string> const args = {"args",       "-browser", "-info",
                                           request,      "-no_splash", "-host",
                                           "ipc=posix:" + name};
    EXPECT_EQ(lines[0], args);
    EXPECT_EQ(lines[1], (std::vector<std::string>{"request", ":mode load\\n"}));
    EXPECT_EQ(lines[2], (std::vector<std::string>{"connect", name, "ok"}));
}

TEST_F(FrameServerTest, FailuresAreReportedWithTheirReason) {
    struct Case {
        char const* name;
        char const* exitStatus;
        bool missingProgram;
        char const* errorStart;
    };
    Case const cases[] = {
        {"non-zero exit", "3", false, "browser exited with status 3"},
        {"no program", nullptr, true, "could not start"},
    };
    for (Case const& c : cases) {
        if (c.exitStatus) setenv("FXX_BROWSER_EXIT", c.exitStatus, 1);
        else unsetenv("FXX_BROWSER_EXIT");
        FrameServer server(&source, nullptr);
        fxx::String error;
        std::string const path = c.missingProgram ? dir.file("no-such-program") : program;
        EXPECT_FALSE(server.browser(path.c_str(), request.c_str(), error)) << c.name;
        EXPECT_EQ(error.str().rfind(c.errorStart, 0), 0u) << c.name << ": " << error.c_str();
    }
}

TEST_F(FrameServerTest, TwoServersOfOneProcessNeverShareAName) {
    FrameServer a(&source, nullptr), b(&source, nullptr);
    fxx::String error;
    ASSERT_TRUE(a.browser(program.c_str(), request.c_str(), error));
    ASSERT_TRUE(b.browser(program.c_str(), request.c_str(), error));
    EXPECT_NE(a.transportName().str(), b.transportName().str());
}

}  // namespace

}  // namespace fxx::FrameServer_test
