#pragma once
// An audio sample buffer, reference counted like images. An evaluation context carries one both
// ways: its descriptor asks for a window of samples (channel, start time, count) and the answer
// holds the window's samples.
#include <cstdint>
#include <vector>

#include "core/Intrusive.h"
#include "core/String.h"

namespace fxx {

class Audio : public intrusive_base {
public:
    enum Format : std::int32_t { kFormat_Float = 0 };

    // The most samples (all channels together) one buffer holds: 256 MiB of floats.
    static constexpr std::int64_t kMaxSamples = std::int64_t(1) << 26;

    struct Descriptor {
        std::int32_t channels = 0;
        std::int32_t sampleCount = 0;  // per channel
        std::int32_t sampleRate = 0;
        std::int32_t format = kFormat_Float;
        double startTime = 0;  // seconds
        double duration = 0;   // seconds
        std::int32_t status = 0;  // 0 ok
        String message;
        String detail;
        // In a request: the channel asked for (0 the mono mix of a two-channel file, 1 left, 2 right).
        std::int32_t channelSelector = 0;
    };

    // Empty: a zero descriptor, no samples.
    Audio() = default;
    // With status 0 and samples asked for: count × channels zero samples (none, and status 1 with
    // a message, when that is more than kMaxSamples or the channel count is not positive). With
    // another status: no samples; status, message and detail stay for the reader.
    explicit Audio(Descriptor const& descriptor);
    ~Audio() override = default;

    bool empty() const { return samples.empty(); }
    float* data() { return samples.data(); }
    float const* data() const { return samples.data(); }

    Descriptor descriptor;
    std::vector<float> samples;  // interleaved by channel
};

}  // namespace fxx
