/*
 * Converts between frame positions and media times at a fractional rate. Each conversion first
 * tries integer arithmetic, with 128-bit products, and falls back to doubles when the operands are
 * too large for it. Going to a time, the rate's numerator becomes the timescale; going back, value
 * and rate are multiplied out and divided once, so rounding happens in a single step.
 */
#include "host/FrameTime.h"

#include <cmath>
#include <limits>

namespace FxxPlug4 {

namespace {

using Wide = __int128;

// With both factors below 2^62 a product stays below 2^124, leaving room in a signed 128-bit
// integer for the doubling in halfFrames.
constexpr std::uint64_t kExactLimit = std::uint64_t(1) << 62;

// p / q (q > 0) rounded to an integer: ties away from zero, or toward zero when asked.
Wide roundQuotient(Wide p, Wide q, bool tiesAway) {
    // Rounding works on the magnitude and restores the sign last, which keeps it symmetric: 5/2
    // gives 3 and -5/2 gives -3 with tiesAway, 2 and -2 without.
    bool const negative = p < 0;
    Wide const a = negative ? -p : p;
    Wide n = a / q;
    Wide const twice = (a % q) * 2;
    if (twice > q || (tiesAway && twice == q)) ++n;
    return negative ? -n : n;
}

}  // namespace

FrameRate FrameRate::of(std::uint64_t numerator, std::uint64_t denominator) {
    if (numerator == 0 || denominator == 0) return FrameRate{};
    return FrameRate{numerator, denominator};
}

CMTime FrameRate::frameDuration() const {
    // A CMTime timescale is a signed 32-bit number, so a larger numerator cannot be used as one.
    if (numerator <= std::uint64_t(kCMTimeMaxTimescale) && denominator <= kExactLimit)
        return CMTimeMake(CMTimeValue(denominator), CMTimeScale(numerator));
    return CMTimeMakeWithSeconds(double(denominator) / double(numerator), 1000000);
}

CMTime FrameRate::timeOfFrame(double frame) const {
    if (!std::isfinite(frame)) return kCMTimeInvalid;
    double const whole = std::trunc(frame);
    // Whole frames: value frame × denominator on the numerator's timescale.
    if (whole == frame && std::fabs(frame) < 9.0e15 && numerator <= std::uint64_t(kCMTimeMaxTimescale)) {
        // Below 9.0e15 a double holds every whole number exactly, so the cast loses nothing. Frame
        // 100000 at 24000/1001 becomes 100100000 on timescale 24000.
        Wide const value = Wide(std::int64_t(frame)) * Wide(denominator);
        if (value <= Wide(std::numeric_limits<std::int64_t>::max()) &&
            value >= Wide(std::numeric_limits<std::int64_t>::min()))
            return CMTimeMake(CMTimeValue(value), CMTimeScale(numerator));
    }
    // Fractions of a frame: thousandths on a timescale a thousand times finer.
    if (std::fabs(frame) < 9.0e12 && numerator * 1000 <= std::uint64_t(kCMTimeMaxTimescale)) {
        // Frame 10.5 at 24000/1001 becomes 10500 × 1001 = 10510500 on timescale 24000000.
        Wide const value = Wide(std::llround(frame * 1000.0)) * Wide(denominator);
        if (value <= Wide(std::numeric_limits<std::int64_t>::max()) &&
            value >= Wide(std::numeric_limits<std::int64_t>::min()))
            return CMTimeMake(CMTimeValue(value), CMTimeScale(numerator * 1000));
    }
    return CMTimeMakeWithSeconds(frame * double(denominator) / double(numerator), 1000000);
}

std::int64_t FrameRate::roundedFrame(CMTime time) const {
    if (!CMTIME_IS_NUMERIC(time) || time.timescale <= 0) return 0;
    if (numerator < kExactLimit && denominator < kExactLimit && time.value < std::int64_t(kExactLimit) &&
        time.value > -std::int64_t(kExactLimit)) {
        // Frames are (value / timescale) × (numerator / denominator), kept as one fraction. For
        // 1001/48000 s at 24000/1001 that is 24024000 / 48048000, exactly half, which rounds to
        // frame 1.
        Wide const p = Wide(time.value) * Wide(numerator);
        Wide const q = Wide(time.timescale) * Wide(denominator);
        return std::int64_t(roundQuotient(p, q, true));
    }
    return std::int64_t(roundAway(CMTimeGetSeconds(time) * fps()));
}

double FrameRate::halfFrames(CMTime time) const {
    if (!CMTIME_IS_NUMERIC(time) || time.timescale <= 0) return 0;
    if (numerator < kExactLimit && denominator < kExactLimit && time.value < std::int64_t(kExactLimit) &&
        time.value > -std::int64_t(kExactLimit)) {
        // Doubling before the division makes the rounded unit half a frame: the time that
        // roundedFrame takes to 1 gives 0.5 here.
        Wide const p = Wide(time.value) * Wide(numerator) * 2;
        Wide const q = Wide(time.timescale) * Wide(denominator);
        return double(roundQuotient(p, q, true)) / 2.0;
    }
    return roundHalfFrames(2.0 * CMTimeGetSeconds(time) * fps());
}

double roundHalfFrames(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)) / 2.0; }

// The constant is the largest double below 0.5. Adding 0.5 itself would carry 0.49999999999999994
// up to 1, while 0.5 plus this constant still rounds to 1.
double roundAway(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); }

}  // namespace FxxPlug4
