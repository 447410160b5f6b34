#include "core/Timer.h"

#include "core/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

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
    std::smatch m;
    ASSERT_TRUE(std::regex_match(recorder.written, m,
                                 std::regex("BlockTimer: render pass, (\\d+) ms\n"
                                            "BlockTimer: render pass, (\\d+) ms\n")))
        << recorder.written;
    EXPECT_GE(std::stoi(m[1]), 30);
    EXPECT_LT(std::stoi(m[1]), 1000);
    EXPECT_GE(std::stoi(m[2]), std::stoi(m[1]));

    // Without a process log nothing is written anywhere (and nothing fails).
    fxx::BlockTimer quiet("quiet");
    quiet.logDeltaTime();
    EXPECT_EQ(recorder.written.size(), m[0].length());
}

}  // namespace
