/*
 * Loads the core library with dlopen, takes its function table through the one entry symbol and
 * calls it as a service would, then compares what the library left on disk with fixed
 * expectations. A global environment points the configuration folder and the record file into a
 * temporary folder before any test runs. The fixture then opens the library for each test and
 * deletes the record of the test before, so a record starts with the test's own first call.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outside/corelib/HVDSolsticeInterface.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Preferences.h"
#include "tests/support/TempDir.h"

namespace fxx::CoreLibrary_test {

namespace {

// Every test of this program sees a private configuration folder and record file, set before any
// preference is read.
class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override {
        // The folder has to exist first, because recordPath() reads dir.
        dir = std::make_unique<fxx::test::TempDir>();
        setenv("XDG_CONFIG_HOME", dir->path().c_str(), 1);
        setenv("FXX_CORELIB_RECORD", recordPath().c_str(), 1);
    }
    void TearDown() override { dir.reset(); }
    static std::string recordPath() { return dir->path() + "/record.txt"; }
    static std::unique_ptr<fxx::test::TempDir> dir;
};
std::unique_ptr<fxx::test::TempDir> PrivateFolders::dir;
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

// The library as the service finds it: by the absolute path of its bundle on the system volume.
std::string libraryPath() {
    return fxx::platform::systemPath("/Library/Plug-Ins/FxPlug/SLXFxPlug_x64.fxplug/Contents/MacOS/SLXFxPlug_x64");
}

// The library is opened in the constructor, where a fatal assertion cannot be used. A failed step
// therefore leaves handle or suite null, and each test asserts suite before it calls through it.
class CoreLibraryTest : public ::testing::Test {
protected:
    CoreLibraryTest() {
        handle = dlopen(libraryPath().c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) return;
        auto getSuite = reinterpret_cast<HVDGetSuiteProc>(dlsym(handle, HVD_GET_SUITE_ENTRY));
        if (getSuite) suite = getSuite(HVD_SOLSTICE_SUITE_NAME, HVD_SOLSTICE_SUITE_VERSION);
        // Deleted after the suite is fetched and before the test body. When there is no record yet
        // the call fails, which is ignored.
        std::remove(PrivateFolders::recordPath().c_str());
    }
    ~CoreLibraryTest() override {
        if (handle) dlclose(handle);
    }

    // A record that does not exist gives an empty list, since the first getline on the unopened
    // stream fails.
    static std::vector<std::string> recordLines() {
        std::ifstream in(PrivateFolders::recordPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The table's log entry takes a va_list, so the variadic arguments are packed here. The list
    // must stay open until that call returns.
    void log(HVDConnection* connection, int level, char const* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        suite->log(connection, level, format, arguments);
        va_end(arguments);
    }

    void* handle = nullptr;
    HVDSolsticeInterface const* suite = nullptr;
};

TEST_F(CoreLibraryTest, LoadsByPathAndAnswersItsSuiteOnly) {
    ASSERT_TRUE(handle) << dlerror();
    ASSERT_TRUE(suite);
    auto getSuite = reinterpret_cast<HVDGetSuiteProc>(dlsym(handle, HVD_GET_SUITE_ENTRY));
    // A version of 2, a shortened name and a null name each get null instead of a table.
    EXPECT_EQ(getSuite("HVDSolsticeInterface", 2), nullptr);
    EXPECT_EQ(getSuite("HVDSolstice", 1), nullptr);
    EXPECT_EQ(getSuite(nullptr, 1), nullptr);
    // Nothing but the entry is exported.
    EXPECT_EQ(dlsym(handle, "coreConnect"), nullptr);
}

TEST_F(CoreLibraryTest, RecordsWhatTheServiceTellsIt) {
    ASSERT_TRUE(suite);
    HVDSolsticeHostInfo host{"FxPlug", "com.apple.FinalCut", "Final Cut Pro", "10.8"};
    // The expected connect line holds the four host strings and then four of these: "SLXPlus"
    // appears once although it is given twice, and the last two strings are left out.
    HVDSolsticeConnectRecord r{"SLXPlus", "SLXPlus", "18.5.2.515 - 198", "0123456789ab", "20250514", "Aug 11 2025",
                               "11:50:10"};
    HVDConnection* connection = suite->connect(&host, &r, 0);
    ASSERT_TRUE(connection);
    HVDEffect* blur = suite->openEffect(connection, "multiBlur");
    EXPECT_EQ(suite->openEffect(connection, "multiBlur"), blur);
    EXPECT_NE(suite->openEffect(connection, "xray"), blur);
    EXPECT_EQ(suite->usage(blur, "Cadenzo used"), HVDStatusOK);
    // Of the two trailing numbers only the 1 shows up in the expected line, and the same goes for
    // help below.
    EXPECT_EQ(suite->parameterChanged(blur, "blur.radius", 0, 1), HVDStatusOK);
    EXPECT_EQ(suite->help(blur, 1, 0), HVDStatusOK);
    // A log line is passed as the argument of "%s": its percent signs stay as they are.
    log(connection, 5, "%s", "render took 100%d\tof\nthe time");
    EXPECT_EQ(suite->tracker(nullptr), HVDStatusNotAvailable);
    suite->disconnect(connection);

    // Tabs separate the fields, so a tab or newline inside a text is expected as a backslash and a
    // letter. That keeps one call on one line.
    std::vector<std::string> const expected = {
        "connect\tFxPlug\tcom.apple.FinalCut\tFinal Cut Pro\t10.8\tSLXPlus\t18.5.2.515 - 198\t0123456789ab\t20250514",
        "usage\tmultiBlur\tCadenzo used",
        "parameter\tmultiBlur\tblur.radius\t1",
        "help\tmultiBlur\t1",
        "log\t5\trender took 100%d\\tof\\nthe time",
        "tracker",
        "disconnect",
    };
    // A handle is made (and recorded) once per effect for the life of the loaded library.
    std::vector<std::string> lines = recordLines();
    // Zero is accepted too: an effect opened earlier in the same process is not recorded again.
    EXPECT_LE(std::count(lines.begin(), lines.end(), "open\tmultiBlur"), 1);
    // Whether "open" lines appear depends on what ran before, so they are dropped and the
    // remaining lines are compared in exact order.
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](std::string const& l) { return l.rfind("open\t", 0) == 0; }),
                lines.end());
    EXPECT_EQ(lines, expected);
}

TEST_F(CoreLibraryTest, PreferencesAreBytesThatPersist) {
    ASSERT_TRUE(suite);
    HVDSolsticeHostInfo host{"FxPlug", "com.apple.FinalCut", "Final Cut Pro", "10.8"};
    HVDConnection* connection = suite->connect(&host, nullptr, 0);

    std::int32_t level = 3;
    EXPECT_EQ(suite->writePreference(connection, "HVDLogLevel", &level, sizeof level), HVDStatusOK);
    std::int32_t back = 0;
    EXPECT_EQ(suite->readPreference(connection, "HVDLogLevel", &back, sizeof back), HVDStatusOK);
    EXPECT_EQ(back, 3);

    unsigned char untouched[8];
    // A pattern that is neither zero nor a likely value, so that a write to the buffer on a
    // missing key would show.
    std::memset(untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(suite->readPreference(connection, "HVDEnableGPU", untouched, 1), HVDStatusNotFound);
    EXPECT_EQ(untouched[0], 0xAB);

    std::string folder(3000, 'f');
    ASSERT_EQ(suite->writePreference(connection, "HVDWatchFolder", folder.data(), folder.size()), HVDStatusOK);
    char buffer[2048];
    std::memset(buffer, 0, sizeof buffer);
    // 3000 stored bytes do not fit in the 2047 offered. The call has to report this and leave the
    // buffer alone, not hand back the first part.
    EXPECT_EQ(suite->readPreference(connection, "HVDWatchFolder", buffer, 2047), HVDStatusTooSmall);
    EXPECT_EQ(buffer[0], 0);
    std::string shorter = "/Users/editor/Watch";
    ASSERT_EQ(suite->writePreference(connection, "HVDWatchFolder", shorter.data(), shorter.size()), HVDStatusOK);
    // The value was stored without a terminator. The zeroed buffer ends the 19 characters, and
    // offering 2047 of 2048 bytes keeps a last zero for even the longest value.
    EXPECT_EQ(suite->readPreference(connection, "HVDWatchFolder", buffer, 2047), HVDStatusOK);
    EXPECT_EQ(std::string(buffer), shorter);
    suite->disconnect(connection);

    // The values sit in a property list of the user's configuration folder, where another reader
    // finds them.
    fxx::platform::PreferenceStore reader(PrivateFolders::dir->path() + "/fxx/preferences");
    auto stored = reader.copyAppValue("HVDLogLevel", "SLXFxPlug_x64");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->isData());
    EXPECT_EQ(stored->dataValue().size(), 4u);
    std::int32_t fromFile = 0;
    // Copied instead of cast, as the stored bytes promise no alignment for an int32.
    std::memcpy(&fromFile, stored->dataValue().data(), 4);
    EXPECT_EQ(fromFile, 3);
}

}  // namespace

}  // namespace fxx::CoreLibrary_test
