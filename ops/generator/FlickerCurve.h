#pragma once
// The flicker curve: a seeded time function that is positive where a picture should brighten and
// negative where it should darken, made of random flicker events with a rise to a peak and a fall
// between each two, and optionally a slow counter-based noise blended over it. A pure function of
// the parameters and the frame: the event list is rebuilt from frame 0 for every evaluation, so
// frame t gives the same value whichever frames came before. "flicker" and its curve chart use it.
#include <cstdint>
#include <vector>

#include "core/Export.h"

namespace fxx::flicker {

enum Type { kSmooth = 0, kSpiky = 1, kLinear = 2 };
enum Style { kBrightenOnly = 0, kDarkenOnly = 1, kBrightAndDark = 2, kBidirectional = 3 };

// The curve's parameters; percentages as fractions (1 = 100 %).
struct CurveParams {
    float speed = 0.25f;
    float amount = 0.1f;
    int type = kSmooth;
    int style = kBrightAndDark;
    float flatness = 0;
    float timeSymmetry = 0.5f;  // the parameter's -100 ... 100 mapped to 0 ... 1
    float flickerRandomness = 0;
    float intensityRandomness = 0;
    float noise = 0;
    float noiseSmoothing = 0;
    std::int32_t seed = 0;
};

struct Event {
    std::int32_t frame;
    float intensity;
};

// The mean number of frames between two events: max(1, 4 / max(0.01, speed)).
FXX_EXPORT float interval(float speed);

// The frame counter of a (fractional) frame: frame + interval / 2, rounded half away from zero.
FXX_EXPORT int frameCounter(double frame, float interval);

// The events from frame 0 up to and including the first event after `target`, preceded by the
// first event mirrored before frame 0 (frame -j0, or -1 when the first event is at 0). Frames
// strictly increase; every intensity lies in [1 - 0.75 intensityRandomness, 1].
FXX_EXPORT std::vector<Event> makeEvents(CurveParams const& p, int target);

// The curve at a frame; the list must have been made for a target of at least that frame. A
// frame before the list's first entry, or not before its last, gives 0.
FXX_EXPORT float evaluate(CurveParams const& p, std::vector<Event> const& events, int frame);

}  // namespace fxx::flicker
