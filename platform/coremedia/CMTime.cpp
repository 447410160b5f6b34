/*
 * Does rational time arithmetic in 128-bit integers and brings the result back to a 64-bit value
 * and a 32-bit timescale at the end. Addition and subtraction share combine, which settles
 * invalid, indefinite and infinite operands and differing epochs before it touches a timescale.
 * Its result, like that of multiplication and absolute value, passes through fromRational, which
 * picks a form that fits and sets the rounded mark. Comparison ranks the kinds of time first and
 * cross-multiplies only two numeric times of one epoch. The range functions build on addition and
 * comparison.
 */
#include "platform/coremedia/CMTime.h"

#include <cmath>
#include <limits>

CMTime const kCMTimeInvalid = {0, 0, 0, 0};
// Indefinite and infinite times carry timescale 0, so code that divides by a timescale has to sort
// them out first.
CMTime const kCMTimeIndefinite = {0, 0, kCMTimeFlags_Valid | kCMTimeFlags_Indefinite, 0};
CMTime const kCMTimePositiveInfinity = {0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0};
CMTime const kCMTimeNegativeInfinity = {0, 0, kCMTimeFlags_Valid | kCMTimeFlags_NegativeInfinity, 0};
// Timescale 1 divides every other timescale, so adding zero leaves the other operand's timescale
// as it is.
CMTime const kCMTimeZero = {0, 1, kCMTimeFlags_Valid, 0};

CMTimeRange const kCMTimeRangeZero = {{0, 1, kCMTimeFlags_Valid, 0}, {0, 1, kCMTimeFlags_Valid, 0}};
CMTimeRange const kCMTimeRangeInvalid = {{0, 0, 0, 0}, {0, 0, 0, 0}};

namespace {

using Wide = __int128;

constexpr Wide kMaxValue = std::numeric_limits<CMTimeValue>::max();
constexpr Wide kMinValue = std::numeric_limits<CMTimeValue>::min();

Wide absWide(Wide v) { return v < 0 ? -v : v; }

// Euclid's algorithm on absolute values. With one argument 0 the result is the other one's
// magnitude, so a time of value 0 reduces to 0/1.
Wide gcdWide(Wide a, Wide b) {
    a = absWide(a);
    b = absWide(b);
    while (b != 0) {
        Wide r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Divides before multiplying to keep the intermediate small: 600 and 30000 give 600 / 600 * 30000
// = 30000. Both arguments must be positive.
Wide lcmWide(Wide a, Wide b) { return a / gcdWide(a, b) * b; }

// n / d rounded by the method, d > 0.
Wide divideRounded(Wide n, Wide d, CMTimeRoundingMethod method) {
    Wide q = n / d, r = n % d;  // q truncated toward zero
    if (r == 0) return q;
    // The sign comes from n because q loses it when it truncates to 0: -1/2 has q = 0 and r = -1,
    // and half away from zero must still give -1.
    bool negative = n < 0;
    switch (method) {
    case kCMTimeRoundingMethod_RoundTowardZero: return q;
    case kCMTimeRoundingMethod_RoundAwayFromZero: return negative ? q - 1 : q + 1;
    case kCMTimeRoundingMethod_RoundTowardPositiveInfinity: return negative ? q : q + 1;
    case kCMTimeRoundingMethod_RoundTowardNegativeInfinity: return negative ? q - 1 : q;
    case kCMTimeRoundingMethod_RoundHalfAwayFromZero:
    default:
        // Compares twice the remainder with d, so a tie is found without a fraction: for 1/2, 2 *
        // 1 >= 2 rounds up to 1.
        if (2 * absWide(r) >= d) return negative ? q - 1 : q + 1;
        return q;
    }
}

// The time n / d seconds (d > 0): exact when it fits, else rounded onto the largest timescale
// that holds it.
CMTime fromRational(Wide n, Wide d, CMTimeEpoch epoch, bool rounded) {
    // The mark is sticky: a result computed from a rounded operand stays marked even when this
    // step is exact.
    CMTimeFlags flags = kCMTimeFlags_Valid | (rounded ? CMTimeFlags(kCMTimeFlags_HasBeenRounded) : 0u);
    // A fraction that already fits is returned unreduced, so 1/4 + 1/4 is 2/4 and repeated sums
    // keep their timescale.
    if (d <= kCMTimeMaxTimescale && n >= kMinValue && n <= kMaxValue)
        return CMTime{CMTimeValue(n), CMTimeScale(d), flags, epoch};
    // Lower the fraction first: an exact result may still fit.
    Wide g = gcdWide(n, d);
    if (g > 1) {
        n /= g;
        d /= g;
        if (d <= kCMTimeMaxTimescale && n >= kMinValue && n <= kMaxValue)
            return CMTime{CMTimeValue(n), CMTimeScale(d), flags, epoch};
    }
    // From here precision is lost. The search starts at the largest usable timescale and halves it
    // until the value fits 64 bits. With timescales below 2^31, combine yields |n| of at most
    // about 2^95, so n * scale stays below 2^127.
    Wide scale = d < kCMTimeMaxTimescale ? d : Wide(kCMTimeMaxTimescale);
    for (; scale >= 1; scale /= 2) {
        Wide value = divideRounded(n * scale, d, kCMTimeRoundingMethod_RoundHalfAwayFromZero);
        if (value >= kMinValue && value <= kMaxValue)
            return CMTime{CMTimeValue(value), CMTimeScale(scale), flags | kCMTimeFlags_HasBeenRounded, epoch};
    }
    // Reached when even whole seconds exceed 64 bits; the epoch is dropped with the value.
    return n < 0 ? kCMTimeNegativeInfinity : kCMTimePositiveInfinity;
}

// Order of the kinds of time for comparison.
int rank(CMTime t) {
    if (!CMTIME_IS_VALID(t)) return 4;
    if (t.flags & kCMTimeFlags_Indefinite) return 3;
    if (t.flags & kCMTimeFlags_PositiveInfinity) return 2;
    if (t.flags & kCMTimeFlags_NegativeInfinity) return 0;
    return 1;
}

bool rounded(CMTime t) { return (t.flags & kCMTimeFlags_HasBeenRounded) != 0; }

// lhs + sign × rhs.
CMTime combine(CMTime lhs, CMTime rhs, int sign) {
    if (!CMTIME_IS_VALID(lhs) || !CMTIME_IS_VALID(rhs)) return kCMTimeInvalid;
    if (CMTIME_IS_INDEFINITE(lhs) || CMTIME_IS_INDEFINITE(rhs)) return kCMTimeIndefinite;
    int lhsInf = CMTIME_IS_POSITIVE_INFINITY(lhs) ? 1 : CMTIME_IS_NEGATIVE_INFINITY(lhs) ? -1 : 0;
    // The sign is applied to the infinity too, so subtracting negative infinity counts as adding
    // positive infinity, and infinity minus itself becomes two opposite infinities, which are
    // indefinite.
    int rhsInf = (CMTIME_IS_POSITIVE_INFINITY(rhs) ? 1 : CMTIME_IS_NEGATIVE_INFINITY(rhs) ? -1 : 0) * sign;
    if (lhsInf != 0 || rhsInf != 0) {
        if (lhsInf != 0 && rhsInf != 0 && lhsInf != rhsInf) return kCMTimeIndefinite;
        return (lhsInf != 0 ? lhsInf : rhsInf) > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    }
    // Checked after the infinities, so an infinite operand gives an infinite result whatever the
    // epochs are.
    if (lhs.epoch != rhs.epoch) return kCMTimeInvalid;
    Wide n, d;
    if (lhs.timescale == rhs.timescale) {
        d = lhs.timescale;
        n = Wide(lhs.value) + sign * Wide(rhs.value);
    } else {
        d = lcmWide(lhs.timescale, rhs.timescale);
        n = Wide(lhs.value) * (d / lhs.timescale) + sign * Wide(rhs.value) * (d / rhs.timescale);
    }
    return fromRational(n, d, lhs.epoch, rounded(lhs) || rounded(rhs));
}

}  // namespace

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale) { return CMTimeMakeWithEpoch(value, timescale, 0); }

CMTime CMTimeMakeWithEpoch(CMTimeValue value, CMTimeScale timescale, CMTimeEpoch epoch) {
    if (timescale <= 0) return kCMTimeInvalid;
    return CMTime{value, timescale, kCMTimeFlags_Valid, epoch};
}

CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) return kCMTimeInvalid;
    if (std::isinf(seconds)) return seconds > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    for (CMTimeScale scale = preferredTimescale; scale >= 1; scale /= 2) {
        // The product in double precision, as the seconds themselves are: 0.1 s on 30000 is 3000
        // ticks, not a rounded value.
        double exact = seconds * scale;
        double value = std::round(exact);  // half away from zero
        // Converting a double outside the 64-bit range to an integer is undefined, so the test
        // comes before the cast. -2^63 itself is representable, hence the strict comparison on
        // that side.
        if (value >= 0x1p63 || value < -0x1p63) continue;
        CMTimeFlags flags = kCMTimeFlags_Valid;
        // A halved timescale sets the mark even if the value came out whole.
        if (value != exact || scale != preferredTimescale) flags |= kCMTimeFlags_HasBeenRounded;
        return CMTime{CMTimeValue(value), scale, flags, 0};
    }
    return seconds > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
}

double CMTimeGetSeconds(CMTime time) {
    if (!CMTIME_IS_VALID(time) || CMTIME_IS_INDEFINITE(time)) return std::numeric_limits<double>::quiet_NaN();
    if (CMTIME_IS_POSITIVE_INFINITY(time)) return std::numeric_limits<double>::infinity();
    if (CMTIME_IS_NEGATIVE_INFINITY(time)) return -std::numeric_limits<double>::infinity();
    return double(static_cast<long double>(time.value) / static_cast<long double>(time.timescale));
}

CMTime CMTimeAdd(CMTime lhs, CMTime rhs) { return combine(lhs, rhs, 1); }

CMTime CMTimeSubtract(CMTime lhs, CMTime rhs) { return combine(lhs, rhs, -1); }

CMTime CMTimeMultiply(CMTime time, std::int32_t multiplier) {
    if (!CMTIME_IS_VALID(time) || CMTIME_IS_INDEFINITE(time)) return time;
    if (!CMTIME_IS_NUMERIC(time)) {
        if (multiplier == 0) return kCMTimeIndefinite;
        // The result is positive when both signs agree: negative infinity times -2 compares false
        // with false and gives positive infinity.
        bool positive = CMTIME_IS_POSITIVE_INFINITY(time) == (multiplier > 0);
        return positive ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    }
    return fromRational(Wide(time.value) * multiplier, time.timescale, time.epoch, rounded(time));
}

CMTime CMTimeConvertScale(CMTime time, CMTimeScale newTimescale, CMTimeRoundingMethod method) {
    // Runs before the timescale check, so an infinite time comes back unchanged even for a
    // timescale of 0.
    if (!CMTIME_IS_NUMERIC(time)) return time;
    if (newTimescale <= 0) return kCMTimeInvalid;
    if (newTimescale == time.timescale) return time;
    Wide n = Wide(time.value) * newTimescale;
    Wide value = divideRounded(n, time.timescale, method);
    // Overflow gives the invalid time here; the timescale was asked for, so no coarser one is
    // tried.
    if (value < kMinValue || value > kMaxValue) return kCMTimeInvalid;
    CMTimeFlags flags = time.flags;
    // Multiplying back reveals a lost remainder: 1001/30000 on 600 has n = 600600 and value 20,
    // and 20 * 30000 = 600000 differs, so the result is marked.
    if (value * time.timescale != n) flags |= kCMTimeFlags_HasBeenRounded;
    return CMTime{CMTimeValue(value), newTimescale, flags, time.epoch};
}

std::int32_t CMTimeCompare(CMTime lhs, CMTime rhs) {
    int a = rank(lhs), b = rank(rhs);
    if (a != b) return a < b ? -1 : 1;
    // Two times of the same non-numeric kind are equal; their epochs are not looked at.
    if (a != 1) return 0;
    if (lhs.epoch != rhs.epoch) return lhs.epoch < rhs.epoch ? -1 : 1;
    // Cross-multiplying avoids division and keeps the order because numeric timescales are
    // positive. The products stay below 2^95.
    Wide x = Wide(lhs.value) * rhs.timescale, y = Wide(rhs.value) * lhs.timescale;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A tie returns lhs, here and in CMTimeMaximum, which matters when equal times differ in timescale
// or flags. Invalid times rank highest, so the minimum passes over one and the maximum returns it.
CMTime CMTimeMinimum(CMTime lhs, CMTime rhs) { return CMTimeCompare(lhs, rhs) <= 0 ? lhs : rhs; }

CMTime CMTimeMaximum(CMTime lhs, CMTime rhs) { return CMTimeCompare(lhs, rhs) >= 0 ? lhs : rhs; }

CMTime CMTimeAbsoluteValue(CMTime time) {
    if (CMTIME_IS_NEGATIVE_INFINITY(time)) return kCMTimePositiveInfinity;
    if (!CMTIME_IS_NUMERIC(time) || time.value >= 0) return time;
    // Negated in 128 bits because -2^63 has no 64-bit opposite: -2^63/600 becomes 2^63/600, which
    // reduces exactly to 2^60/75.
    return fromRational(-Wide(time.value), time.timescale, time.epoch, rounded(time));
}

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration) { return CMTimeRange{start, duration}; }

CMTime CMTimeRangeGetEnd(CMTimeRange range) { return CMTimeAdd(range.start, range.duration); }

bool CMTIMERANGE_IS_VALID(CMTimeRange range) {
    // The start may be infinite or indefinite, but the duration must be numeric. A duration of 0
    // is valid, though such a range contains no time.
    return CMTIME_IS_VALID(range.start) && CMTIME_IS_NUMERIC(range.duration) && range.duration.epoch == 0 &&
           range.duration.value >= 0;
}

bool CMTimeRangeContainsTime(CMTimeRange range, CMTime time) {
    if (!CMTIMERANGE_IS_VALID(range) || !CMTIME_IS_VALID(time)) return false;
    return CMTimeCompare(time, range.start) >= 0 && CMTimeCompare(time, CMTimeRangeGetEnd(range)) < 0;
}
