#pragma once
// Timing helpers. Timer reads the processor-time clock (time used by all threads of the process,
// not wall time); BlockTimer measures wall time and logs how long a block took.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace fxx {

class Timer {
public:
    // Ticks of the processor clock per second.
    static constexpr std::int64_t kTicksPerSecond = 1000000;

    Timer() : start_(current()) {}
    void reset() { start_ = current(); }

    // The clock's present reading, not relative to start(); elapsed ticks are current() - start().
    static std::int64_t current();
    std::int64_t start() const { return start_; }

private:
    std::int64_t start_;
};

// Writes "BlockTimer: <name>, <elapsed> ms" and a line feed to the process log when asked and
// when it goes out of scope; nothing while no process log exists.
class BlockTimer {
public:
    explicit BlockTimer(std::string name) : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
    ~BlockTimer() { logDeltaTime(); }
    BlockTimer(BlockTimer const&) = delete;
    BlockTimer& operator=(BlockTimer const&) = delete;

    void logDeltaTime() const;

private:
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace fxx
