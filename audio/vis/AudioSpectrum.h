#pragma once
// The arithmetic of "audio_fft", on plain arrays, shared by the operator, its tests and its
// benchmark: the transform size and the analysed bins, and the levels of one window.
#include <cstdint>
#include <vector>

#include "audio/vis/audio_fft.h"
#include "core/Export.h"

namespace fxx::audiofft {

// The transform size F and the analysed bins b0 ≤ j < b1 for a sample rate; n = b1 − b0 may be 0
// or less (no spectrum). F is 0 when the band asks for a transform larger than the shared cap.
struct Bins {
    std::int32_t bands = 0;  // B
    std::int32_t slots = 0;  // S
    std::int32_t fftSize = 0;
    std::int32_t b0 = 0;
    std::int32_t b1 = 0;
    std::int32_t count() const { return b1 - b0; }
};
FXX_EXPORT Bins bins(ops::AudioFFT::Params const& p, float sampleRate);

// Level of one bin power before the region gain: 0 at or below the floor, 1 at −minDB dB.
FXX_EXPORT float binLevel(double power, float minDB);

// The region gain of bin d of n.
FXX_EXPORT float regionGain(ops::AudioFFT::Params const& p, std::int32_t d, std::int32_t n);

// The band levels from the half spectrum (F/2 + 1 complex values, already scaled by 1/√F) of one
// window: empty when the bins hold none.
FXX_EXPORT std::vector<float> levels(ops::AudioFFT::Params const& p, Bins const& b, float const* complexBins);

// The whole analysis of `count` samples (one channel) starting at `first`, through the shared
// transform under its lock: empty when there is no spectrum.
FXX_EXPORT std::vector<float> analyse(ops::AudioFFT::Params const& p, float sampleRate, float const* samples,
                                      std::int64_t count, std::int64_t first);

}  // namespace fxx::audiofft
