/*
 * Checks that the log stores a message verbatim, percent signs included, and drops the oldest
 * lines beyond 1000.
 */
#include "platform/foundation/SystemLog.h"

#include <gtest/gtest.h>

namespace fxx::SystemLog_test {

using fxx::platform::SystemLog;

TEST(SystemLog, KeepsLinesAsDataAndOnlyTheLastThousand) {
    SystemLog::setEcho(false);
    SystemLog::clear();
    SystemLog::write("renderDestinationImage: 100%d %s %n");
    EXPECT_EQ(SystemLog::lines(), (std::vector<std::string>{"renderDestinationImage: 100%d %s %n"}));
    for (int i = 0; i < 1500; ++i) SystemLog::write("line " + std::to_string(i));
    auto lines = SystemLog::lines();
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "line 500");
    EXPECT_EQ(lines.back(), "line 1499");
    SystemLog::clear();
    SystemLog::setEcho(true);
}

}  // namespace fxx::SystemLog_test
