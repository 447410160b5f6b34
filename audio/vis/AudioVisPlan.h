#pragma once
// The arithmetic of one audio visualiser render that does not touch pixels: the audio request, the
// waveform's column values, the solid test, the peak markers and the missing-audio messages.
// Shared by the operator (audioVis.cpp) and its tests.
#include <cstdint>
#include <vector>

#include "core/Export.h"
#include "core/String.h"

namespace fxx::audiovis {

inline constexpr int kRate = 44100;  // the rate every request asks for

struct RequestPlan {
    float start = 0;          // seconds, before the move back by r
    std::int64_t window = 0;  // W samples
    std::int64_t step = 0;    // W ÷ N
    std::int64_t r = 0;       // the start's distance past a multiple of step, in samples (0 … step − 1)
    std::int64_t held = 0;    // frames of peak hold
    std::int64_t copies = 1;  // windows in the request
    std::int64_t samples = 0; // samples asked for
    double time = 0;          // the request's start, seconds
};

// frame T at R frames per second; D and O the window and offset in seconds; F the peak hold's
// look-back in seconds (0 without it, and always 0 for the waveform).
FXX_EXPORT RequestPlan plan(bool frequency, double T, double R, double D, double O, double F, int N);

// The N column values of the waveform from a one-channel buffer of `count` samples covering
// `duration` seconds at `rate`: the mean of three neighbours around (i + e) × step.
FXX_EXPORT std::vector<float> waveformValues(float const* samples, std::int64_t count, double duration, int rate, int N,
                                             std::int64_t step, bool shifted);

// Whether a render takes the solid kernels.
FXX_EXPORT bool solid(int N, float roundness, float width, float height, int displayStyle, int dotStyle);

// Held values whose unit count equals the current value's move one unit down, inside the column.
FXX_EXPORT void placeMarkers(std::vector<float>& held, std::vector<float> const& current, float scale, int N);

// The text for an audio status code (path and watch folder as the answer names them).
FXX_EXPORT String missingAudioMessage(std::int32_t status, String const& path, String const& watchFolder);

}  // namespace fxx::audiovis
