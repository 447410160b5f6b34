#pragma once
// Rational media time: the stand-in for the CoreMedia time values and ranges that the host passes
// for render times, frame durations and effect ranges.
//
// A CMTime is value / timescale seconds with flags. Arithmetic is exact: two times with different
// timescales are added on the least common multiple of their timescales, so a frame of 24000/1001
// or 30000/1001 added a million times lands exactly on the frame, with no drift. Only when an
// exact result does not fit (a value beyond 64 bits, a timescale above kCMTimeMaxTimescale) is it
// rounded, and then kCMTimeFlags_HasBeenRounded is set.
//
// Invalid times (flags without kCMTimeFlags_Valid, such as an all-zero CMTime) propagate: any
// arithmetic with one gives the invalid time, and CMTimeGetSeconds gives NaN.
#include <cstdint>

using CMTimeValue = std::int64_t;
using CMTimeScale = std::int32_t;
using CMTimeEpoch = std::int64_t;
using CMTimeFlags = std::uint32_t;

enum : CMTimeFlags {
    kCMTimeFlags_Valid = 1u << 0,
    kCMTimeFlags_HasBeenRounded = 1u << 1,
    kCMTimeFlags_PositiveInfinity = 1u << 2,
    kCMTimeFlags_NegativeInfinity = 1u << 3,
    kCMTimeFlags_Indefinite = 1u << 4,
    kCMTimeFlags_ImpliedValueFlagsMask =
        kCMTimeFlags_PositiveInfinity | kCMTimeFlags_NegativeInfinity | kCMTimeFlags_Indefinite,
};

constexpr CMTimeScale kCMTimeMaxTimescale = 0x7fffffff;

// A default CMTime is all zero: the invalid time.
struct CMTime {
    CMTimeValue value = 0;
    CMTimeScale timescale = 0;
    CMTimeFlags flags = 0;
    CMTimeEpoch epoch = 0;
};

enum CMTimeRoundingMethod : std::uint32_t {
    kCMTimeRoundingMethod_RoundHalfAwayFromZero = 1,
    kCMTimeRoundingMethod_RoundTowardZero = 2,
    kCMTimeRoundingMethod_RoundAwayFromZero = 3,
    kCMTimeRoundingMethod_RoundTowardPositiveInfinity = 5,
    kCMTimeRoundingMethod_RoundTowardNegativeInfinity = 6,
    kCMTimeRoundingMethod_Default = kCMTimeRoundingMethod_RoundHalfAwayFromZero,
};

extern CMTime const kCMTimeInvalid;
extern CMTime const kCMTimeIndefinite;
extern CMTime const kCMTimePositiveInfinity;
extern CMTime const kCMTimeNegativeInfinity;
extern CMTime const kCMTimeZero;

inline bool CMTIME_IS_VALID(CMTime t) { return (t.flags & kCMTimeFlags_Valid) != 0; }
inline bool CMTIME_IS_INVALID(CMTime t) { return !CMTIME_IS_VALID(t); }
inline bool CMTIME_IS_POSITIVE_INFINITY(CMTime t) {
    return CMTIME_IS_VALID(t) && (t.flags & kCMTimeFlags_PositiveInfinity) != 0;
}
inline bool CMTIME_IS_NEGATIVE_INFINITY(CMTime t) {
    return CMTIME_IS_VALID(t) && (t.flags & kCMTimeFlags_NegativeInfinity) != 0;
}
inline bool CMTIME_IS_INDEFINITE(CMTime t) { return CMTIME_IS_VALID(t) && (t.flags & kCMTimeFlags_Indefinite) != 0; }
// Valid and neither infinite nor indefinite (a time with a value).
inline bool CMTIME_IS_NUMERIC(CMTime t) {
    return CMTIME_IS_VALID(t) && (t.flags & kCMTimeFlags_ImpliedValueFlagsMask) == 0;
}
inline bool CMTIME_HAS_BEEN_ROUNDED(CMTime t) {
    return CMTIME_IS_NUMERIC(t) && (t.flags & kCMTimeFlags_HasBeenRounded) != 0;
}

// A valid time of value / timescale seconds; a timescale of 0 or less gives the invalid time.
CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);
CMTime CMTimeMakeWithEpoch(CMTimeValue value, CMTimeScale timescale, CMTimeEpoch epoch);
// The time nearest to the seconds on the preferred timescale (half away from zero); NaN gives the
// invalid time, infinities the infinite times. When the value would not fit, the timescale is
// halved until it does and the result is marked rounded.
CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale);
// Seconds as a double: NaN for invalid and indefinite times, ±infinity for the infinite ones.
double CMTimeGetSeconds(CMTime time);

CMTime CMTimeAdd(CMTime lhs, CMTime rhs);
CMTime CMTimeSubtract(CMTime lhs, CMTime rhs);
CMTime CMTimeMultiply(CMTime time, std::int32_t multiplier);
// time × multiplier / divisor, exact when it fits; a divisor of 0 gives the invalid time.
CMTime CMTimeMultiplyByRatio(CMTime time, std::int32_t multiplier, std::int32_t divisor);
// The same time on another timescale, rounded as asked.
CMTime CMTimeConvertScale(CMTime time, CMTimeScale newTimescale, CMTimeRoundingMethod method);

// -1, 0 or 1. Numeric times compare by epoch, then exactly by value; negative infinity is below
// every other time, positive infinity above every numeric time, indefinite above positive
// infinity, and invalid times above everything (and equal to each other).
std::int32_t CMTimeCompare(CMTime lhs, CMTime rhs);
CMTime CMTimeMinimum(CMTime lhs, CMTime rhs);
CMTime CMTimeMaximum(CMTime lhs, CMTime rhs);
CMTime CMTimeAbsoluteValue(CMTime time);

struct CMTimeRange {
    CMTime start;
    CMTime duration;
};

extern CMTimeRange const kCMTimeRangeZero;
extern CMTimeRange const kCMTimeRangeInvalid;

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration);
// start + duration.
CMTime CMTimeRangeGetEnd(CMTimeRange range);
// Valid when both times are valid and the duration is numeric and not negative.
bool CMTIMERANGE_IS_VALID(CMTimeRange range);
// start <= time < end.
bool CMTimeRangeContainsTime(CMTimeRange range, CMTime time);
