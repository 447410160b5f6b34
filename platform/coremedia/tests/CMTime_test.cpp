/*
 * Checks the time arithmetic against results worked out by hand or computed in one step. Most
 * tests walk a table of cases, and the field-by-field helper is used where the exact
 * representation matters, not just the point in time. Together they cover long exact sums, mixed
 * timescales, rounding and its mark, the invalid, infinite and indefinite kinds, ordering,
 * conversion to and from seconds, and range limits. The tests share no state and can run in any
 * order.
 */
#include "platform/coremedia/CMTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fxx::CMTime_test {

namespace {

// Stricter than CMTimeCompare, which calls 2/6 and 1/3 equal and ignores the rounded mark. Use it
// when timescale, flags and epoch are part of the expected result.
bool same(CMTime a, CMTime b) {
    return a.value == b.value && a.timescale == b.timescale && a.flags == b.flags && a.epoch == b.epoch;
}

}  // namespace

TEST(CMTime, FrameSumsAtNtscRatesStayExact) {
    // Frame durations of 23.976, 29.97 and 59.94 fps added one by one over long clips must land
    // exactly on n × duration; the oracle is the product taken in one step.
    struct Case {
        CMTimeValue frameValue;
        CMTimeScale timescale;
        // In the ten-hour row integer division comes first: 108000000 / 1001 truncates to 107892
        // whole frames an hour, so ten hours are 1078920 frames.
        int frames;
    } const cases[] = {
        {1001, 24000, 1'000'000},
        {1001, 30000, 30000 * 3600 / 1001 * 10},  // ten hours of 29.97
        {1001, 60000, 500'000},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.timescale);
        CMTime const frame = CMTimeMake(c.frameValue, c.timescale);
        // Zero has timescale 1, so the first addition goes through the common multiple of 1 and
        // the frame's timescale; the later ones find equal timescales and only add the values.
        CMTime t = kCMTimeZero;
        for (int i = 0; i < c.frames; ++i) t = CMTimeAdd(t, frame);
        EXPECT_EQ(CMTimeCompare(t, CMTimeMake(c.frameValue * c.frames, c.timescale)), 0);
        // CMTimeCompare would also accept a reduced fraction. Checking value and timescale
        // separately pins down that the sum stays on the frame's own timescale.
        EXPECT_EQ(t.value, c.frameValue * c.frames);
        EXPECT_EQ(t.timescale, c.timescale);
        EXPECT_FALSE(CMTIME_HAS_BEEN_ROUNDED(t));
        // One multiplication must give the same fields as the whole loop, including flags and
        // epoch.
        EXPECT_TRUE(same(CMTimeMultiply(frame, c.frames), t));
        // Multiplies and divides in long double and narrows once at the end, in step with
        // CMTimeGetSeconds, so the two doubles can be compared for equality.
        long double exact = static_cast<long double>(c.frameValue) * c.frames / c.timescale;
        EXPECT_EQ(CMTimeGetSeconds(t), double(exact));
    }
}

TEST(CMTime, MixedTimescalesAddOnTheirCommonMultiple) {
    // An effect starting at 123/600 s plus 29.97 frames: every frame start is exact on 30000.
    CMTime const start = CMTimeMake(123, 600);
    // 30000 is a multiple of 600, so the first sum moves to 30000 and stays there; 123/600 becomes
    // 6150/30000, the 123 * 50 in the check below.
    CMTime const frame = CMTimeMake(1001, 30000);
    CMTime t = start;
    for (int i = 1; i <= 200'000; ++i) {
        t = CMTimeAdd(t, frame);
        // Checks at four points on the way, so a failure shows roughly how many additions it took.
        if (i % 50'000 == 0) {
            EXPECT_TRUE(same(t, CMTimeMake(123 * 50 + CMTimeValue(i) * 1001, 30000))) << i;
        }
    }
    // 1/3 + 1/7 = 10/21; 5/6 - 1/4 = 7/12 on the common multiple 12.
    EXPECT_TRUE(same(CMTimeAdd(CMTimeMake(1, 3), CMTimeMake(1, 7)), CMTimeMake(10, 21)));
    EXPECT_TRUE(same(CMTimeSubtract(CMTimeMake(5, 6), CMTimeMake(1, 4)), CMTimeMake(7, 12)));
    // Frame 12 of a 29.97 schedule asked in hundredths, 1200/2997 s after the start, stays that
    // exact time, which lies inside frame 12 (12012/30000 s to 13013/30000 s).
    CMTime asked = CMTimeAdd(CMTimeMake(0, 600), CMTimeMake(1200, 2997));
    // Compared by value, not by fields: the sum lands on the common multiple of 600 and 2997,
    // 599400, as 240000/599400.
    EXPECT_EQ(CMTimeCompare(asked, CMTimeMake(1200, 2997)), 0);
    // The margin is tiny: 1200/2997 is about 0.4004004 s and the frame starts at 0.4004 s, so an
    // asked time rounded down to a coarse timescale could fall into the frame before.
    EXPECT_TRUE(CMTimeRangeContainsTime(CMTimeRangeMake(CMTimeMake(12012, 30000), CMTimeMake(1001, 30000)), asked));
}

TEST(CMTime, ResultsThatDoNotFitAreRoundedAndMarked) {
    // Neighbouring integers share no factor, so the common multiple is near 2^62 and reducing
    // cannot bring it down. The sum is rounded onto 2147483647 ticks a second as 2 ticks.
    CMTime a = CMTimeMake(1, 2147483647);
    CMTime b = CMTimeMake(1, 2147483646);
    CMTime sum = CMTimeAdd(a, b);
    EXPECT_TRUE(CMTIME_HAS_BEEN_ROUNDED(sum));
    EXPECT_LE(sum.timescale, kCMTimeMaxTimescale);
    // The rounding error is 1/2147483647 of 1/2147483646, about 2.2e-19 s, well inside the
    // tolerance.
    EXPECT_NEAR(CMTimeGetSeconds(sum), 1.0 / 2147483647 + 1.0 / 2147483646, 1e-18);
    // An exact result that only needs lowering still comes out exact: (2^62 + 2^62) / 2.
    CMTime half = CMTimeMake(CMTimeValue(1) << 62, 2);
    // The sum 2^63 / 2 is one above the largest 64-bit value, so it does not fit as it stands;
    // divided by 2 it is 2^62 / 1, which does.
    CMTime whole = CMTimeAdd(half, half);
    EXPECT_FALSE(CMTIME_HAS_BEEN_ROUNDED(whole));
    EXPECT_EQ(CMTimeCompare(whole, CMTimeMake(CMTimeValue(1) << 62, 1)), 0);
}

TEST(CMTime, InvalidTimesPropagate) {
    CMTime zeroed{};  // an all-zero CMTime is the invalid time
    EXPECT_TRUE(CMTIME_IS_INVALID(zeroed));
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(zeroed)));
    // The invalid operand is tried on the left here and on the right below, since either side
    // alone must spoil the result.
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeAdd(zeroed, kCMTimeZero)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeSubtract(kCMTimeZero, zeroed)));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMake(1, 0)));
    // A negative timescale is refused, not turned into a negative value.
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMake(1, -600)));
    // Times of different epochs have no common origin here, so adding them is invalid although
    // both operands are valid.
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeAdd(CMTimeMakeWithEpoch(1, 600, 0), CMTimeMakeWithEpoch(1, 600, 1))));
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeConvertScale(CMTimeMake(1, 600), 0, kCMTimeRoundingMethod_Default)));
}

TEST(CMTime, InfiniteAndIndefiniteArithmetic) {
    CMTime one = CMTimeMake(1, 1);
    struct Case {
        CMTime a, b;
        bool subtract;
        // The last row of the table sets the precedence: invalid wins over infinity. Infinity
        // minus itself and the sum of opposite infinities both give indefinite.
        CMTime expected;
    } const cases[] = {
        {kCMTimePositiveInfinity, one, false, kCMTimePositiveInfinity},
        {one, kCMTimeNegativeInfinity, false, kCMTimeNegativeInfinity},
        {one, kCMTimeNegativeInfinity, true, kCMTimePositiveInfinity},
        {kCMTimePositiveInfinity, kCMTimeNegativeInfinity, false, kCMTimeIndefinite},
        {kCMTimePositiveInfinity, kCMTimePositiveInfinity, true, kCMTimeIndefinite},
        {kCMTimeIndefinite, one, false, kCMTimeIndefinite},
        {kCMTimeInvalid, kCMTimePositiveInfinity, false, kCMTimeInvalid},
    };
    for (Case const& c : cases) {
        CMTime r = c.subtract ? CMTimeSubtract(c.a, c.b) : CMTimeAdd(c.a, c.b);
        // Field equality also requires that a non-numeric result carries no leftover value,
        // timescale or epoch.
        EXPECT_TRUE(same(r, c.expected));
    }
    EXPECT_EQ(CMTimeGetSeconds(kCMTimePositiveInfinity), std::numeric_limits<double>::infinity());
    EXPECT_EQ(CMTimeGetSeconds(kCMTimeNegativeInfinity), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeIndefinite)));
}

TEST(CMTime, CompareOrdersExactlyAndByKind) {
    struct Case {
        CMTime a, b;
        // The first row is decided by 1000000000 against 999999999 after cross-multiplying. The
        // 2^62 row differs by one in the value, which a double with its 53 bits could not tell
        // apart. The epoch row puts 5 s of epoch 0 before 1 s of epoch 1.
        int expected;
    } const cases[] = {
        {CMTimeMake(1, 3), CMTimeMake(333333333, 1000000000), 1},
        {CMTimeMake(2, 6), CMTimeMake(1, 3), 0},
        {CMTimeMake(-1, 2), CMTimeMake(0, 1), -1},
        {CMTimeMake(CMTimeValue(1) << 62, 3), CMTimeMake((CMTimeValue(1) << 62) - 1, 3), 1},
        {CMTimeMakeWithEpoch(5, 1, 0), CMTimeMakeWithEpoch(1, 1, 1), -1},
        {kCMTimeNegativeInfinity, CMTimeMake(std::numeric_limits<CMTimeValue>::min(), 1), -1},
        {kCMTimePositiveInfinity, CMTimeMake(std::numeric_limits<CMTimeValue>::max(), 1), 1},
        {kCMTimeIndefinite, kCMTimePositiveInfinity, 1},
        {kCMTimeInvalid, kCMTimeIndefinite, 1},
        {kCMTimeInvalid, CMTime{}, 0},
        {kCMTimePositiveInfinity, kCMTimePositiveInfinity, 0},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(CMTimeCompare(c.a, c.b), c.expected);
        // Swapping the operands must flip the sign, which guards against an order that depends on
        // the side; equal pairs stay 0.
        EXPECT_EQ(CMTimeCompare(c.b, c.a), -c.expected);
    }
    // Invalid ranks above every other kind, so the minimum gives the numeric time.
    EXPECT_TRUE(same(CMTimeMinimum(CMTimeMake(1, 2), kCMTimeInvalid), CMTimeMake(1, 2)));
    EXPECT_TRUE(same(CMTimeMaximum(CMTimeMake(1, 2), CMTimeMake(2, 3)), CMTimeMake(2, 3)));
    EXPECT_TRUE(same(CMTimeAbsoluteValue(CMTimeMake(-7, 600)), CMTimeMake(7, 600)));
    EXPECT_TRUE(same(CMTimeAbsoluteValue(kCMTimeNegativeInfinity), kCMTimePositiveInfinity));
}

TEST(CMTime, ConvertScaleRoundsAsAsked) {
    // 1001/30000 s on 600: 20.02 ticks; -1001/30000: -20.02; 1/2 on 1: the tie 0.5.
    struct Case {
        CMTimeValue value;
        CMTimeScale from, to;
        CMTimeRoundingMethod method;
        // The negative rows separate rounding by magnitude from rounding by direction: -20.02 goes
        // to -20 toward zero and toward positive infinity, but to -21 away from zero and toward
        // negative infinity.
        CMTimeValue expected;
    } const cases[] = {
        {1001, 30000, 600, kCMTimeRoundingMethod_RoundHalfAwayFromZero, 20},
        {1001, 30000, 600, kCMTimeRoundingMethod_RoundTowardZero, 20},
        {1001, 30000, 600, kCMTimeRoundingMethod_RoundAwayFromZero, 21},
        {1001, 30000, 600, kCMTimeRoundingMethod_RoundTowardPositiveInfinity, 21},
        {1001, 30000, 600, kCMTimeRoundingMethod_RoundTowardNegativeInfinity, 20},
        {-1001, 30000, 600, kCMTimeRoundingMethod_RoundHalfAwayFromZero, -20},
        {-1001, 30000, 600, kCMTimeRoundingMethod_RoundTowardZero, -20},
        {-1001, 30000, 600, kCMTimeRoundingMethod_RoundAwayFromZero, -21},
        {-1001, 30000, 600, kCMTimeRoundingMethod_RoundTowardPositiveInfinity, -20},
        {-1001, 30000, 600, kCMTimeRoundingMethod_RoundTowardNegativeInfinity, -21},
        {1, 2, 1, kCMTimeRoundingMethod_RoundHalfAwayFromZero, 1},
        {-1, 2, 1, kCMTimeRoundingMethod_RoundHalfAwayFromZero, -1},
        {1001, 24000, 24000 * 5, kCMTimeRoundingMethod_Default, 5005},
    };
    for (Case const& c : cases) {
        CMTime r = CMTimeConvertScale(CMTimeMake(c.value, c.from), c.to, c.method);
        EXPECT_EQ(r.value, c.expected) << c.value << "/" << c.from << " -> " << c.to << " method " << c.method;
        EXPECT_EQ(r.timescale, c.to);
        // Decides by cross-multiplication, apart from the result, whether the expected value is
        // exact: 5005 * 24000 equals 1001 * 120000, so the last row must stay unmarked.
        bool exact = static_cast<__int128>(c.expected) * c.from == static_cast<__int128>(c.value) * c.to;
        EXPECT_EQ(CMTIME_HAS_BEEN_ROUNDED(r), !exact);
    }
    // An infinite time has no value to rescale and must come back untouched, not with timescale
    // 600.
    EXPECT_TRUE(same(CMTimeConvertScale(kCMTimePositiveInfinity, 600, kCMTimeRoundingMethod_Default),
                     kCMTimePositiveInfinity));
}

TEST(CMTime, SecondsInAndOut) {
    struct Case {
        double seconds;
        CMTimeScale timescale;
        CMTimeValue value;
        // Differs from the requested timescale only in the 1e17 row: 600, 300 and 150 still
        // overflow, and 75 gives 7.5e18, below 2^63.
        CMTimeScale resultScale;
        bool rounded;
    } const cases[] = {
        {1.5, 600, 900, 600, false},
        {0.1, 30000, 3000, 30000, false},
        {-2.25, 4, -9, 4, false},
        {1.0 / 3.0, 600, 200, 600, false},  // the double nearest to 1/3, times 600, is 200
        {0.3125, 4, 1, 4, true},            // 1.25 ticks
        {-0.375, 4, -2, 4, true},           // -1.5 ticks: half away from zero
        {1e17, 600, CMTimeValue(75e17), 75, true},  // 6e19 ticks do not fit: the timescale halves
    };
    for (Case const& c : cases) {
        CMTime t = CMTimeMakeWithSeconds(c.seconds, c.timescale);
        EXPECT_EQ(t.value, c.value) << c.seconds;
        EXPECT_EQ(t.timescale, c.resultScale) << c.seconds;
        EXPECT_EQ(CMTIME_HAS_BEEN_ROUNDED(t), c.rounded) << c.seconds;
    }
    EXPECT_TRUE(CMTIME_IS_INVALID(CMTimeMakeWithSeconds(std::nan(""), 600)));
    // 1e300 is finite, but it fits no timescale down to 1, so the halving loop runs out and gives
    // infinity. The next line takes the other way, an infinite input.
    EXPECT_TRUE(CMTIME_IS_POSITIVE_INFINITY(CMTimeMakeWithSeconds(1e300, 600)));
    EXPECT_TRUE(CMTIME_IS_NEGATIVE_INFINITY(CMTimeMakeWithSeconds(-INFINITY, 600)));
    EXPECT_EQ(CMTimeGetSeconds(CMTimeMake(1001, 24000)), 1001.0 / 24000.0);
    EXPECT_EQ(CMTimeGetSeconds(kCMTimeZero), 0.0);
}

TEST(CMTime, Ranges) {
    CMTimeRange r = CMTimeRangeMake(CMTimeMake(200, 2997), CMTimeMake(500, 2997));
    EXPECT_TRUE(CMTIMERANGE_IS_VALID(r));
    EXPECT_EQ(CMTimeCompare(CMTimeRangeGetEnd(r), CMTimeMake(700, 2997)), 0);
    EXPECT_TRUE(CMTimeRangeContainsTime(r, CMTimeMake(200, 2997)));
    // Tick 699 is the last one inside the range; 700 is the end and already outside, so ranges
    // laid end to end do not share a time.
    EXPECT_TRUE(CMTimeRangeContainsTime(r, CMTimeMake(699, 2997)));
    EXPECT_FALSE(CMTimeRangeContainsTime(r, CMTimeMake(700, 2997)));
    EXPECT_FALSE(CMTIMERANGE_IS_VALID(CMTimeRangeMake(kCMTimeZero, CMTimeMake(-1, 1))));
    EXPECT_FALSE(CMTIMERANGE_IS_VALID(kCMTimeRangeInvalid));
    // A duration of 0 is valid; only a negative one is refused.
    EXPECT_TRUE(CMTIMERANGE_IS_VALID(kCMTimeRangeZero));
}

}  // namespace fxx::CMTime_test
