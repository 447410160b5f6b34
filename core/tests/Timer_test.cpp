#include "core/Timer.h"

#include "core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sstream>
#include <vector>
#include <string>
#include <thread>

namespace fxx::Timer_test {

namespace {

int64_t processMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The timer counts processor time in microseconds: busy work shows, sleeping does not.
TEST(Timer, CountsProcessorTimeNotWallTime) {
    fxx::Timer timer;
    int64_t const begin = processMicroseconds();
    volatile double sink = 0;
    while (processMicroseconds() - begin < 50000) sink = sink + 1.0;
    int64_t const busy = timer.current() - timer.start();
    EXPECT_GT(busy, 30000);
    EXPECT_LT(busy, 200000);

    timer.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(timer.current() - timer.start(), 50000);
    EXPECT_EQ(fxx::Timer::kTicksPerSecond, 1000000);
}

struct Recorder : fxx::LogHandler {
    using fxx::LogHandler::operator<<;
    fxx::LogHandler& operator<<(char const* text) override {
        written += text;
        return *this;
    }
    std::string written;
};

// "BlockTimer: <name>, <whole milliseconds> ms", once when asked and once more when destroyed.
TEST(BlockTimer, LogsElapsedWallTime) {
    ASSERT_FALSE(fxx::Log::enabled());
    Recorder recorder;
    {
        fxx::Log log(&recorder);
        {
            fxx::BlockTimer timer("render pass");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            timer.logDeltaTime();
        }
    }
    // Each line: the fixed text, the whole milliseconds, " ms".
    std::vector<long> ms;
    std::istringstream lines(recorder.written);
    std::string const head = "BlockTimer: render pass, ";
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        ASSERT_GT(line.size(), head.size() + 3) << line;
        ASSERT_EQ(line.substr(line.size() - 3), " ms") << line;
        std::string const number = line.substr(head.size(), line.size() - 3 - head.size());
        ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line;
        ms.push_back(std::stol(number));
    }
    ASSERT_EQ(ms.size(), 2u) << recorder.written;
    ASSERT_EQ(recorder.written.back(), '\n');
    EXPECT_GE(ms[0], 30);
    EXPECT_LT(ms[0], 1000);
    EXPECT_GE(ms[1], ms[0]);

    // Without a process log nothing is written anywhere (and nothing fails).
    fxx::BlockTimer quiet("quiet");
    quiet.logDeltaTime();
    EXPECT_EQ(std::count(recorder.written.begin(), recorder.written.end(), '\n'), 2);
}

}  // namespace

}  // namespace fxx::Timer_test
