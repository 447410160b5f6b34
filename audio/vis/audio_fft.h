#pragma once
// "audio_fft" (audio/vis/audio_fft.cpp): the band levels of one stretch of audio, as its parents set
// them. The boosts are plain multipliers (1 leaves a level as it is); "lowBand" and "highBand" in
// Hz, "minDB" in dB, "smoother" in percent of the band count.
#include <cstdint>

namespace fxx::ops {

struct AudioFFT {
    static constexpr char kName[] = "audio_fft";
    struct Params {
        std::int32_t resolution = 2;  // item i gives 2^(i+3) bands: "8" … "1024"
        float subBassBoost = 100;
        float bassBoost = 100;
        float midBoost = 100;
        float trebleBoost = 100;
        float minDB = -50;
        float lowBand = 20;
        float highBand = 2000;
        float smoother = 5;
    };
};

}  // namespace fxx::ops
