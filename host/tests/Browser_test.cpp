// The effect browser run of the platform: the request file the application receives, its
// arguments, the frame server, and the answer applied to the parameters. The application is the
// stand-in program at its place in the package, scripted through the environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "host/Platform.h"
#include "host/ProductInfo.h"
#include "host/tests/HostTestEnvironment.h"
#include "image/Image.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Panels.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::Browser_test {

namespace {

using fxx::ID;
using fxx::String;
using fxx::Value;

// The constants come back as literals in the frames test: 48 as ":duration 48", 24 as ":rate
// 24.000000", the trims as ":trim_in 2" and ":trim_out 47", prefetch as ":prefetch 0". A value
// changed here has to change there too.
class FakeSource : public FrameServer::Source {
public:
    // The frames test expects this name as the ending of ":shmem slx-ipc-fcp" and inside the
    // transport name "kyr_ipc_fcp.".
    fxx::String hostName() const override { return fxx::String("fcp"); }
    double duration() const override { return 48; }
    double frameRate() const override { return 24; }
    int startFrame() const override { return 1; }
    int trimStart() const override { return 2; }
    int trimEnd() const override { return 47; }
    bool prefetch() const override { return false; }
    FrameServer::HostInfo hostInfo() const override { return {}; }
    fxx::Box getDOD(fxx::String const&, double) const override { return fxx::Box{0, 0, 0, 0}; }
    boost::intrusive_ptr<fxx::Image> getImage(fxx::String const&, double, fxx::Box, float, fxx::Image::Format,
                                              fxx::Image::ChannelMask, bool) const override {
        return nullptr;
    }
    boost::intrusive_ptr<fxx::Audio> getAudio(fxx::String const&, double, double) const override { return nullptr; }
};

// Reads left to right and consumes a backslash together with the character after it, so an escaped
// backslash followed by n stays a backslash and an n. That matters for the request, which has
// escapes of its own inside the record's. A lone backslash at the end of the field is kept.
std::string unescape(std::string const& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            char const n = field[++i];
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else {
            out += field[i];
        }
    }
    return out;
}

class Browser : public ::testing::Test {
protected:
    Browser()
        : platform(&productInfo(), "fxservice", nullptr, Platform::kFlag_ToolBundle, "Cadenzo"),
          record(hosttest::privateFolder() + "/browser-record.txt"),
          answer(hosttest::privateFolder() + "/browser-answer.txt") {
        platform.init(fxx::platform::systemPath("/Applications/Halvard/Solstice 2025.5 FxPlug").c_str());
        std::remove(record.c_str());
        std::remove(answer.c_str());
        setenv("FXX_BROWSER_RECORD", record.c_str(), 1);
        unsetenv("FXX_BROWSER_EXIT");
        unsetenv("FXX_BROWSER_ANSWER");
        // 0.5 and the two-line label are also the values the failure test expects to find
        // untouched. The newline exercises the escaping in the request, and the empty text the
        // case of a parameter that gets no line.
        context.values[ID("amount")] = Value(0.5);
        context.values[ID("label")] = Value(String("two\nlines"));
        context.values[ID("empty")] = Value(String(""));
    }
    ~Browser() override {
        unsetenv("FXX_BROWSER_RECORD");
        unsetenv("FXX_BROWSER_EXIT");
        unsetenv("FXX_BROWSER_ANSWER");
    }
    // The temporary stream is closed at the end of its statement, so the text is complete on disk
    // before a run can read it. A second call replaces the first answer.
    void answerWith(std::string const& text) {
        std::ofstream(answer, std::ios::binary) << text;
        setenv("FXX_BROWSER_ANSWER", answer.c_str(), 1);
    }
    // The request is passed by reference because the run writes the chosen filterName back into
    // it. The member list `parameters` decides which parameters take part and in which order, so a
    // test extends it before calling.
    bool run(Platform::BrowserData& request, std::vector<std::string> const& inputs = {}) {
        std::vector<ID> in;
        for (auto const& i : inputs) in.emplace_back(i);
        return platform.browser(request, context, parameters, in, true);
    }
    // The fields of the record's line of a kind ("args", "request").
    std::vector<std::string> line(char const* kind) const {
        // The first line of the kind wins, so a test that reads the record after several runs
        // removes the file between them. The kind itself is field 0 and the arguments start at 1.
        // A missing file or kind gives an empty list.
        std::ifstream in(record);
        for (std::string l; std::getline(in, l);) {
            std::vector<std::string> fields;
            std::stringstream s(l);
            // Splitting comes before unescaping: a tab inside a field is still written as an
            // escape here and cannot cut the field in two.
            for (std::string f; std::getline(s, f, '\t');) fields.push_back(unescape(f));
            if (!fields.empty() && fields[0] == kind) return fields;
        }
        return {};
    }
    // Without a recorded request this is an empty string, so the comparison in the test fails
    // instead of an index running out of range.
    std::string request() const {
        auto f = line("request");
        return f.size() > 1 ? f[1] : std::string();
    }

    Platform platform;
    std::string record, answer;
    fxx::test::RecordingUiContext context;
    std::vector<ID> parameters = {ID("amount"), ID("label"), ID("empty")};
};

TEST_F(Browser, RequestWithoutFramesHoldsTheHeaderInputsAndParameters) {
    Platform::BrowserData r;
    r.host = String("fcp host");
    r.ocioColorspace = String("sRGB");
    // The label tries to smuggle in a header line. Its newline has to arrive as a backslash and an
    // n, which keeps ":mode evil" within the filter's line.
    r.filter = String("Glow\n:mode evil");
    ASSERT_TRUE(run(r, {"input", "background"}));
    ProductInfo const& info = productInfo();
    // An empty filterName still gets its line, with the space after the key, while the parameter
    // "empty" gets none. The number is formatted by Value itself, so the test does not depend on
    // how many digits it prints.
    std::string const expected = std::string(":mode load\n:host fcp host\n:ocio_colorspace sRGB\n:company ") +
                                 info.company + "\n:product " + info.family +
                                 "\n:filter Glow\\n:mode evil\n:filterName \n:input input\n:input background\n"
                                 "amount " + Value(0.5).toString().str() + "\nlabel two\\nlines\n";
    EXPECT_EQ(request(), expected);
    // No frames: the application is started without a frame server.
    auto args = line("args");
    // Four fields: the kind, two switches and the path of the request file.
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[1], "-browser");
    EXPECT_EQ(args[2], "-info");
    // The request file and its image are gone afterwards.
    EXPECT_FALSE(std::filesystem::exists(args[3]));
    EXPECT_FALSE(std::filesystem::exists(args[3] + ".png"));
    // Parameters are read between the bracketing calls.
    EXPECT_EQ(context.transcript.front(), "setValuesBegin");

    // Otherwise request() could still find the first run's line.
    std::remove(record.c_str());
    Platform::BrowserData bare;
    ASSERT_TRUE(run(bare));
    // A prefix test: ":company" directly after ":mode load" shows that an unset host and colour
    // space leave no lines behind.
    EXPECT_EQ(request().rfind(std::string(":mode load\n:company "), 0), 0u);
    EXPECT_NE(request().find(":filter Cadenzo\n"), std::string::npos) << "without a label the application's name";
}

TEST_F(Browser, FramesComeThroughTheFrameServer) {
    FakeSource source;
    struct Case {
        double frame;
        char const* line;
    };
    // Fractions are cut off, 12.7 to 12 and 47.9 to 47. A frame outside 0 to below the duration
    // becomes 0, and with a duration of 48 that includes 48 itself.
    Case const cases[] = {{12.7, ":frame 12\n"}, {-1, ":frame 0\n"}, {48, ":frame 0\n"}, {47.9, ":frame 47\n"}};
    for (Case const& c : cases) {
        Platform::BrowserData r;
        r.image.reset(new fxx::Image(4, 4, fxx::Image::kFormat_Half, fxx::Image::kChannelMask_RGBA));
        r.downsample[0] = r.downsample[1] = 1;
        r.source = &source;
        r.frame = c.frame;
        ASSERT_TRUE(run(r));
        std::string const q = request();
        EXPECT_NE(q.find(c.line), std::string::npos) << q;
        EXPECT_NE(q.find(":downsample 1.000000,1.000000\n:frame "), std::string::npos);
        EXPECT_NE(q.find("\n:duration 48\n:rate 24.000000\n:trim_in 2\n:trim_out 47\n:prefetch 0\n:shmem slx-ipc-fcp\n"),
                  std::string::npos)
            << q;
        auto args = line("args");
        // The four fields of a run without frames, then "-no_splash", "-host" and the transport.
        ASSERT_EQ(args.size(), 7u);
        EXPECT_EQ(args[4], "-no_splash");
        EXPECT_EQ(args[5], "-host");
        // The user and process numbers are part of the name, as in
        // "ipc=posix:kyr_ipc_fcp.501.4242" for user 501 and process 4242. It is compared as a
        // prefix, so more may follow it.
        std::string const transport = "ipc=posix:kyr_ipc_fcp." + std::to_string(getuid()) + "." + std::to_string(getpid());
        EXPECT_EQ(args[6].rfind(transport, 0), 0u) << args[6];
        std::remove(record.c_str());
    }
}

TEST_F(Browser, AnswerIsAppliedInTheParameterOrder) {
    // The value runs from the first space to the end of the line, so inner double spaces survive.
    // Of two lines for one key the later counts: amount ends at 0.75 with a single write. The
    // label's line comes before the amount's on purpose, to tell the answer's order from the
    // list's.
    answerWith(":filterName Chosen Look\n"
               ":unknown x\n"
               "junk\n"
               "label z\n"
               "label a b  c\n"
               "amount 0.25\n"
               "amount 0.75\n"
               "nothere 5\n"
               "empty \n"
               "escaped x\\ny\n");
    parameters.push_back(ID("escaped"));
    Platform::BrowserData r;
    ASSERT_TRUE(run(r));
    EXPECT_STREQ(r.filterName.c_str(), "Chosen Look");
    EXPECT_EQ(context.values[ID("amount")].toDouble(), 0.75);
    // "junk" has no space: it runs on into the next line's key, which then names nothing.
    EXPECT_STREQ(context.values[ID("label")].toString().c_str(), "a b  c");
    EXPECT_STREQ(context.values[ID("escaped")].toString().c_str(), "x\ny");
    EXPECT_STREQ(context.values[ID("empty")].toString().c_str(), "");
    // count() is used because operator[] would insert the missing entry.
    EXPECT_EQ(context.values.count(ID("nothere")), 0u);
    // One bracket of writes, in the list's order.
    std::vector<std::string> writes;
    // "setValue " is nine characters long, so the search from 9 finds the space behind the
    // parameter's name: "setValue amount 0.75" is cut to "setValue amount". The bracketing calls
    // have no space there and stay whole.
    for (auto const& t : context.transcript)
        if (t.rfind("setValue ", 0) == 0 || t.rfind("setValues", 0) == 0) writes.push_back(t.substr(0, t.find(' ', 9)));
    // The first bracket is the reading for the request, the second the writing of the answer.
    // "empty" is missing from it: the answer's text equals the value it already has.
    std::vector<std::string> const expected = {"setValuesBegin", "setValuesEnd", "setValuesBegin",
                                               "setValue amount", "setValue label", "setValue escaped",
                                               "setValuesEnd"};
    EXPECT_EQ(writes, expected);
}

TEST_F(Browser, FailuresApplyNothingAndLargeAnswersAreBounded) {
    answerWith("amount 0.9\n");
    // The answer file holds a valid line, so an unchanged amount shows that the exit status
    // decides and not the presence of an answer.
    setenv("FXX_BROWSER_EXIT", "3", 1);
    Platform::BrowserData r;
    EXPECT_FALSE(run(r));
    EXPECT_EQ(context.values[ID("amount")].toDouble(), 0.5);
    auto args = line("args");
    ASSERT_EQ(args.size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(args[3]));
    unsetenv("FXX_BROWSER_EXIT");

    // A value beyond the answer's bound is dropped; the other lines apply.
    answerWith("label " + std::string((16 << 20) + 1, 'x') + "\namount 0.125\n");
    // The label's value has 16,777,217 characters, one more than 16 << 20. The amount after it
    // shows that reading goes on behind the dropped line.
    ASSERT_TRUE(run(r));
    EXPECT_EQ(context.values[ID("amount")].toDouble(), 0.125);
    EXPECT_STREQ(context.values[ID("label")].toString().c_str(), "two\nlines");

    // Without the application nothing runs.
    platform.init("/nowhere");
    EXPECT_FALSE(run(r));
}

}  // namespace

namespace {

TEST(BrowserPlatform, PlainEntries) {
    EXPECT_EQ(mac_is_main_thread(), 1);
    // -1 is neither of the two expected results, so a call that never stored anything would show.
    // The join makes the write visible before the comparison.
    int elsewhere = -1;
    std::thread([&] { elsewhere = mac_is_main_thread(); }).join();
    EXPECT_EQ(elsewhere, 0);

    auto& panels = fxx::platform::PanelScript::shared();
    // The script is shared by the process; the count of one alert below needs an empty start.
    panels.reset();
    EXPECT_EQ(messageBox("Title", "100% %s %n"), 1);
    ASSERT_EQ(panels.alerts().size(), 1u);
    EXPECT_EQ(panels.alerts()[0].messageText, "Title");
    EXPECT_EQ(panels.alerts()[0].informativeText, "100% %s %n") << "never read as a format";
    EXPECT_TRUE(panels.alerts()[0].onMainThread);
    EXPECT_TRUE(panels.alerts()[0].buttons.empty());
    panels.reset();

    // One spin_events call runs 101 of the 120 jobs and leaves 19 to the next. The jobs hold a
    // reference to the local `ran`, so the queue has to be drained before the test returns.
    int ran = 0;
    for (int i = 0; i < 120; ++i) fxx::platform::MainQueue::shared().async([&] { ++ran; });
    spin_events();
    EXPECT_EQ(ran, 101);
    spin_events();
    EXPECT_EQ(ran, 120);
}

}  // namespace

}  // namespace fxx::Browser_test
