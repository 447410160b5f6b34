// The link to the core plug-in library, against the package's own library loaded by path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/Log.h"
#include "host/Platform.h"
#include "host/ProductInfo.h"
#include "host/tests/HostTestEnvironment.h"
#include "tests/support/TempDir.h"

namespace fxx::CoreLink_test {

namespace {

// The connect record repeats these four fields in this order, separated by tabs, so a change here
// also needs a change in the line the first test expects.
HVDSolsticeHostInfo const kHost = {"FxPlug", "com.apple.FinalCut", "Final Cut Pro", "10.8"};

Platform makePlatform() { return Platform(&productInfo(), "fxservice", nullptr, Platform::kFlag_ToolBundle, "Cadenzo"); }

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(CoreLink, ConnectsAndKeepsThePackagePreferences) {
    Platform p = makePlatform();
    // Before the library is connected every read answers its default and writes do nothing.
    EXPECT_EQ(p.watchFolder().length(), 0);
    EXPECT_TRUE(p.gpuIsEnabled());
    EXPECT_FALSE(p.setWatchFolder(fxx::String("/media/watch")));

    ASSERT_TRUE(p.connect(kHost));
    EXPECT_TRUE(p.isConnected());
    ASSERT_NE(p.suite(), nullptr);
    // This is a copy taken at this moment, so it is fetched again after each group of calls whose
    // traces are checked.
    std::string record = hosttest::corelibRecord();
    EXPECT_TRUE(contains(record, "connect\tFxPlug\tcom.apple.FinalCut\tFinal Cut Pro\t10.8\tSLXPlus\t18.5.2.515 - 198\t"))
        << record;
    EXPECT_TRUE(contains(record, "\t20250514\n")) << record;

    // Nothing stored yet: the defaults.
    EXPECT_EQ(p.watchFolder().length(), 0);
    EXPECT_TRUE(p.gpuIsEnabled());
    EXPECT_TRUE(p.safeLevelsDefault());
    // The override defaults to 1 while the log level defaults to 0; the run without the library
    // expects the same two values.
    EXPECT_EQ(p.safeLevelsOverride(), 1);
    EXPECT_EQ(p.logLevel(), 0);
    EXPECT_FALSE(p.getSLXPrefBool("HVDTestSwitch"));

    // The result tells whether something new was stored: true for the first path, false for the
    // same path again and for the default String.
    EXPECT_TRUE(p.setWatchFolder(fxx::String("/media/watch")));
    EXPECT_EQ(p.watchFolder().str(), "/media/watch");
    EXPECT_FALSE(p.setWatchFolder(fxx::String("/media/watch")));  // unchanged
    EXPECT_FALSE(p.setWatchFolder(fxx::String()));
    // Switched on before off because false is also the default: the true reading is what shows
    // that a value was stored.
    p.setSLXPrefBool("HVDTestSwitch", true);
    EXPECT_TRUE(p.getSLXPrefBool("HVDTestSwitch"));
    p.setSLXPrefBool("HVDTestSwitch", false);
    EXPECT_FALSE(p.getSLXPrefBool("HVDTestSwitch"));
    record = hosttest::corelibRecord();
    // The 12 is the length of "/media/watch" without a terminator.
    EXPECT_TRUE(contains(record, "write\tHVDWatchFolder\t12\n")) << record;
    EXPECT_TRUE(contains(record, "write\tHVDTestSwitch\t4\n")) << record;

    // Per-effect reports go through the effect's handle.
    HVDEffect* effect = p.openEffect("colorCorrect");
    ASSERT_NE(effect, nullptr);
    p.parameterChanged(effect, "hue", true);
    p.usage(effect, "Cadenzo used");
    p.help(effect);
    record = hosttest::corelibRecord();
    EXPECT_TRUE(contains(record, "parameter\tcolorCorrect\thue\t1\n")) << record;
    EXPECT_TRUE(contains(record, "usage\tcolorCorrect\tCadenzo used\n")) << record;
    EXPECT_TRUE(contains(record, "help\tcolorCorrect\t1\n")) << record;
    // The library has no tracker engine.
    EXPECT_EQ(p.quireMain(nullptr), HVDStatusNotAvailable);

    p.disconnect();
    EXPECT_FALSE(p.isConnected());
    EXPECT_TRUE(contains(hosttest::corelibRecord(), "disconnect\n"));
}

TEST(CoreLink, LogLinesReachTheLibraryWholeAndUnformatted) {
    // Locals are destroyed in reverse order: the platform goes before the log, and the log before
    // the directory that holds its file.
    fxx::test::TempDir dir;
    fxx::Log log(dir.file("log.txt").c_str());
    ASSERT_EQ(fxx::Log::instance(), &log);
    // Text recorded before this point is cut off at this offset, so the checks see only what
    // follows.
    std::size_t const start = hosttest::corelibRecord().size();
    Platform p = makePlatform();
    p.ensureLogAdapter();
    // Written before the connection: waits.
    log << "first ";
    EXPECT_FALSE(contains(hosttest::corelibRecord().substr(start), "log\t"));
    ASSERT_TRUE(p.connect(kHost));
    log << "second\nthird";
    std::string record = hosttest::corelibRecord().substr(start);
    // Entries are whole lines: the fragment held back before the connection is joined to "second",
    // while "third" waits for its newline.
    EXPECT_TRUE(contains(record, "log\t5\tfirst second\n")) << record;
    EXPECT_FALSE(contains(record, "third"));
    log << "\n";
    log << "\n";
    // The percent signs have to arrive literally, because log text is data and not a format
    // string. The three pieces streamed here make one entry, "100%d of 7%s".
    log << "100%d of " << 7 << "%s\n";
    record = hosttest::corelibRecord().substr(start);
    EXPECT_TRUE(contains(record, "log\t5\tthird\nlog\t5\t\nlog\t5\t100%d of 7%s\n")) << record;
}

TEST(CoreLink, PendingLogTextIsBounded) {
    fxx::test::TempDir dir;
    fxx::Log log(dir.file("log.txt").c_str());
    ASSERT_EQ(fxx::Log::instance(), &log);
    Platform p = makePlatform();
    p.ensureLogAdapter();
    std::string const line(1000, 'x');
    for (int i = 0; i < 200; ++i) log << (std::to_string(i) + ":" + line + "\n");
    // Taken after the 200 lines but before the connection, so the measured part includes the
    // waiting lines as they are delivered.
    std::size_t const start = hosttest::corelibRecord().size();
    ASSERT_TRUE(p.connect(kHost));
    log << "last\n";
    std::string record = hosttest::corelibRecord().substr(start);
    // The oldest lines made room for the newest; what arrives stays within the bound.
    EXPECT_FALSE(contains(record, "\t0:x"));
    EXPECT_TRUE(contains(record, "\t199:x"));
    EXPECT_TRUE(contains(record, "log\t5\tlast\n"));
    // The extra 2000 leaves room for the connect entry, the last line and the "log\t5\t" that
    // precedes each line in the record.
    EXPECT_LE(record.size(), Platform::LogCoreAdapter::kMaxPending + 2000);
}

TEST(CoreLinkDeathTest, WithoutTheLibraryTheServiceRunsOn) {
    // This style runs the test binary afresh for the child instead of only forking, so no state
    // from earlier tests in this process is carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty root is gone before the child exits (std::exit destroys no local).
    auto const runsOn = [] {
        fxx::test::TempDir empty;
        // Runs in the child only, so the parent keeps its own root for the other tests.
        setenv("FXX_SYSTEM_ROOT", empty.path().c_str(), 1);
        Platform p = makePlatform();
        bool const connected = p.connect(kHost);
        // A failed expectation inside the child would not be reported by the parent, so the
        // answers are folded into one bool that becomes the exit code.
        bool const defaults = p.watchFolder().length() == 0 && p.gpuIsEnabled() && p.safeLevelsOverride() == 1 &&
                              p.logLevel() == 0 && p.openEffect("xray") == nullptr && p.quireMain(nullptr) != 0 &&
                              !p.setWatchFolder(fxx::String("/w"));
        // Has to return quietly: a crash here would end the child by a signal and fail the exit
        // check.
        p.logCore(5, "%s", "dropped");
        return !connected && defaults;
    };
    EXPECT_EXIT(std::exit(runsOn() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace fxx::CoreLink_test
