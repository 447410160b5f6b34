#pragma once
// A wall-clock time in whole seconds since 1970-01-01 00:00:00 UTC; 0 stands for no time at all.
#include "core/String.h"

#include <cstdint>

namespace fxx {

class Time {
public:
    // Every selector gives the one form "%Y-%m-%d %H:%M:%S" in local time.
    enum StringFormat : std::int32_t { kStringFormat_Default = 0 };

    Time() = default;
    explicit Time(std::int64_t seconds) : seconds_(seconds) {}

    static Time current();
    static constexpr std::int64_t secondsPerDay() { return 86400; }

    std::int64_t seconds() const { return seconds_; }

    // Local time as "2024-03-05 14:07:09"; the string without text for the time 0.
    String toString(StringFormat format = kStringFormat_Default) const;
    // Reads "%04d-%02d-%02d %02d:%02d:%02d" as local time, taking the daylight-saving flag of the
    // current date; the time 0 when six numbers cannot be read.
    static Time fromString(String const& text);

    // Whole days (seconds) from this time to the other; -1 when the other is earlier.
    std::int64_t daysTo(Time const& other) const;
    std::int64_t secondsTo(Time const& other) const;

    Time operator+(Time const& other) const { return Time(seconds_ + other.seconds_); }
    Time operator-(Time const& other) const { return Time(seconds_ - other.seconds_); }
    bool operator==(Time const& other) const = default;

    static void test();

private:
    std::int64_t seconds_ = 0;
};

}  // namespace fxx
