// The effect browser run through the host layer, end to end: the platform writes the request and
// makes the frame server, the browser stand-in gets its arguments, reads the effect's frame and
// audio over the transport, and its answer (which depends on what it read) reaches the
// parameters. A program of its own: it links the host layer, which the frame server's own tests
// do not need.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/Platform.h"
#include "host/ProductInfo.h"
#include "image/Image.h"
#include "platform/foundation/FileSystem.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"

namespace fxx::BrowserThroughHost_test {

namespace {

class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<fxx::test::TempDir>();
        setenv("HOME", dir_->path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_->path() + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_->path() + "/run").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_->path() + "/data").c_str(), 1);
        mkdir((dir_->path() + "/run").c_str(), 0700);
        path = dir_->path();
    }
    void TearDown() override { dir_.reset(); }

    static inline std::string path;

private:
    std::unique_ptr<fxx::test::TempDir> dir_;
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

class ClipSource : public FrameServer::Source {
public:
    fxx::String hostName() const override { return fxx::String("fcp"); }
    double duration() const override { return 48; }
    double frameRate() const override { return 24; }
    int startFrame() const override { return 0; }
    int trimStart() const override { return 0; }
    int trimEnd() const override { return 47; }
    bool prefetch() const override { return false; }
    FrameServer::HostInfo hostInfo() const override { return {}; }
    fxx::Box getDOD(fxx::String const&, double) const override { return image->dod; }
    boost::intrusive_ptr<fxx::Image> getImage(fxx::String const& input, double frame, fxx::Box, float,
                                              fxx::Image::Format, fxx::Image::ChannelMask, bool) const override {
        asked.push_back("geti " + input.str() + " " + std::to_string(int(frame)));
        return image;
    }
    boost::intrusive_ptr<fxx::Audio> getAudio(fxx::String const& input, double, double) const override {
        asked.push_back("geta " + input.str());
        return audio;
    }

    boost::intrusive_ptr<fxx::Image> image;
    boost::intrusive_ptr<fxx::Audio> audio;
    mutable std::vector<std::string> asked;
};

std::vector<std::vector<std::string>> recordLines(std::string const& path, std::string const& kind) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> out;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
        if (!fields.empty() && fields[0] == kind) out.push_back(fields);
    }
    return out;
}

TEST(BrowserThroughHost, TheBrowserReadsTheFrameAndAudioAndItsAnswerReachesTheParameters) {
    std::string const record = PrivateFolders::path + "/record.txt";
    setenv("FXX_BROWSER_RECORD", record.c_str(), 1);
    setenv("FXX_BROWSER_SCRIPT", "geti input 5 2 15 0 0 32 16 0;geta input 0 0.1;answer amount;quit", 1);
    unsetenv("FXX_BROWSER_ANSWER");
    unsetenv("FXX_BROWSER_EXIT");

    ClipSource source;
    source.image = new fxx::Image(32, 16, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA);
    for (std::size_t i = 0; i < source.image->byteSize(); ++i) source.image->data[i] = std::uint8_t(i);
    fxx::Audio::Descriptor d;
    d.channels = 1;
    d.sampleCount = 100;
    d.sampleRate = 1000;
    source.audio = new fxx::Audio(d);

    Platform platform(&productInfo(), "fxservice", nullptr, Platform::kFlag_ToolBundle, "Cadenzo");
    platform.init(fxx::platform::systemPath("/Applications/Halvard/Solstice 2025.5 FxPlug").c_str());
    fxx::test::RecordingUiContext context;
    context.values[fxx::ID("amount")] = fxx::Value(0.5);
    Platform::BrowserData request;
    request.image = source.image;
    request.downsample[0] = request.downsample[1] = 1;
    request.source = &source;
    request.frame = 5;
    ASSERT_TRUE(platform.browser(request, context, {fxx::ID("amount")}, {}, true));

    // The arguments the browser was given: the request, then the transport.
    auto const args = recordLines(record, "args");
    ASSERT_EQ(args.size(), 1u);
    ASSERT_EQ(args[0].size(), 7u);
    EXPECT_EQ(args[0][1], "-browser");
    EXPECT_EQ(args[0][2], "-info");
    EXPECT_EQ(args[0][4], "-no_splash");
    EXPECT_EQ(args[0][5], "-host");
    std::string const transport = "ipc=posix:kyr_ipc_fcp." + std::to_string(getuid()) + "." + std::to_string(getpid()) + ".";
    EXPECT_EQ(args[0][6].rfind(transport, 0), 0u) << args[0][6];
    EXPECT_TRUE(recordLines(record, "broken").empty());

    // It read the whole frame and the audio; its answer, the byte count, is now the parameter.
    double const expected = 32.0 * 16 * 16 + 100 * 4;
    EXPECT_EQ(context.values[fxx::ID("amount")].toDouble(), expected);
    std::vector<std::string> const asked = {"geti input 5", "geta input"};
    EXPECT_EQ(source.asked, asked);
    for (char const* v : {"FXX_BROWSER_RECORD", "FXX_BROWSER_SCRIPT"}) unsetenv(v);
}

}  // namespace

}  // namespace fxx::BrowserThroughHost_test
