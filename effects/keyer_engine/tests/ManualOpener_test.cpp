// The manual opener through the document opener's stand-in: where it looks for the manual, the
// URL it hands on as one argument, and what it reports. The opener keeps the first manual it
// finds for the life of the process, so every case runs in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "effects/keyer_engine/CorvaleTools.h"
#include "tests/support/TempDir.h"

using namespace fxx::corvale;

namespace opener_test {

// Each death test's child runs the test again from its start (the threadsafe style), making
// folders of its own that no destructor removes once it exits: it removes them as it leaves.
std::vector<std::string> childFolders;
[[noreturn]] void leave(int code) {
    for (std::string const& folder : childFolders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::_Exit(code);
}

// The lines the stand-in recorded, once it has recorded `count` of them (the opener does not wait).
std::string recorded(std::string const& path, int count) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(path);
        std::string all, line;
        int n = 0;
        while (std::getline(in, line)) all += line + "\n", ++n;
        if (n >= count) return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

void touch(std::string const& path) { std::ofstream(path) << "<html></html>\n"; }

#define OPENER_CHECK(cond) \
    if (!(cond)) {         \
        std::fprintf(stderr, "failed: %s\n", #cond); \
        leave(1);          \
    }

void missingOpener() {
    setenv("FXX_SYSTEM_ROOT", "/nonexistent/system/root", 1);
    OPENER_CHECK(openCorvaleHelp("ofx", 0) == 0);
    OPENER_CHECK(std::string(getCorvaleHelpError()) == "Browser not Found");
    leave(0);
}

void fallbackWhenNothingIsFound(std::string const& dir) {
    OPENER_CHECK(chdir(dir.c_str()) == 0);
    std::string const record = dir + "/record.txt";
    setenv("FXX_OPENER_RECORD", record.c_str(), 1);
    unsetenv("CORVALE_OFX_MANUAL");
    OPENER_CHECK(openCorvaleHelp("no such host", 7) == 1);
    OPENER_CHECK(std::string(getCorvaleHelpError()) == "Manual not found");
    std::string const lines = recorded(record, 1);
    OPENER_CHECK(lines == "args\t-g\t-a\tSafari\tfile:///usr/local/CORVALE/doc/Corv_Manual.htm#Spill_Minus\n");
    leave(0);
}

void variableFirstAndKept(std::string const& dir) {
    OPENER_CHECK(chdir(dir.c_str()) == 0);
    std::string const record = dir + "/record.txt", manual = dir + "/my manual.htm";
    touch(manual);
    touch(dir + "/CORVALE_MANUAL");  // found later in the order: not used
    setenv("FXX_OPENER_RECORD", record.c_str(), 1);
    setenv("CORVALE_OFX_MANUAL", manual.c_str(), 1);
    OPENER_CHECK(openCorvaleHelp("ofx", 14) == 1);
    OPENER_CHECK(std::string(getCorvaleHelpError()) == "No Error");
    // Another host and a topic outside 0..14: the same manual, without an anchor.
    OPENER_CHECK(openCorvaleHelp("spark", 15) == 1);
    OPENER_CHECK(openCorvaleHelp(nullptr, -1) == 1);
    std::string const url = "file://" + dir + "/my%20manual.htm";
    std::string const lines = recorded(record, 3);
    OPENER_CHECK(lines.find("\t" + url + "#Sample_3D\n") != std::string::npos);
    OPENER_CHECK(lines.find("\t" + url + "\n") != std::string::npos);
    leave(0);
}

void manualInTheCurrentFolder(std::string const& dir) {
    OPENER_CHECK(chdir(dir.c_str()) == 0);
    std::string const record = dir + "/record.txt";
    touch(dir + "/CORVALE_MANUAL");
    setenv("FXX_OPENER_RECORD", record.c_str(), 1);
    setenv("CORVALE_DS_MANUAL", (dir + "/missing.htm").c_str(), 1);  // names no file: ignored
    OPENER_CHECK(openCorvaleHelp("ds", 0) == 1);
    OPENER_CHECK(std::string(getCorvaleHelpError()) == "No Error");
    std::string const lines = recorded(record, 1);
    OPENER_CHECK(lines == "args\t-g\t-a\tSafari\tfile://" + dir + "/CORVALE_MANUAL#Select_BG_Color\n");
    leave(0);
}

}  // namespace opener_test

using namespace opener_test;

TEST(ManualOpener, SearchOrderUrlsAndErrors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fxx::test::TempDir a, b, c;
    childFolders = {a.path(), b.path(), c.path()};
    char real[4096];
    std::string const da = realpath(a.path().c_str(), real) ? real : a.path();
    std::string const db = realpath(b.path().c_str(), real) ? real : b.path();
    std::string const dc = realpath(c.path().c_str(), real) ? real : c.path();
    EXPECT_EXIT(missingOpener(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(fallbackWhenNothingIsFound(da), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(variableFirstAndKept(db), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(manualInTheCurrentFolder(dc), ::testing::ExitedWithCode(0), "");
}
