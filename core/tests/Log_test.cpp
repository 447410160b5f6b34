/*
 * Checks how a log passes items to its own file and to added handlers, how exceptions hold their
 * messages, and how the trigger-file aids arm. Items written with << end up as text in a Capture
 * or in a file read back with fileText, and are compared there. Log::instance() is shared by the
 * whole process, so the fixture demands null around a test. Behaviour settled once per process is
 * tested by plain functions run in a death test's child, whose exit code carries the verdict.
 */
#include "core/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Debugging.h"
#include "core/Exception.h"
#include "core/String.h"
#include "core/System.h"
#include "tests/support/TempDir.h"

namespace fxx::Log_test {
namespace {

// Receives every item as text through the base's number formats.
struct Capture : LogHandler {
    using LogHandler::operator<<;
    // Overriding one operator<< hides the base's other overloads, so the using-declaration brings
    // them back; their formatted text then arrives here.
    LogHandler& operator<<(char const* text) override {
        out += text;
        return *this;
    }
    std::string out;
};

struct Lines : Log::LineAdapter {
    void writeLine(char const* line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// A missing file reads as empty text, which lets the default-file case take its first snapshot
// before the log has made the file.
std::string fileText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every test starts and ends without a process log.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Log::instance(), nullptr); }
    void TearDown() override { EXPECT_EQ(Log::instance(), nullptr); }
};

TEST_F(LogTest, FileIsTruncatedAndFlushedPerItem) {
    test::TempDir dir;
    std::string path = dir.file("run.log");
    std::ofstream(path) << "left over from the last run\n";
    Log log(path.c_str());
    EXPECT_EQ(fileText(path), "");
    log << "a";
    EXPECT_EQ(fileText(path), "a");  // on disk as soon as the write returns
    log << 42 << '\n';
    EXPECT_EQ(fileText(path), "a42\n");
}

// The home folder is looked up once per process, so the case runs in a fresh one: 0 when every
// check holds, else the number of the failed check. Without a path the log appends to the user's
// state folder's ".fxx.log" (made when missing), whole lines each led by the process's number, a
// line left open ended when the log goes.
int defaultFileIsInTheStateFolder() {
    test::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    std::string const pid = "[" + std::to_string(getpid()) + "] ";
    struct Case {
        char const* state;  // XDG_STATE_HOME, or unset
        std::string file;
    } const cases[] = {{nullptr, home.file(".local/state/.fxx.log")},
                       {"relative/state", home.file(".local/state/.fxx.log")},
                       {nullptr, home.file("xdg/.fxx.log")}};
    int failed = 0, check = 0;
    for (Case const& c : cases) {
        ++check;
        // The third path is known only at run time, so that case is told by its address; its null
        // state would otherwise unset the variable.
        if (&c == &cases[2]) setenv("XDG_STATE_HOME", home.file("xdg").c_str(), 1);
        else if (c.state) setenv("XDG_STATE_HOME", c.state, 1);
        else unsetenv("XDG_STATE_HOME");
        // The first two cases share one file, so the second must find the first's four lines kept
        // and its own added after them.
        std::string const before = fileText(c.file);
        // Null and an empty path must both choose the default file. The log dies at the end of
        // each round, which ends the line "open" before the next round writes.
        for (char const* path : {static_cast<char const*>(nullptr), ""}) {
            Log log(path);
            log << "run " << (path ? "empty" : "null") << "\n" << "open";
        }
        if (fileText(c.file) != before + pid + "run null\n" + pid + "open\n" + pid + "run empty\n" + pid + "open\n")
            failed = check;
    }
    // 9 stands apart from the case numbers 1 to 3: a log file directly in the home folder fails
    // whatever the cases gave.
    if (std::filesystem::exists(home.file(".fxx.log"))) failed = 9;
    return failed;
}

TEST(LogDeathTest, DefaultFileIsInTheStateFolder) {
    // The threadsafe style runs the test program anew for the child, so nothing looked up earlier
    // in this process carries over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(defaultFileIsInTheStateFolder()), ::testing::ExitedWithCode(0), "");
}

TEST_F(LogTest, NumberFormats) {
    test::TempDir dir;
    Capture capture;
    Log log(dir.file("n.log").c_str());
    log.addHandler(&capture);
    // Covers the largest unsigned and smallest signed 64-bit values, the short float form (0.1f as
    // 0.1, not 0.100000001) and a null string, which prints NULL.
    log << 0.1f << " " << 1e20 << " " << ULLONG_MAX << " " << -5L << " " << 7u << " " << LLONG_MIN << " " << 'x'
        << " " << static_cast<char const*>(nullptr) << " " << std::string("std") << " " << String("fxx");
    std::string expected = "0.1 1e+20 18446744073709551615 -5 7 -9223372036854775808 x NULL std fxx";
    EXPECT_EQ(capture.out, expected);
    EXPECT_EQ(fileText(dir.file("n.log")), expected);
}

TEST_F(LogTest, FirstLogIsTheInstanceUntilItGoes) {
    Capture a, b;
    auto* first = new Log(&a);
    EXPECT_TRUE(Log::enabled());
    EXPECT_EQ(Log::instance(), first);
    {
        Log second(&b);
        EXPECT_EQ(Log::instance(), first);
    }
    EXPECT_EQ(Log::instance(), first);
    // Made while first still lives, so it is not the instance, and deleting first must leave none.
    auto* third = new Log(&b);
    delete first;
    EXPECT_EQ(Log::instance(), nullptr);  // the surviving log does not take over
    EXPECT_FALSE(Log::enabled());
    delete third;
}

TEST_F(LogTest, HandlerList) {
    Capture h1, h2;
    Log log(&h1);
    log.addHandler(&h2);
    // A handler added twice is listed twice, so one item reaches h1 two times.
    log.addHandler(&h1);
    log << "x";
    EXPECT_EQ(h1.out, "xx");
    EXPECT_EQ(h2.out, "x");
    log.removeHandler(&h1);  // both entries go
    // Removing null or a handler that was not added must leave the list alone: h2 still gets "y".
    log.removeHandler(nullptr);
    Capture stranger;
    log.removeHandler(&stranger);
    log << "y";
    EXPECT_EQ(h1.out, "xx");
    EXPECT_EQ(h2.out, "xy");
    Log silent(static_cast<LogHandler*>(nullptr));
    silent << "nothing" << 1;
}

TEST_F(LogTest, ChildCopiesTheParentsHandlersOnce) {
    test::TempDir dir;
    Capture early, late;
    Log parent(dir.file("parent.log").c_str());
    parent.addHandler(&early);
    // The handler list is copied at this moment: early is in it, while late, added to the parent
    // afterwards, gets nothing from the child.
    Log child(parent, dir.file("child.log").c_str());
    parent.addHandler(&late);
    child << "from child";
    EXPECT_EQ(early.out, "from child");
    EXPECT_EQ(late.out, "");
    EXPECT_EQ(fileText(dir.file("child.log")), "from child");
    EXPECT_EQ(fileText(dir.file("parent.log")), "");  // the parent's own file is not shared
}

TEST_F(LogTest, UnopenableFileDropsItsItemsOnly) {
    Capture capture;
    Log log("/nonexistent-folder/sub/x.log");
    log.addHandler(&capture);
    log << "still " << 1;
    EXPECT_EQ(capture.out, "still 1");
}

TEST(LogLineAdapter, ReportsWholeLines) {
    Lines lines;
    // The "b" waits in the adapter until a later newline completes it; two further newlines in a
    // row then give two empty lines.
    lines << "a\nb";
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"a"}));
    lines << "\n";
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"a", "b"}));
    lines << "\n\n";
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"a", "b", "", ""}));
    Log log(&lines);
    log << "value " << 3 << " and " << 2.5 << "\n";
    EXPECT_EQ(lines.lines.back(), "value 3 and 2.5");
}

TEST(Exception, Messages) {
    static char const message[] = "static text";
    Exception e(message);
    EXPECT_EQ(e.what(), message);  // kept, not copied
    ocl::Exception none(-5, static_cast<char const*>(nullptr));
    EXPECT_STREQ(none.what(), "");
    EXPECT_EQ(none.code, -5);
    std::string built = "built " + std::to_string(7);
    ocl::Exception copied(-30, built);
    built.clear();
    EXPECT_STREQ(copied.what(), "built 7");
    try {
        throw ocl::Exception(-4, "thrown");
    } catch (Exception const& caught) {
        EXPECT_STREQ(caught.what(), "thrown");
    }
}

// The trigger aids look for their file once per process, so each case runs in a fresh process.
// Each returns 0 when every check holds, else the number of the failed check.
// Points the temporary folder of this (fresh) process into `tmp` and returns it.
std::string temporaryFolderIn(test::TempDir const& tmp) {
    // Both variables name the same folder, so the answer lies in tmp whichever of them getTempPath
    // consults. This has to run before the first look for a trigger.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    return System::getTempPath().str();
}

int oclAidArmedByTrigger() {
    test::TempDir tmp;
    std::string trigger = temporaryFolderIn(tmp) + "/HVDTriggerGpuError.test";
    std::ofstream(trigger) << "";
    Capture capture;
    Log log(&capture);
    int failed = 0;
    // The first call finds the file and throws; the second must throw too although the file is
    // gone by then. Result 1 means no throw, 2 a wrong code or text.
    for (int call = 0; call < 2 && !failed; ++call) {
        try {
            Debugging::deliberateOclExceptionWithTrigger(String("HVDTriggerGpuError.test"), -5);
            failed = 1;
        } catch (ocl::Exception const& e) {
            if (e.code != -5 || std::string(e.what()) != "deliberate ocl exception") failed = 2;
        }
        std::filesystem::remove(trigger);  // deleting the file does not disarm
    }
    // Two throws but a single logged line: the message belongs to the arming, not to each call.
    if (!failed && capture.out != "ERROR:  !!! deliberateOclExceptionWithTrigger!!!  Trigger: " + trigger + "\n")
        failed = 3;
    std::filesystem::remove_all(tmp.path());
    return failed;
}

int oclAidStaysUnarmedWithoutTrigger() {
    test::TempDir tmp;
    std::string const folder = temporaryFolderIn(tmp);
    Capture capture;
    Log log(&capture);
    int failed = 0;
    try {
        Debugging::deliberateOclExceptionWithTrigger(String("HVDTriggerGpuError.test"), -5);
        // The first call has already settled that there is no trigger, so a file made now changes
        // nothing.
        std::ofstream(folder + "/HVDTriggerGpuError.test") << "";  // too late
        Debugging::deliberateOclExceptionWithTrigger(String("HVDTriggerGpuError.test"), -5);
    } catch (...) {
        failed = 1;
    }
    if (!capture.out.empty()) failed = 2;
    std::filesystem::remove_all(tmp.path());
    return failed;
}

int crashAidLogsAndReturns() {
    test::TempDir tmp;
    std::string trigger = temporaryFolderIn(tmp) + "/HVDTriggerTestCrashError.test";
    std::ofstream(trigger) << "";
    Capture capture;
    Log log(&capture);
    Debugging::deliberateCrashWithTrigger(String("HVDTriggerTestCrashError.test"));
    Debugging::deliberateCrashWithTrigger(String("HVDTriggerTestCrashError.test"));  // tested once only
    // Despite its name the aid comes back to the caller here, and two calls leave exactly one
    // line.
    int failed = capture.out == "ERROR:  !!!deliberateCrashWithTrigger!!!  Trigger: " + trigger + "\n" ? 0 : 1;
    std::filesystem::remove_all(tmp.path());
    return failed;
}

TEST(DebuggingDeathTest, TriggerFiles) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(oclAidArmedByTrigger()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(oclAidStaysUnarmedWithoutTrigger()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(crashAidLogsAndReturns()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace fxx::Log_test
