#pragma once
// Frame numbers and media times at a timeline rate given as a fraction (numerator / denominator
// frames per second, 24000 / 1001 for 23.976). Times are built from the fraction itself, never
// from a rounded rate, so frame 100000 of a 23.976 or 29.97 clip lands exactly on that frame.
#include <cstdint>

#include "platform/coremedia/CMTime.h"

namespace FxxPlug4 {

// A frame rate as a fraction; a zero numerator or denominator stands for one frame per second.
struct FrameRate {
    std::uint64_t numerator = 1;
    std::uint64_t denominator = 1;

    static FrameRate of(std::uint64_t numerator, std::uint64_t denominator);
    double fps() const { return double(numerator) / double(denominator); }
    // One frame: denominator / numerator seconds.
    CMTime frameDuration() const;
    // The time of a frame position (whole frames exactly; fractions to a thousandth of a frame).
    CMTime timeOfFrame(double frame) const;
    // The frame position of a time, rounded half away from zero to a whole frame.
    std::int64_t roundedFrame(CMTime time) const;
    // The frame position of a time to the nearest half frame (2 × frames rounded half away from
    // zero, then halved): the layer's half-frame rounding, computed on the exact fraction.
    double halfFrames(CMTime time) const;
};

// The layer's half-frame rounding of a double: x plus 0.49999999999999994 with the sign of x,
// truncated toward zero, then halved. R(2 v) is v rounded to the nearest half.
double roundHalfFrames(double x);
// Rounding half away from zero (the same constant, without the halving).
double roundAway(double x);

}  // namespace FxxPlug4
