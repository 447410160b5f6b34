#include "core/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace fxx::Time_test {

namespace {

// Runs the test body under a fixed time zone, restoring the process's zone afterwards.
class LocalTime : public ::testing::Test {
protected:
    void use(char const* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    void SetUp() override {
        char const* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        if (had_) saved_ = tz;
    }
    void TearDown() override {
        if (had_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string saved_;
};

// 2024-03-05 14:07:09 UTC.
constexpr int64_t kMarch5 = 1709647629;

TEST_F(LocalTime, TextFormInUtc) {
    use("UTC");
    EXPECT_EQ(fxx::Time(kMarch5).toString().str(), "2024-03-05 14:07:09");
    EXPECT_EQ(fxx::Time::fromString(fxx::String("2024-03-05 14:07:09")).seconds(), kMarch5);
    // Every selector gives the same form; the time 0 gives no text whatever the selector.
    EXPECT_EQ(fxx::Time(kMarch5).toString(fxx::Time::StringFormat(3)).str(), "2024-03-05 14:07:09");
    EXPECT_TRUE(fxx::Time().toString().empty());
    EXPECT_TRUE(fxx::Time().toString(fxx::Time::StringFormat(1)).empty());
}

TEST_F(LocalTime, UnreadableTextGivesTimeZero) {
    use("UTC");
    for (char const* t : {"", "2024-03-05", "yesterday", "2024-03-05 14:07"})
        EXPECT_EQ(fxx::Time::fromString(fxx::String(t)).seconds(), 0) << t;
}

// The daylight-saving flag comes from today, not from the date read: a wall time is read with
// today's offset. Central European time: +1 h in winter, +2 h in summer.
TEST_F(LocalTime, ParsedTimesTakeTodaysDaylightSavingFlag) {
    use("CET-1CEST,M3.5.0,M10.5.0/3");
    std::time_t const now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    int64_t const offset = today.tm_isdst > 0 ? 7200 : 3600;

    struct Case {
        char const* text;
        int64_t utcOfFields;  // the fields read as UTC
    };
    Case const cases[] = {{"2024-03-05 14:07:09", kMarch5}, {"2024-07-01 12:00:00", 1719835200}};
    for (auto const& c : cases)
        EXPECT_EQ(fxx::Time::fromString(fxx::String(c.text)).seconds(), c.utcOfFields - offset) << c.text;

    // A date in the same season as today formats back to the same text.
    fxx::Time const t = fxx::Time::fromString(fxx::String(today.tm_isdst > 0 ? cases[1].text : cases[0].text));
    EXPECT_EQ(t.toString().str(), today.tm_isdst > 0 ? cases[1].text : cases[0].text);
}

TEST(Time, Differences) {
    fxx::Time const t(kMarch5);
    struct Case {
        int64_t delta;
        int64_t days;
        int64_t seconds;
    };
    Case const cases[] = {{0, 0, 0}, {86399, 0, 86399}, {86400, 1, 86400}, {-1, -1, -1}, {10 * 86400 + 5, 10, 864005}};
    for (auto const& c : cases) {
        fxx::Time const other(kMarch5 + c.delta);
        EXPECT_EQ(t.daysTo(other), c.days) << c.delta;
        EXPECT_EQ(t.secondsTo(other), c.seconds) << c.delta;
    }
    EXPECT_EQ((t + fxx::Time(10)).seconds(), kMarch5 + 10);
    EXPECT_EQ((t - fxx::Time(10)).seconds(), kMarch5 - 10);
    EXPECT_EQ(fxx::Time::secondsPerDay(), 86400);
}

TEST(Time, CurrentIsTheWallClock) {
    int64_t const before = std::time(nullptr);
    int64_t const now = fxx::Time::current().seconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, std::time(nullptr));
}

}  // namespace

}  // namespace fxx::Time_test
