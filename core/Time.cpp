#include "core/Time.h"

#include <cstdio>
#include <ctime>

namespace fxx {

Time Time::current() { return Time(static_cast<std::int64_t>(std::time(nullptr))); }

String Time::toString(StringFormat) const {
    if (seconds_ == 0) return String();
    std::time_t const t = static_cast<std::time_t>(seconds_);
    std::tm local{};
    if (!localtime_r(&t, &local)) return String();
    char text[64];
    size_t const n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return String::copy(text, static_cast<std::int32_t>(n));
}

Time Time::fromString(String const& text) {
    if (text.empty()) return Time();
    std::tm tm{};
    if (std::sscanf(text.c_str(), "%04d-%02d-%02d %02d:%02d:%02d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return Time();
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The daylight-saving flag of today, not of the date read: a stored time from the other
    // season comes back shifted by the difference.
    std::time_t const now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    tm.tm_isdst = today.tm_isdst;
    return Time(static_cast<std::int64_t>(std::mktime(&tm)));
}

std::int64_t Time::daysTo(Time const& other) const {
    if (other.seconds_ < seconds_) return -1;
    return (other.seconds_ - seconds_) / secondsPerDay();
}

std::int64_t Time::secondsTo(Time const& other) const {
    if (other.seconds_ < seconds_) return -1;
    return other.seconds_ - seconds_;
}

void Time::test() {
    String const text = current().toString();
    fromString(text).toString();
}

}  // namespace fxx
